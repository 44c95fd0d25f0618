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

inline std::string OwnTable(const std::string& name) {
    return std::string(TOV_DISTLIB_DATA) + "/" + name;
}

// Largest and root-mean-square relative error over the points added.
struct ErrorStats {
    long double Peak = 0;
    long double SumSq = 0;
    int Points = 0;
    double PeakAt = 0;  // argument of the peak, for the failure message

    void Add(long double computed, long double reference, double where) {
        long double err;
        if (reference == computed) err = 0;
        else if (std::isnan(computed) || std::isinf(computed)) err = INFINITY;
        else err = std::fabs((computed - reference) / reference);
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
        std::printf("[accuracy] %-40s points %6d  peak %.2e  rms %.2e  (peak at %.17g)\n", what, Points,
                    static_cast<double>(Peak), Rms(), PeakAt);
    }
};

}  // namespace distlib_test

#endif  // TOV_TESTS_DISTLIB_REFERENCE_H
