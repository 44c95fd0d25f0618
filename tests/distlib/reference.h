// reference.h - reading high-precision reference tables and measuring
// relative errors against them (tests of the distribution library).

#ifndef TOV_TESTS_DISTLIB_REFERENCE_H
#define TOV_TESTS_DISTLIB_REFERENCE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace distlib_test {

using Row = std::vector<long double>;

// Rows of a CSV file of numbers; lines starting with '#' are comments.
// "inf" and "-inf" are read as infinities.  An unreadable file gives no rows.
inline std::vector<Row> LoadCsv(const std::string& path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        Row row;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) row.push_back(std::strtold(cell.c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

inline std::string ReferenceTable(const std::string& name) {
    return std::string(TOV_REFERENCE_TABLES) + "/" + name;
}

inline std::string OwnTable(const std::string& name) { return std::string(TOV_DISTLIB_DATA) + "/" + name; }

// Largest and root-mean-square relative error over the points added.
struct ErrorStats {
    long double Peak = 0;
    long double SumSq = 0;
    int Points = 0;
    double PeakAt = 0;  // argument of the peak, for the failure message

    void Add(long double computed, long double reference, double where) {
        long double err;
        if (reference == computed)
            err = 0;
        else if (std::isnan(computed) || std::isinf(computed))
            err = INFINITY;
        else
            err = std::fabs((computed - reference) / reference);
        AddError(err, where);
    }
    // Error relative to max(|reference|, 1): for values that cross zero.
    void AddFloored(long double computed, long double reference, double where) {
        long double scale = std::fabs(reference) > 1 ? std::fabs(reference) : 1;
        long double err = std::isnan(computed) ? INFINITY : std::fabs(computed - reference) / scale;
        AddError(err, where);
    }
    void AddError(long double err, double where) {
        if (err > Peak || std::isnan(err)) {
            Peak = std::isnan(err) ? INFINITY : err;
            PeakAt = where;
        }
        SumSq += err * err;
        ++Points;
    }
    double Rms() const { return Points ? std::sqrt(static_cast<double>(SumSq / Points)) : 0.0; }
    // One line for the test log (the figures quoted in the headers).
    void Print(const char* what) const {
        std::printf("[accuracy] %-40s points %6d  peak %.3e  rms %.3e  (peak at %.17g)\n", what, Points,
                    static_cast<double>(Peak), Rms(), PeakAt);
    }
};

// ---------------------------------------------------------------------------
// The accuracy tables of the library's headers, read from the headers
// themselves so that the tests hold the very figures a reader sees.
//
// A table belongs to the comment block of a function: the block opens with
// the line "// Name(..." and runs while lines are comments; its rows follow
// a line that says "Accuracy".  A row is a comment line whose columns end
// with points, peak and rms (an integer and two numbers, a note in
// parentheses may follow); its label is the text before them, with runs of
// blanks made one.
// ---------------------------------------------------------------------------

struct StatedRow {
    std::string Function;  // the block's function, e.g. "Erf"
    std::string Label;     // e.g. "Erf [-27, 27], |x| >= 1e-300"
    int Points = 0;
    double Peak = 0;
    double Rms = 0;
};

inline bool WholeInteger(const std::string& t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

inline bool WholeNumber(const std::string& t, double& value) {
    if (t.empty()) return false;
    char* end = nullptr;
    value = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size();
}

// Every row of every accuracy table of the header file at path.
inline std::vector<StatedRow> StatedAccuracy(const std::string& path) {
    std::vector<StatedRow> rows;
    std::ifstream in(path);
    std::string line, function;
    bool inBlock = false, inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("//", 0) != 0) {
            inBlock = inTable = false;
            continue;
        }
        const std::string text = line.substr(2);
        if (!inBlock) {
            // The block's first line: "// Name(" names its function.
            inBlock = true;
            const std::size_t open = text.find('(');
            function =
                open != std::string::npos && open > 1 && text[0] == ' ' ? text.substr(1, open - 1) : "";
            if (function.find_first_of(" ,") != std::string::npos) function.clear();
        }
        if (function.empty()) continue;
        if (text.find("Accuracy") != std::string::npos) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        std::vector<std::string> words;
        std::istringstream ss(text);
        for (std::string w; ss >> w;) words.push_back(w);
        for (std::size_t i = 0; i + 2 < words.size(); ++i) {
            double peak = 0, rms = 0;
            if (!WholeInteger(words[i]) || !WholeNumber(words[i + 1], peak) ||
                !WholeNumber(words[i + 2], rms))
                continue;
            if (i + 3 < words.size() && words[i + 3][0] != '(') continue;
            StatedRow row;
            row.Function = function;
            for (std::size_t k = 0; k < i; ++k) row.Label += (k ? " " : "") + words[k];
            row.Points = std::atoi(words[i].c_str());
            row.Peak = peak;
            row.Rms = rms;
            rows.push_back(row);
            break;
        }
    }
    return rows;
}

}  // namespace distlib_test

#endif  // TOV_TESTS_DISTLIB_REFERENCE_H
