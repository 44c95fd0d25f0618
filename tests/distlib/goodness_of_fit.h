// goodness_of_fit.h - the statistical tests the random-variate tests use:
// Pearson's chi-square test of counts against probabilities (cells with
// small expectations merged) and the Kolmogorov-Smirnov test of a sample
// against a continuous distribution function.  The tests draw with fixed
// seeds, so a result never changes from run to run; the level 1e-4 is strict
// enough that a sound generator passes and any real fault in a distribution
// of 10^6 draws fails by far.

#ifndef TOV_TESTS_DISTLIB_GOODNESS_OF_FIT_H
#define TOV_TESTS_DISTLIB_GOODNESS_OF_FIT_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "distlib/distlib.h"

namespace distlib_test {

// Draws per distribution test; the sanitizer build runs the same tests on
// fewer draws.
#ifdef TOV_SANITIZED
inline constexpr int kDraws = 100000;
#else
inline constexpr int kDraws = 1000000;
#endif

inline constexpr double kStrictLevel = 1e-4;

struct TestResult {
    double Statistic;
    double PValue;
    int Cells;  // chi-square: cells after merging
};

// Upper tail of the chi-square distribution with df degrees of freedom.
inline double ChiSquareTail(double statistic, int df) {
    tov::dist::IncGammaResult r{};
    tov::dist::IncGamma(statistic / 2.0, df / 2.0, r);
    return r.Upper;
}

// Chi-square test of observed counts of the values 0, 1, 2, ... (counts[v],
// values beyond the vector counted in `beyond`) against the probabilities
// pmf(v).  Cells are merged from the left until each expects at least 10
// draws; the last cell takes the remaining probability 1 - sum and every
// observation beyond the last value considered.
inline TestResult ChiSquare(const std::vector<long>& counts, long beyond,
                            const std::function<double(long)>& pmf, long draws) {
    const long last = static_cast<long>(counts.size()) - 1;
    std::vector<double> expected, observed;
    double cellE = 0.0, cellO = 0.0, total = 0.0;
    for (long v = 0; v <= last; ++v) {
        const double p = pmf(v);
        total += p;
        cellE += p * draws;
        cellO += static_cast<double>(counts[v]);
        if (cellE >= 10.0) {
            expected.push_back(cellE);
            observed.push_back(cellO);
            cellE = cellO = 0.0;
        }
    }
    cellE += std::max(0.0, 1.0 - total) * draws;
    cellO += static_cast<double>(beyond);
    if (!expected.empty() && cellE < 10.0) {
        expected.back() += cellE;
        observed.back() += cellO;
    } else {
        expected.push_back(cellE);
        observed.push_back(cellO);
    }
    double stat = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double d = observed[i] - expected[i];
        stat += expected[i] > 0.0 ? d * d / expected[i] : (observed[i] > 0.0 ? INFINITY : 0.0);
    }
    const int cells = static_cast<int>(expected.size());
    return {stat, cells > 1 ? ChiSquareTail(stat, cells - 1) : 1.0, cells};
}

// Counts of whole values 0 .. maxValue of a sample (others in `beyond`,
// together with negative and non-whole values).
struct Counts {
    std::vector<long> Values;
    long Beyond = 0;
};
inline Counts CountValues(const std::vector<double>& sample, long maxValue) {
    Counts c;
    c.Values.assign(static_cast<std::size_t>(maxValue + 1), 0);
    for (double x : sample) {
        if (x >= 0.0 && x <= maxValue && x == std::floor(x))
            ++c.Values[static_cast<std::size_t>(x)];
        else
            ++c.Beyond;
    }
    return c;
}

inline TestResult ChiSquareOf(const std::vector<double>& sample, long maxValue,
                              const std::function<double(long)>& pmf) {
    const Counts c = CountValues(sample, maxValue);
    return ChiSquare(c.Values, c.Beyond, pmf, static_cast<long>(sample.size()));
}

// Kolmogorov-Smirnov test of a sample against the distribution function
// cdf; the p-value from Kolmogorov's limit law with Stephens' correction
// (sqrt n + 0.12 + 0.11/sqrt n) D.
inline TestResult KolmogorovSmirnov(std::vector<double> sample, const std::function<double(double)>& cdf) {
    std::sort(sample.begin(), sample.end());
    const double n = static_cast<double>(sample.size());
    double d = 0.0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        const double f = cdf(sample[i]);
        d = std::max(d, std::max(f - i / n, (i + 1) / n - f));
    }
    const double root = std::sqrt(n);
    const double lambda = (root + 0.12 + 0.11 / root) * d;
    double p = 0.0;
    for (int k = 1; k <= 100; ++k) {
        const double term = std::exp(-2.0 * k * k * lambda * lambda);
        p += (k % 2 == 1 ? 2.0 : -2.0) * term;
        if (term < 1e-300) break;
    }
    return {d, std::min(1.0, std::max(0.0, p)), 0};
}

// Standard normal distribution function.
inline double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

}  // namespace distlib_test

#endif  // TOV_TESTS_DISTLIB_GOODNESS_OF_FIT_H
