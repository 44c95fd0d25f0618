// Special functions: accuracy against independent high-precision reference
// values (the tables of reference-tables/, and those of data/ produced by
// make_reference.py with mpmath and, for the incomplete beta with integer
// shapes, exact rational sums), error markers, statuses and cut-offs.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

using namespace tov::dist;
using distlib_test::ErrorStats;
using distlib_test::LoadCsv;
using distlib_test::OwnTable;
using distlib_test::ReferenceTable;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr long double kTiny = 1e-300L;  // smallest reference value measured

// Compares bits, not values: a NaN equals nothing, not even itself, and IsMissing is too wide here
// because it also accepts the infinities.
bool IsMissingPattern(double x) { return std::bit_cast<std::uint64_t>(x) == kMissingBits; }

std::string Figure(long double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4Lg", x);
    return text;
}

// Loads a table and fails the test if it is empty (a missing reference file
// must not let an accuracy test pass vacuously).
std::vector<distlib_test::Row> Load(const std::string& path) {
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. The caller
    // therefore goes on with an empty loop, but the test is already marked as failed.
    auto rows = LoadCsv(path);
    EXPECT_FALSE(rows.empty()) << "reference table missing or empty: " << path;
    return rows;
}

// The rows of the accuracy tables of distlib.h (and distlib_int.h), each
// named by its function and the first words of its label.
struct StatedKey {
    const char* Function;
    const char* Label;
};
constexpr StatedKey kNormalCdfRow{"NormalCdf", ""};
constexpr StatedKey kErfRow{"Erf", "Erf"};
constexpr StatedKey kErfcRow{"Erf", "Erfc"};
constexpr StatedKey kLogCdfRow{"NormalLogTails", "ln Phi"};
constexpr StatedKey kLogSurvivalRow{"NormalLogTails", "ln(1 - Phi)"};
constexpr StatedKey kMillsRow{"MillsRatio", ""};
constexpr StatedKey kLog1pRow{"Log1p", ""};
constexpr StatedKey kLogGammaRow{"LogGamma", "[1e-300, 1e305]"};
constexpr StatedKey kLogGammaRootsRow{"LogGamma", "within 0.2 of 1 and 2"};
constexpr StatedKey kStirlingRow{"StirlingCorrection", "[10, 1e300]"};
constexpr StatedKey kStirlingFrom15Row{"StirlingCorrection", "[15, 1e300]"};
constexpr StatedKey kLogBetaRow{"LogBeta", ""};
constexpr StatedKey kGamma1pm1Row{"Gamma1pm1", ""};
constexpr StatedKey kIncBetaRefRow[2] = {{"IncBeta", "reference I"}, {"IncBeta", "reference 1 - I"}};
constexpr StatedKey kIncBetaExactRow[2] = {{"IncBeta", "ibeta_exact I"}, {"IncBeta", "ibeta_exact 1 - I"}};
constexpr StatedKey kIncBetaExactLogRow[2] = {{"IncBeta", "ibeta_exact ln I"},
                                              {"IncBeta", "ibeta_exact ln(1 - I)"}};
constexpr StatedKey kIncBetaExactScaledRow{"IncBeta", "ibeta_exact ln, relative"};
constexpr StatedKey kIncBetaTinyRow[2] = {{"IncBeta", "ibeta_tiny I"}, {"IncBeta", "ibeta_tiny 1 - I"}};
constexpr StatedKey kIncBetaTinyLogRow[2] = {{"IncBeta", "ibeta_tiny ln I"},
                                             {"IncBeta", "ibeta_tiny ln(1 - I)"}};
constexpr StatedKey kIncBetaTinyScaledRow{"IncBeta", "ibeta_tiny ln, relative"};
constexpr StatedKey kIncBetaLargeRow[2] = {{"IncBeta", "ibeta_large I"}, {"IncBeta", "ibeta_large 1 - I"}};
constexpr StatedKey kIncGammaRow[2] = {{"IncGamma", "P"}, {"IncGamma", "Q"}};
constexpr StatedKey kPoissonRow{"PoissonCdf", ""};

constexpr StatedKey kEveryStatedRow[] = {
    kNormalCdfRow,
    kErfRow,
    kErfcRow,
    kLogCdfRow,
    kLogSurvivalRow,
    kMillsRow,
    kLog1pRow,
    kLogGammaRow,
    kLogGammaRootsRow,
    kStirlingRow,
    kStirlingFrom15Row,
    kLogBetaRow,
    kGamma1pm1Row,
    kIncBetaRefRow[0],
    kIncBetaRefRow[1],
    kIncBetaExactRow[0],
    kIncBetaExactRow[1],
    kIncBetaExactLogRow[0],
    kIncBetaExactLogRow[1],
    kIncBetaExactScaledRow,
    kIncBetaTinyRow[0],
    kIncBetaTinyRow[1],
    kIncBetaTinyLogRow[0],
    kIncBetaTinyLogRow[1],
    kIncBetaTinyScaledRow,
    kIncBetaLargeRow[0],
    kIncBetaLargeRow[1],
    kIncGammaRow[0],
    kIncGammaRow[1],
    kPoissonRow,
};

// A stated peak is the measured one rounded up to two figures, and so at
// most 10 % above it: one more than 25 % above it is looser than it needs
// to be.  A stated typical (root-mean-square) error is the measured one
// rounded to two figures, within 10 % of it.
constexpr long double kLoosestPeak = 1.25L;
constexpr double kRmsTolerance = 0.1;

const std::vector<distlib_test::StatedRow>& StatedRows() {
    static const std::vector<distlib_test::StatedRow> rows = [] {
        auto all = distlib_test::StatedAccuracy(std::string(TOV_DISTLIB_SOURCE) + "/distlib.h");
        const auto internal =
            distlib_test::StatedAccuracy(std::string(TOV_DISTLIB_SOURCE) + "/distlib_int.h");
        all.insert(all.end(), internal.begin(), internal.end());
        return all;
    }();
    return rows;
}

// True when the row is the one the key names: its function, and a label
// whose first words are the key's.
bool Names(const StatedKey& key, const distlib_test::StatedRow& row) {
    if (row.Function != key.Function) return false;
    std::istringstream want(key.Label), have(row.Label);
    for (std::string w; want >> w;) {
        std::string h;
        if (!(have >> h) || h != w) return false;
    }
    return true;
}

// The row the key names; fails the test unless there is exactly one.
const distlib_test::StatedRow* Stated(const StatedKey& key) {
    const distlib_test::StatedRow* found = nullptr;
    int matches = 0;
    for (const auto& row : StatedRows())
        if (Names(key, row)) {
            found = &row;
            ++matches;
        }
    EXPECT_EQ(matches, 1) << "accuracy rows of " << key.Function << " labelled '" << key.Label << "'";
    return matches == 1 ? found : nullptr;
}

// The measured errors against the header's statement of them: the same
// points, a peak within the stated one and not far below it, the stated
// typical error.
void ExpectStated(const ErrorStats& measured, const StatedKey& key) {
    const distlib_test::StatedRow* row = Stated(key);
    if (row == nullptr) return;
    const std::string what = std::string(key.Function) + " '" + row->Label + "': measured " +
                             std::to_string(measured.Points) + " points, peak " + Figure(measured.Peak) +
                             " (at " + Figure(measured.PeakAt) + "), rms " + Figure(measured.Rms());
    EXPECT_EQ(measured.Points, row->Points) << what;
    EXPECT_LE(measured.Peak, static_cast<long double>(row->Peak)) << what << ": above the stated peak";
    EXPECT_LE(static_cast<long double>(row->Peak), kLoosestPeak * measured.Peak)
        << what << ": the stated peak is looser than it needs to be";
    EXPECT_NEAR(row->Rms, measured.Rms(), kRmsTolerance * measured.Rms()) << what;
}

}  // namespace

// ---------------------------------------------------------------------------
// Accuracy.  The figures are those of the accuracy tables in distlib.h,
// which the tests read.
// ---------------------------------------------------------------------------

// Every row of the headers' accuracy tables is one a test measures.
TEST(SpecialAccuracy, EveryStatedRowIsMeasured) {
    ASSERT_GT(StatedRows().size(), 20u);
    for (const auto& row : StatedRows()) {
        int keys = 0;
        for (const StatedKey& key : kEveryStatedRow) keys += Names(key, row) ? 1 : 0;
        EXPECT_EQ(keys, 1) << row.Function << " '" << row.Label << "'";
    }
    for (const StatedKey& key : kEveryStatedRow) Stated(key);
}

TEST(SpecialAccuracy, ErfAndErfc) {
    ErrorStats erf, erfc;
    for (const char* name : {"erf_data.csv", "erf_small_data.csv", "erf_large_data.csv"}) {
        for (const auto& r : Load(ReferenceTable(name))) {
            const double x = static_cast<double>(r[0]);
            erf.Add(Erf(x), r[1], x);
            if (r[2] >= kTiny) erfc.Add(Erfc(x), r[2], x);
        }
    }
    for (const auto& r : Load(OwnTable("erf.csv"))) {
        const double x = static_cast<double>(r[0]);
        if (std::fabs(r[1]) >= kTiny) erf.Add(Erf(x), r[1], x);
        if (r[2] >= kTiny) erfc.Add(Erfc(x), r[2], x);
    }
    erf.Print("Erf");
    erfc.Print("Erfc");
    EXPECT_GT(erf.Points, 2000);
    ExpectStated(erf, kErfRow);
    ExpectStated(erfc, kErfcRow);
}

TEST(SpecialAccuracy, NormalCdfLogTailsAndMillsRatio) {
    ErrorStats cdf, logCdf, logSf, mills;
    for (const auto& r : Load(OwnTable("normal.csv"))) {
        const double x = static_cast<double>(r[0]);
        if (r[1] >= kTiny) cdf.Add(NormalCdf(x), r[1], x);
        NormalLogs logs;
        ASSERT_EQ(NormalLogTails(x, logs), kStatusOk) << x;
        // Logarithms below the smallest normal double underflow (to -0).
        if (std::isfinite(r[2]) && std::fabs(r[2]) >= 2.3e-308L) logCdf.Add(logs.LogCdf, r[2], x);
        if (std::isfinite(r[3]) && std::fabs(r[3]) >= 2.3e-308L) logSf.Add(logs.LogSurvival, r[3], x);
        EXPECT_EQ(logs.LogPdf, -0.5 * x * x - 0.9189385332046728) << x;
        if (r[4] < 1e300L) {
            Status st = -1;
            mills.Add(MillsRatio(x, &st), r[4], x);
            EXPECT_EQ(st, kStatusOk) << x;
        }
    }
    cdf.Print("NormalCdf");
    logCdf.Print("NormalLogTails ln Phi");
    logSf.Print("NormalLogTails ln(1-Phi)");
    mills.Print("MillsRatio");
    ExpectStated(cdf, kNormalCdfRow);
    ExpectStated(logCdf, kLogCdfRow);
    ExpectStated(logSf, kLogSurvivalRow);
    ExpectStated(mills, kMillsRow);
}

TEST(SpecialAccuracy, Log1p) {
    ErrorStats st;
    for (const auto& r : Load(ReferenceTable("log1p_expm1_data.csv")))
        st.Add(Log1p(static_cast<double>(r[0])), r[1], static_cast<double>(r[0]));
    for (const auto& r : Load(OwnTable("log1p.csv")))
        st.Add(Log1p(static_cast<double>(r[0])), r[1], static_cast<double>(r[0]));
    st.Print("Log1p");
    ExpectStated(st, kLog1pRow);
}

TEST(SpecialAccuracy, LogGamma) {
    ErrorStats rel, nearRoots;
    auto add = [&](double x, long double ref) {
        if (std::fabs(x - 1.0) < 0.2 || std::fabs(x - 2.0) < 0.2)
            nearRoots.AddError(std::fabs(LogGamma(x) - ref), x);
        else
            rel.Add(LogGamma(x), ref, x);
    };
    for (const char* name : {"factorials.csv", "near_0.csv", "near_1.csv", "near_2.csv"}) {
        for (const auto& r : Load(ReferenceTable(name))) {
            const double x = static_cast<double>(r[0]);
            if (x <= 0) {
                EXPECT_EQ(LogGamma(x), -99.0) << x;  // the error marker
                continue;
            }
            if (std::isfinite(r[2])) add(x, r[2]);
        }
    }
    for (const auto& r : Load(OwnTable("lgamma.csv"))) add(static_cast<double>(r[0]), r[1]);
    rel.Print("LogGamma (relative)");
    nearRoots.Print("LogGamma near 1 and 2 (absolute)");
    ExpectStated(rel, kLogGammaRow);
    ExpectStated(nearRoots, kLogGammaRootsRow);
}

TEST(SpecialAccuracy, StirlingCorrectionAndLogBeta) {
    ErrorStats stirling, stirlingFrom15, logBeta;
    for (const auto& r : Load(OwnTable("stirling.csv"))) {
        const double x = static_cast<double>(r[0]);
        stirling.Add(StirlingCorrection(x), r[1], x);
        if (x >= 15) stirlingFrom15.Add(StirlingCorrection(x), r[1], x);
    }
    for (const auto& r : Load(OwnTable("logbeta.csv")))
        logBeta.AddFloored(LogBeta(static_cast<double>(r[0]), static_cast<double>(r[1])), r[2],
                           static_cast<double>(r[0]));
    stirling.Print("StirlingCorrection x >= 10");
    stirlingFrom15.Print("StirlingCorrection x >= 15");
    logBeta.Print("LogBeta (relative, absolute below 1)");
    // The six-term series is truncated: its next term is 1/(156 x^13).
    ExpectStated(stirling, kStirlingRow);
    ExpectStated(stirlingFrom15, kStirlingFrom15Row);
    ExpectStated(logBeta, kLogBetaRow);
}

TEST(SpecialAccuracy, Gamma1pm1Helper) {
    ErrorStats st;
    for (const auto& r : Load(ReferenceTable("gammap1m1_data.csv"))) {
        const double x = static_cast<double>(r[0]);
        if (std::fabs(x) <= 0.5) st.Add(detail::Gamma1pm1(x), r[1], x);
    }
    st.Print("Gamma(1+s) - 1 helper");
    ExpectStated(st, kGamma1pm1Row);
}

namespace {

// I and 1 - I from IncBeta at full accuracy.
void AddIncBeta(ErrorStats& lower, ErrorStats& upper, double a, double b, double x, long double lnLo,
                long double lnUp) {
    IncBetaResult r;
    const Status st = IncBeta(x, a, b, 0.0, r);
    EXPECT_EQ(st, kStatusOk) << a << " " << b << " " << x;
    if (lnLo >= std::log(kTiny)) lower.Add(std::exp(static_cast<long double>(r.LogLower)), std::exp(lnLo), a);
    if (lnUp >= std::log(kTiny)) upper.Add(std::exp(static_cast<long double>(r.LogUpper)), std::exp(lnUp), a);
}

}  // namespace

TEST(SpecialAccuracy, IncBetaReferenceTables) {
    ErrorStats lower, upper;
    for (const char* name : {"ibeta_small_data.csv", "ibeta_data.csv", "ibeta_int_data.csv"}) {
        for (const auto& r : Load(ReferenceTable(name))) {
            if (r[5] <= 0 || r[6] <= 0) continue;
            AddIncBeta(lower, upper, static_cast<double>(r[0]), static_cast<double>(r[1]),
                       static_cast<double>(r[2]), std::log(r[5]), std::log(r[6]));
        }
    }
    lower.Print("IncBeta I (reference tables)");
    upper.Print("IncBeta 1-I (reference tables)");
    ExpectStated(lower, kIncBetaRefRow[0]);
    ExpectStated(upper, kIncBetaRefRow[1]);
}

namespace {

// IncBeta against a table of logarithms (columns a, b, x, ln I, ln(1 - I)):
// for I and for 1 - I the relative error of the value where it is at least
// 1e-300 and the absolute error of the logarithm below, and over both
// results the error of the logarithm relative to max(1, |ln|), which is the
// relative error of the value near the transition and does not grow with
// the size of the logarithm far from it.
struct IncBetaLogErrors {
    ErrorStats Value[2];   // I, 1 - I, where >= 1e-300
    ErrorStats LogAbs[2];  // ln I, ln(1 - I), where the value < 1e-300
    ErrorStats LogScaled;  // both
    int Failed = 0;        // status != 0
};

void MeasureIncBeta(IncBetaLogErrors& e, const std::vector<distlib_test::Row>& rows, double tolerance) {
    const long double lnTiny = std::log(kTiny);
    for (const auto& r : rows) {
        const double a = static_cast<double>(r[0]), b = static_cast<double>(r[1]),
                     x = static_cast<double>(r[2]);
        IncBetaResult out;
        if (IncBeta(x, a, b, tolerance, out) != kStatusOk) ++e.Failed;
        const double got[2] = {out.LogLower, out.LogUpper};
        for (int k = 0; k < 2; ++k) {
            const long double ref = r[3 + k];
            if (ref >= lnTiny) {
                e.Value[k].Add(std::exp(static_cast<long double>(got[k])), std::exp(ref), x);
            } else {
                const long double d = std::fabs(got[k] - ref);
                e.LogAbs[k].AddError(std::isnan(d) ? INFINITY : d, x);
            }
            e.LogScaled.AddFloored(got[k], ref, x);
        }
    }
}

}  // namespace

// Integer shapes 1 to 1e5 against exact binomial sums (data/ibeta_exact.csv):
// x from 1e-300 to 1 - 2^-53, the transition around the mean in steps of the
// standard deviation, and the thresholds of the side choice.
TEST(SpecialAccuracy, IncBetaExactIntegerShapes) {
    const auto rows = Load(OwnTable("ibeta_exact.csv"));
    EXPECT_GT(rows.size(), 5400u);
    IncBetaLogErrors e;
    MeasureIncBeta(e, rows, 0.0);
    e.Value[0].Print("IncBeta I (exact, integer shapes)");
    e.Value[1].Print("IncBeta 1-I (exact, integer shapes)");
    e.LogAbs[0].Print("IncBeta ln I below 1e-300 (absolute)");
    e.LogAbs[1].Print("IncBeta ln(1-I) below 1e-300 (absolute)");
    e.LogScaled.Print("IncBeta ln / max(1, |ln|) (exact)");
    EXPECT_EQ(e.Failed, 0);
    // The relative error of a small I grows with |ln I| (a few eps |ln I|,
    // ln I down to -690 here); below 1e-300, ln I reaches -3.5e6.
    for (int k = 0; k < 2; ++k) {
        ExpectStated(e.Value[k], kIncBetaExactRow[k]);
        ExpectStated(e.LogAbs[k], kIncBetaExactLogRow[k]);
    }
    EXPECT_GT(e.LogAbs[0].Points, 750);
    ExpectStated(e.LogScaled, kIncBetaExactScaledRow);
}

// One shape from 1e-30 to 0.5, the other up to 1e3 (data/ibeta_tiny.csv).
TEST(SpecialAccuracy, IncBetaTinyShapes) {
    const auto rows = Load(OwnTable("ibeta_tiny.csv"));
    EXPECT_GT(rows.size(), 5000u);
    IncBetaLogErrors e;
    MeasureIncBeta(e, rows, 0.0);
    e.Value[0].Print("IncBeta I (tiny shapes)");
    e.Value[1].Print("IncBeta 1-I (tiny shapes)");
    e.LogAbs[0].Print("IncBeta ln I below 1e-300 (tiny, absolute)");
    e.LogAbs[1].Print("IncBeta ln(1-I) below 1e-300 (tiny, absolute)");
    e.LogScaled.Print("IncBeta ln / max(1, |ln|) (tiny)");
    EXPECT_EQ(e.Failed, 0);
    for (int k = 0; k < 2; ++k) {
        ExpectStated(e.Value[k], kIncBetaTinyRow[k]);
        ExpectStated(e.LogAbs[k], kIncBetaTinyLogRow[k]);
    }
    EXPECT_GT(e.LogAbs[0].Points, 200);
    ExpectStated(e.LogScaled, kIncBetaTinyScaledRow);
}

// Large shapes (data/ibeta_large.csv, quadrature references): a b/(a + b)
// from 1e3 to 1e12 and x within 8 standard deviations of the mean, where
// the near-mean expansion and the fraction meet, and one shape of 1 to 37
// beside one of 2^31 to 1e12 (a distribution function of the discrete
// model at a level beyond 2^31 units).
TEST(SpecialAccuracy, IncBetaLargeShapes) {
    const auto rows = Load(OwnTable("ibeta_large.csv"));
    EXPECT_GT(rows.size(), 300u);
    for (double tol : {0.0, kZeroTol}) {
        IncBetaLogErrors e;
        MeasureIncBeta(e, rows, tol);
        e.Value[0].Print(tol == 0.0 ? "IncBeta I (large shapes)"
                                    : "IncBeta I (large shapes, tolerance 1e-8)");
        e.Value[1].Print(tol == 0.0 ? "IncBeta 1-I (large shapes)"
                                    : "IncBeta 1-I (large shapes, tolerance 1e-8)");
        EXPECT_EQ(e.Failed, 0) << tol;
        EXPECT_EQ(e.LogAbs[0].Points + e.LogAbs[1].Points, 0) << tol;
        if (tol == 0.0) {
            for (int k = 0; k < 2; ++k) ExpectStated(e.Value[k], kIncBetaLargeRow[k]);
        } else {
            EXPECT_LE(e.Value[0].Peak, 0.6L * tol) << "at x=" << e.Value[0].PeakAt;
            EXPECT_LE(e.Value[1].Peak, 0.6L * tol) << "at x=" << e.Value[1].PeakAt;
        }
    }
}

// A requested tolerance bounds the relative error of I and 1 - I (the
// distribution functions ask for kZeroTol, the on-hand moments for 1e-14).
TEST(SpecialAccuracy, IncBetaMeetsRequestedTolerance) {
    const auto exact = Load(OwnTable("ibeta_exact.csv"));
    const auto tiny = Load(OwnTable("ibeta_tiny.csv"));
    for (double tol : {1e-4, 1e-6, kZeroTol, 1e-10}) {
        IncBetaLogErrors e;
        MeasureIncBeta(e, exact, tol);
        MeasureIncBeta(e, tiny, tol);
        EXPECT_EQ(e.Failed, 0) << tol;
        const long double peak = std::max(e.Value[0].Peak, e.Value[1].Peak);
        std::printf("[accuracy] IncBeta tolerance %.3g: peak relative error %.2Le (%.2Lf of it)\n", tol, peak,
                    peak / tol);
        EXPECT_LE(peak, 0.6L * tol) << "tolerance " << tol;
    }
    // 1e-14 is below the rounding of the results: as accurate as tolerance 0.
    IncBetaLogErrors e;
    MeasureIncBeta(e, exact, 1e-14);
    MeasureIncBeta(e, tiny, 1e-14);
    e.LogScaled.Print("IncBeta ln / max(1, |ln|), tolerance 1e-14");
    EXPECT_EQ(e.Failed, 0);
    const distlib_test::StatedRow* exactRow = Stated(kIncBetaExactScaledRow);
    const distlib_test::StatedRow* tinyRow = Stated(kIncBetaTinyScaledRow);
    ASSERT_TRUE(exactRow != nullptr && tinyRow != nullptr);
    EXPECT_LE(e.LogScaled.Peak, static_cast<long double>(std::max(exactRow->Peak, tinyRow->Peak)))
        << "at x=" << e.LogScaled.PeakAt;
}

TEST(SpecialAccuracy, IncGamma) {
    ErrorStats lower, upper;
    auto add = [&](double s, double x, long double p, long double q) {
        IncGammaResult r;
        EXPECT_EQ(IncGamma(x, s, r), kStatusOk) << s << " " << x;
        if (p >= kTiny) lower.Add(r.Lower, p, s);
        if (q >= kTiny) upper.Add(r.Upper, q, s);
    };
    for (const char* name : {"igamma_small_data.csv", "igamma_med_data.csv", "igamma_int_data.csv"})
        for (const auto& r : Load(ReferenceTable(name)))
            add(static_cast<double>(r[0]), static_cast<double>(r[1]), r[5], r[3]);
    for (const auto& r : Load(OwnTable("igamma.csv")))
        add(static_cast<double>(r[0]), static_cast<double>(r[1]), std::exp(r[2]), std::exp(r[3]));
    lower.Print("IncGamma P");
    upper.Print("IncGamma Q");
    ExpectStated(lower, kIncGammaRow[0]);
    ExpectStated(upper, kIncGammaRow[1]);
}

TEST(SpecialAccuracy, PoissonCdf) {
    ErrorStats st;
    for (const auto& r : Load(OwnTable("poisson.csv"))) {
        const long double ref = std::exp(r[2]);
        if (ref < kTiny) continue;
        Status status = -1;
        st.Add(PoissonCdf(static_cast<double>(r[0]), static_cast<double>(r[1]), &status), ref,
               static_cast<double>(r[1]));
        EXPECT_EQ(status, kStatusOk);
    }
    st.Print("PoissonCdf");
    ExpectStated(st, kPoissonRow);
}

// ---------------------------------------------------------------------------
// Markers, cut-offs, statuses
// ---------------------------------------------------------------------------

TEST(SpecialContract, DocumentedValuesAndMarkers) {
    struct Case {
        const char* what;
        double got;
        double expected;
        double relTol;
    };
    const double e3 = std::exp(-3.0);
    const Case cases[] = {
        {"NormalCdf(0)", NormalCdf(0.0), 0.5, 0},
        {"NormalCdf(-40): -x^2/2 = -800 below the underflow guard", NormalCdf(-40.0), 0.0, 0},
        {"NormalCdf(-37.7): x^2/2 = 710.6 > 708.3964185", NormalCdf(-37.7), 0.0, 0},
        {"LogGamma(0.5) = ln sqrt(pi)", LogGamma(0.5), 0.5 * std::log(3.14159265358979323846), 2e-16},
        {"LogGamma(0) marker", LogGamma(0.0), -99.0, 0},
        {"LogGamma(-3) marker", LogGamma(-3.0), -99.0, 0},
        {"LogGamma(2.225073858507202e-308) marker", LogGamma(2.225073858507202e-308), -99.0, 0},
        {"LogGamma(-inf) marker", LogGamma(-kInf), -99.0, 0},
        {"LogGamma(1)", LogGamma(1.0), 0.0, 0},
        {"LogGamma(2)", LogGamma(2.0), 0.0, 0},
        {"LogBeta(0, 2) marker", LogBeta(0.0, 2.0), 99.0, 0},
        {"LogBeta(2, -1) marker", LogBeta(2.0, -1.0), 99.0, 0},
        {"LogBeta(2, 3) = ln(1/12)", LogBeta(2.0, 3.0), -std::log(12.0), 4e-16},
        {"LogBeta(40, 20) Stirling branch = ln(19! 39!/59!)", LogBeta(40.0, 20.0),
         std::lgamma(20.0) + std::lgamma(40.0) - std::lgamma(60.0), 1e-14},
        {"PoissonCdf(2, 3) = 8.5 e^-3", PoissonCdf(2.0, 3.0), 8.5 * e3, 4e-16},
        {"PoissonCdf(0, 3) = e^-3", PoissonCdf(0.0, 3.0), e3, 0},
        {"PoissonCdf(-1, 3) = 0", PoissonCdf(-1.0, 3.0), 0.0, 0},
        {"Erfc(x) = 0 when -x^2 < -708.3964185", Erfc(26.62), 0.0, 0},
        {"Erfc(x) = 0 for x > 1003.7843389117924", Erfc(1004.0), 0.0, 0},
        {"Erfc(-1) = 2 - Erfc(1)", Erfc(-1.0), 2.0 - Erfc(1.0), 0},
        {"Erf(1e-300) = 2x/sqrt(pi)", Erf(1e-300), 1.1283791670955126e-300, 2e-16},
        {"Erf(7) = 1", Erf(7.0), 1.0, 0},
        {"MillsRatio(+inf) = 0", MillsRatio(kInf), 0.0, 0},
        {"Log1p(-1) = -inf", Log1p(-1.0), -kInf, 0},
        {"Log1p(0.03125) = ln(1.03125)", Log1p(0.03125), 0.030771658666753687, 2e-16},
        {"StirlingCorrection(+inf) = 0", StirlingCorrection(kInf), 0.0, 0},
    };
    for (const Case& c : cases) {
        if (c.relTol == 0)
            EXPECT_EQ(c.got, c.expected) << c.what;
        else
            EXPECT_NEAR(c.got, c.expected, c.relTol * std::fabs(c.expected)) << c.what;
    }
}

TEST(SpecialContract, NormalLogTailsAtEight) {
    // mpmath: 1 - Phi(8) = 6.220960574271784123516e-16.
    NormalLogs logs;
    ASSERT_EQ(NormalLogTails(8.0, logs), kStatusOk);
    EXPECT_NEAR(logs.LogSurvival, std::log(6.220960574271784123516e-16), 1e-14);
    // ln Phi(8) is -(q + q^2/2 + ...) with q = 1 - Phi(8). Doubles here are 9.9e-32 apart, so the
    // tolerance admits only the nearest one; even -q alone misses by q^2/2 = 1.9e-31. Taking the
    // logarithm of a rounded Phi(8) would be off by about 7 %.
    EXPECT_NEAR(logs.LogCdf, -6.220960574271786058533518504785e-16, 6.3e-32);  // mpmath ln Phi(8)
    NormalLogs neg;
    ASSERT_EQ(NormalLogTails(-8.0, neg), kStatusOk);
    // Phi(-x) = 1 - Phi(x), so the two logarithms change places. Exact equality requires both
    // signs to share one computation.
    EXPECT_EQ(neg.LogCdf, logs.LogSurvival);
    EXPECT_EQ(neg.LogSurvival, logs.LogCdf);
    // Far tails stay finite and ordered; +inf gives the limits.
    NormalLogs far;
    ASSERT_EQ(NormalLogTails(1e6, far), kStatusOk);
    // The leading term is -x^2/2 = -5e11. The rest, -ln x - 0.92 = -14.7, disappears in the
    // tolerance of 5e7.
    EXPECT_NEAR(far.LogSurvival, -5e11, 1e-4 * 5e11);
    EXPECT_EQ(far.LogCdf, 0.0);
    ASSERT_EQ(NormalLogTails(kInf, far), kStatusOk);
    EXPECT_EQ(far.LogSurvival, -kInf);
    EXPECT_EQ(far.LogCdf, 0.0);
}

TEST(SpecialContract, MillsRatioConvergesFromFive) {
    // At 1e300 the square in the lower bound overflows to infinity, the bound becomes 0, and the
    // check only asks for a positive result.
    for (double x : {5.0, 5.5, 7.0, 20.0, 1e3, 1e150, 1e300}) {
        Status st = -1;
        const double m = MillsRatio(x, &st);
        EXPECT_EQ(st, kStatusOk) << x;
        // Bounds x/(x^2+1) < M(x) < 1/x.
        EXPECT_LE(m, 1.0 / x) << x;
        // M(x) differs from both bounds by a relative amount of at most about 1/x^2, which is
        // below rounding for large x. Hence the slack of 1e-15 here and LE rather than LT above.
        EXPECT_GT(m, x / (x * x + 1.0) * (1 - 1e-15)) << x;
    }
}

TEST(SpecialContract, IncBetaStatuses) {
    struct Case {
        double x, a, b;
    };
    const Case bad[] = {{0.5, kInf, 2.0}, {0.5, 2.0, kInf}, {0.5, 1e308, 1e308},
                        {-0.1, 2.0, 3.0}, {1.1, 2.0, 3.0},  {0.5, 0.0, 3.0},
                        {0.5, 2.0, -1.0}, {kNaN, 2.0, 3.0}, {0.5, kNaN, 3.0}};
    for (const Case& c : bad) {
        IncBetaResult r{1.0, 1.0};
        EXPECT_EQ(IncBeta(c.x, c.a, c.b, 0.0, r), kStatusFailed) << c.x << " " << c.a << " " << c.b;
        EXPECT_TRUE(std::isnan(r.LogLower) && std::isnan(r.LogUpper));
    }
    IncBetaResult r;
    ASSERT_EQ(IncBeta(0.0, 2.0, 3.0, 0.0, r), kStatusOk);
    EXPECT_EQ(r.LogLower, -kInf);
    EXPECT_EQ(r.LogUpper, 0.0);
    ASSERT_EQ(IncBeta(1.0, 2.0, 3.0, 0.0, r), kStatusOk);
    EXPECT_EQ(r.LogLower, 0.0);
    EXPECT_EQ(r.LogUpper, -kInf);
    // Closed forms: I_x(1, b) = 1 - (1-x)^b, I_x(a, 1) = x^a.
    ASSERT_EQ(IncBeta(0.3, 1.0, 4.0, 0.0, r), kStatusOk);
    EXPECT_NEAR(std::exp(r.LogUpper), std::pow(0.7, 4.0), 1e-15);
    ASSERT_EQ(IncBeta(0.3, 2.5, 1.0, 0.0, r), kStatusOk);
    EXPECT_NEAR(r.LogLower, 2.5 * std::log(0.3), 1e-15);
    // A requested tolerance of 1e-8 still gives at least 1e-8.
    ASSERT_EQ(IncBeta(0.45, 30.0, 40.0, kZeroTol, r), kStatusOk);
    IncBetaResult exact;
    ASSERT_EQ(IncBeta(0.45, 30.0, 40.0, 0.0, exact), kStatusOk);
    EXPECT_NEAR(std::exp(r.LogLower), std::exp(exact.LogLower), 1e-8 * std::exp(exact.LogLower));
}

TEST(SpecialContract, IncGammaStatusesAndEdges) {
    IncGammaResult r;
    EXPECT_EQ(IncGamma(-1.0, 2.0, r), kStatusFailed);
    EXPECT_EQ(IncGamma(1.0, -2.0, r), kStatusFailed);
    EXPECT_EQ(IncGamma(kNaN, 2.0, r), kStatusFailed);
    EXPECT_TRUE(std::isnan(r.Lower));
    // Shape 0 is accepted, unlike a negative one: the distribution then has its whole mass at 0,
    // which gives P = 1.
    ASSERT_EQ(IncGamma(3.0, 0.0, r), kStatusOk);
    EXPECT_EQ(r.Lower, 1.0);
    ASSERT_EQ(IncGamma(0.0, 1.0, r), kStatusOk);
    EXPECT_EQ(r.Lower, 0.0);
    EXPECT_EQ(r.Upper, 1.0);
    // For shape 1 the density factor is x^0 e^-x, which is 1 at x = 0. For shape 2.5 it contains
    // x^1.5 and vanishes there.
    EXPECT_EQ(r.Density, 1.0);
    ASSERT_EQ(IncGamma(0.0, 2.5, r), kStatusOk);
    EXPECT_EQ(r.Density, 0.0);
    // Closed form: P(1, x) = 1 - e^-x, density factor e^-x; P(2, x) = 1 - (1+x) e^-x.
    ASSERT_EQ(IncGamma(0.7, 1.0, r), kStatusOk);
    EXPECT_NEAR(r.Lower, -std::expm1(-0.7), 1e-16);
    EXPECT_NEAR(r.Density, std::exp(-0.7), 1e-16);
    ASSERT_EQ(IncGamma(3.0, 2.0, r), kStatusOk);
    EXPECT_NEAR(r.Upper, 4.0 * std::exp(-3.0), 1e-16);
    // Shifted shape: density factor x^s e^-x / Gamma(s+1).
    ASSERT_EQ(IncGamma(0.5, 0.5, r), kStatusOk);
    EXPECT_NEAR(r.Density, std::sqrt(0.5) * std::exp(-0.5) / std::tgamma(1.5), 1e-15);
    // P(1/2, x) = erf(sqrt x).
    EXPECT_NEAR(r.Lower, std::erf(std::sqrt(0.5)), 1e-15);
    // Huge shapes near their mean converge (status 0) and give about 1/2.
    for (double s : {1e7, 1e9, 1e11}) {
        ASSERT_EQ(IncGamma(s, s, r), kStatusOk) << s;
        // P(s, s) exceeds 1/2 by about 1/(3 sqrt(2 pi s)), which is 4.2e-5 at s = 1e7 and smaller
        // for the larger shapes.
        EXPECT_NEAR(r.Lower, 0.5, 1e-3) << s;
    }
}

TEST(SpecialContract, PoissonCdfStatusesAndMissing) {
    Status st = -1;
    // A rate of 0 or below has its own status, whereas a NaN count or a missing rate is a general
    // failure. The value returned is the missing pattern in either case.
    EXPECT_TRUE(IsMissingPattern(PoissonCdf(2.0, 0.0, &st)));
    EXPECT_EQ(st, kStatusBadRate);
    EXPECT_TRUE(IsMissingPattern(PoissonCdf(2.0, -1.0, &st)));
    EXPECT_EQ(st, kStatusBadRate);
    EXPECT_TRUE(IsMissingPattern(PoissonCdf(kNaN, 3.0, &st)));
    EXPECT_EQ(st, kStatusFailed);
    EXPECT_TRUE(IsMissingPattern(PoissonCdf(2.0, MissingValue(), &st)));
    EXPECT_EQ(st, kStatusFailed);
    // Real k interpolates between the integers.
    const double lo = PoissonCdf(2.0, 3.0), mid = PoissonCdf(2.5, 3.0), hi = PoissonCdf(3.0, 3.0);
    // From 8.5 e^-3 = 0.423 at k = 2 to 13 e^-3 = 0.647 at k = 3. Rounding k down to an integer
    // would make mid equal to lo.
    EXPECT_LT(lo, mid);
    EXPECT_LT(mid, hi);
    EXPECT_EQ(PoissonCdf(1e6, 3.0), 1.0);
}

TEST(SpecialContract, MissingAndNaNArgumentsPropagate) {
    const double miss = MissingValue();
    EXPECT_TRUE(IsMissing(miss));
    // IsMissing is true for infinities, yet the functions below must return their limits for them.
    // Screening an argument with IsMissing alone would therefore break the last checks of this
    // test.
    EXPECT_TRUE(IsMissing(kInf));
    EXPECT_TRUE(IsMissing(-kInf));
    EXPECT_FALSE(IsMissing(1.0));
    EXPECT_FALSE(IsMissing(kHugeGuard));
    // One-argument functions hand the missing value back unchanged.
    for (double (*f)(double) : {&NormalCdf, &Erf, &Erfc, &Log1p, &LogGamma})
        EXPECT_TRUE(IsMissingPattern(f(miss)));
    // Starts at the success value here, because a failure is expected: the call has to write the
    // status.
    Status st = 0;
    EXPECT_TRUE(IsMissingPattern(MillsRatio(miss, &st)));
    EXPECT_EQ(st, kStatusFailed);
    NormalLogs logs;
    EXPECT_EQ(NormalLogTails(miss, logs), kStatusFailed);
    // For the three logarithms only NaN is required, not the exact missing pattern.
    EXPECT_TRUE(std::isnan(logs.LogCdf) && std::isnan(logs.LogSurvival) && std::isnan(logs.LogPdf));
    EXPECT_TRUE(std::isnan(LogBeta(kNaN, 2.0)));
    // Infinities give the limits, not NaN.
    EXPECT_EQ(NormalCdf(kInf), 1.0);
    EXPECT_EQ(NormalCdf(-kInf), 0.0);
    EXPECT_EQ(Erfc(kInf), 0.0);
    EXPECT_EQ(Erfc(-kInf), 2.0);
    EXPECT_EQ(LogGamma(kInf), kInf);
}
