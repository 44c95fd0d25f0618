// Service measures and level searches: the documented cases, measures
// against closed forms (normal demand through the platform's erfc, Poisson
// demand through a direct sum), the smallest level meeting each target, the
// iteration-limit message, restoring of the record, bad inputs.

#include "distlib/distlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tov::dist;

namespace {

// Checks the service measures and the level searches against formulas computed here and against
// each other. A record starts from PolicyRecord, gets the fixture's host, and then goes either
// through Measure, which sets a level and reads a rate back, or through Solve, which sets a target
// and leaves the level in the record. The search tests chain the two by feeding the level found
// back to Measure, there and just below it. The host is shared by the records of one test, so its
// log counter shows whether a search ran into its iteration limit.
constexpr double kPi = 3.14159265358979323846;

double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
double SmallPhi(double z) { return std::exp(-z * z / 2) / std::sqrt(2 * kPi); }
// E[(x - D)+] for Normal(mu, sigma).
double NormalOnHandMean(double x, double mu, double sigma) {
    // Sigma must not be 0, since it divides here. For x = 110, mu = 100, sigma = 20: z = 0.5, and
    // 20 * (0.35207 + 0.5 * 0.69146) = 13.956.
    const double z = (x - mu) / sigma;
    return sigma * (SmallPhi(z) + z * Phi(z));
}
double PoissonCdfBySum(int k, double lambda) {
    double term = std::exp(-lambda), sum = term;
    for (int i = 1; i <= k; ++i) {
        // Turns P(D = i - 1) into P(D = i), so no factorial or power is formed that could
        // overflow. For k = 0 the loop is skipped and the sum is exp(-lambda) alone.
        term *= lambda / i;
        sum += term;
    }
    return sum;
}

DistRecord PolicyRecord(double mu, double v, int lead, int review, DistKind request, bool continuous) {
    // The empty braces give the fields not set below a definite starting value; the test that
    // expects Pdf to stay 0 depends on it.
    DistRecord r{};
    r.ProtectionMean = mu;
    r.ProtectionVar = v;
    r.LeadTimePeriods = lead;
    r.ReviewPeriods = review;
    r.DistType = request;
    r.ContinuousLevels = continuous ? 1 : 0;
    return r;
}

struct LogCounter {
    int calls = 0;
    int lastSet = 0, lastNumber = 0;
    // Static, so that it fits a plain function pointer; the instance comes back through ctx, which
    // must therefore be the LogCounter stored in the host's Ctx.
    static void Hook(void* ctx, std::int32_t set, std::int32_t number) {
        auto* self = static_cast<LogCounter*>(ctx);
        ++self->calls;
        self->lastSet = set;
        self->lastNumber = number;
    }
};

// The records are handed a host record (no normal table) that counts what
// it is asked to log.
class ServiceTest : public ::testing::Test {
protected:
    // The body runs after both members are initialized, so the braces on host cannot wipe the hook
    // set here. Ctx points into the fixture and is valid only as long as the fixture lives.
    ServiceTest() {
        host.LogMessage = &LogCounter::Hook;
        host.Ctx = &log;
    }
    DistRecord Policy(double mu, double v, int lead, int review, DistKind request, bool continuous = false) {
        DistRecord r = PolicyRecord(mu, v, lead, review, request, continuous);
        // The record keeps a pointer, not a copy: a later change to the fixture's host, such as
        // clearing LogMessage, reaches records made before it.
        r.Host = &host;
        return r;
    }
    LogCounter log;
    HostRecord host{};
};

enum class Which { Ready, Fill, Backorder };

// Takes the record by value, so the target, level and results held by the caller survive the call.
// The copy still points at the same host.
double Measure(DistRecord r, Which w, double level) {
    r.Level = level;
    switch (w) {
    case Which::Ready:
        EvalReadyRate(r);
        return r.ReadyRate;
    case Which::Fill:
        EvalFillRate(r);
        return r.FillRate;
    default:
        EvalBackorderRatio(r);
        return r.BackorderRatio;
    }
}

// A target and its measure share one field: the value written here is what the search reads as its
// goal. The record is changed in place, and callers read the level from it.
void Solve(DistRecord& r, Which w, double target) {
    switch (w) {
    case Which::Ready:
        r.ReadyRate = target;
        SolveLevelForReadyRate(r);
        break;
    case Which::Fill:
        r.FillRate = target;
        SolveLevelForFillRate(r);
        break;
    default:
        r.BackorderRatio = target;
        SolveLevelForBackorderRatio(r);
        break;
    }
}

}  // namespace

TEST_F(ServiceTest, DeterministicDemand) {
    for (Which w : {Which::Ready, Which::Fill, Which::Backorder}) {
        for (double target : {0.0, 0.5, 0.99}) {
            DistRecord r = Policy(7.2, 0.0, 2, 1, DistKind::DiscreteModel);
            Solve(r, w, target);
            // With variance 0 the target has no influence: an integer level is 7.2 rounded up to
            // 8, and the reorder level is 8 - 1 = 7.
            EXPECT_EQ(r.Level, 8.0);
            EXPECT_EQ(r.ReorderLevel, 7.0);
            DistRecord c = Policy(7.2, 0.0, 2, 1, DistKind::ContinuousModel, true);
            Solve(c, w, target);
            EXPECT_EQ(c.Level, 7.2);
            // Without variance the reorder level lies 1 below the level even for continuous
            // levels; with random demand the two coincide.
            EXPECT_NEAR(c.ReorderLevel, 6.2, 1e-15);
        }
    }
    EXPECT_EQ(log.calls, 0);
}

TEST_F(ServiceTest, ZeroTargetsGiveZeroLevel) {
    DistRecord r = Policy(20.0, 30.0, 1, 1, DistKind::DiscreteModel);
    Solve(r, Which::Fill, 0.0);
    EXPECT_EQ(r.Level, 0.0);
    // The integer reorder level is the level less 1 and is not cut off at 0.
    EXPECT_EQ(r.ReorderLevel, -1.0);
    EXPECT_EQ(r.FillRate, 0.0);
    DistRecord c = Policy(20.0, 30.0, 1, 1, DistKind::ContinuousModel, true);
    Solve(c, Which::Ready, 0.0);
    EXPECT_EQ(c.Level, 0.0);
    EXPECT_EQ(c.ReorderLevel, 0.0);
    // A backorder ratio target of at least L + R is met without stock.
    DistRecord b = Policy(20.0, 30.0, 2, 3, DistKind::DiscreteModel);
    Solve(b, Which::Backorder, 5.0);
    EXPECT_EQ(b.Level, 0.0);
}

TEST_F(ServiceTest, BackorderRatioAtZeroLevelIsTheProtectionInterval) {
    for (int lead : {0, 1, 4}) {
        for (int review : {1, 3}) {
            DistRecord r = Policy(10.0, 10.0, lead, review, DistKind::DiscreteModel);
            // For example, lead 4 and review 3 must give exactly 7.
            EXPECT_EQ(Measure(r, Which::Backorder, 0.0), lead + review);
        }
    }
}

TEST_F(ServiceTest, ReadyRateAveragesTheReviewSubIntervals) {
    // Normal fits (coefficient of variation below 0.43): d = 6, 5, 4, 3 periods.
    const double mu = 600.0, v = 900.0, s = 560.0;
    DistRecord r = Policy(mu, v, 2, 4, DistKind::ContinuousModel);
    r.Level = s;
    EvalReadyRate(r);
    // A term within epsilon of 1 counts, with every shorter sub-interval, as 1.
    double expected = 0, last = 0;
    // Runs from the longest sub-interval, L + R = 6, down to L + 1 = 3. The order matters: once a
    // long one is certain to be covered, the shorter ones are too.
    for (int d = 6; d >= 3; --d) {
        // Mean and variance both scale with d / 6. For d = 5 they are 500 and 750, so z = 60 /
        // 27.39 = 2.19 and the term is about 0.986; for d = 6, z = -40 / 30 gives about 0.091.
        last = Phi((s - mu * d / 6) / std::sqrt(v * d / 6));
        if (std::fabs(last - 1) < kZeroTol) {
            // Counts this term and the shorter ones still to come: at d = 4 that is 2, for d = 4
            // and d = 3.
            expected += d - 2;
            break;
        }
        expected += last;
    }
    EXPECT_NEAR(r.ReadyRate, expected / 4, 1e-14);
    // The field must still hold the request, not the distribution fitted on the way, or a second
    // evaluation would start from a different model.
    EXPECT_EQ(r.DistType, DistKind::ContinuousModel);
    EXPECT_NEAR(r.Cdf, last, 1e-14);  // the last sub-interval evaluated
}

TEST_F(ServiceTest, DiscreteRequestConditionsOnPositiveDemand) {
    // Poisson fit (mean = variance), one review period, no lead time.
    const double lambda = 0.916290731874155;  // P(D = 0) = 0.4
    DistRecord r = Policy(lambda, lambda, 0, 1, DistKind::DiscreteModel);
    r.Level = 2.0;
    EvalReadyRate(r);
    const double f = PoissonCdfBySum(2, lambda), f0 = std::exp(-lambda);
    // With f = 0.4 + 0.36652 + 0.16792 = 0.93443 and f0 = 0.4, the rate is 0.53443 / 0.6 = 0.8907.
    EXPECT_NEAR(r.ReadyRate, (f - f0) / (1 - f0), 1e-14);
    EXPECT_NEAR(r.Pdf, 0.4, 1e-15);  // P(D = 0) of the item's fit
    EXPECT_NEAR(r.Cdf, f, 1e-14);    // P(D <= S)
    EXPECT_EQ(r.Level, 2.0);
    EXPECT_EQ(r.DistType, DistKind::DiscreteModel);
    // The continuous request leaves Pdf alone.
    DistRecord c = Policy(lambda, lambda, 0, 1, DistKind::ContinuousModel);
    c.Level = 2.0;
    EvalReadyRate(c);
    EXPECT_EQ(c.Pdf, 0.0);
}

TEST_F(ServiceTest, FillRateWithoutLeadTimeUsesTheLevelItself) {
    const double mu = 100.0, v = 400.0, s = 110.0;
    DistRecord r = Policy(mu, v, 0, 1, DistKind::ContinuousModel);
    r.Level = s;
    EvalFillRate(r);
    // Demand met from stock is the level less what is left over: (110 - 13.956) / 100 = 0.9604.
    EXPECT_NEAR(r.FillRate, (s - NormalOnHandMean(s, mu, 20.0)) / mu, 1e-13);
    // The fill rate is built from means alone and leaves this flag set; the period backlog, which
    // also reports a variance, leaves it at 0.
    EXPECT_EQ(r.MeanOnly, 1);
    // With lead time 2 of 3 periods: (E(S - D_2)+ - E(S - D_3)+)/(mu/3).
    DistRecord l = Policy(300.0, 1200.0, 2, 1, DistKind::ContinuousModel);
    l.Level = 320.0;
    EvalFillRate(l);
    // Two of three periods carry mean 200 and variance 800. Stock falls from about 120.00 before
    // the review period to 26.06 after it, so the fill rate is about 0.939.
    const double a = NormalOnHandMean(320.0, 200.0, std::sqrt(800.0));
    const double b = NormalOnHandMean(320.0, 300.0, std::sqrt(1200.0));
    EXPECT_NEAR(l.FillRate, (a - b) / 100.0, 1e-12);
}

TEST_F(ServiceTest, PeriodBacklogOfOneReviewPeriod) {
    const double mu = 50.0, v = 100.0, s = 55.0;
    DistRecord r = Policy(mu, v, 3, 1, DistKind::ContinuousModel);
    r.Level = s;
    MeanVar out{};
    EvalPeriodBacklog(r, out);
    // Uses E(D - S)+ = mu - S + E(S - D)+, here 50 - 55 + 6.978 = 1.978.
    EXPECT_NEAR(out.Mean, mu - s + NormalOnHandMean(s, mu, 10.0), 1e-12);
    EXPECT_GT(out.Var, 0.0);
    EXPECT_EQ(r.MeanOnly, 0);
    DistRecord none = Policy(0.0, 5.0, 3, 1, DistKind::ContinuousModel);
    EvalPeriodBacklog(none, out);
    // A mean of 0 counts as no demand, even though the variance is 5.
    EXPECT_EQ(out.Mean, 0.0);
    DistRecord fixed = Policy(50.0, 0.0, 3, 1, DistKind::ContinuousModel);
    fixed.Level = 42.0;
    EvalPeriodBacklog(fixed, out);
    // Fixed demand of 50 against a level of 42 leaves exactly 8 short, with no spread.
    EXPECT_EQ(out.Mean, 8.0);
    EXPECT_EQ(out.Var, 0.0);
}

// Each search returns the smallest integer level meeting its target (up to
// the search's relative tolerance), for both model requests and review
// periods 1, 4 and 13.
TEST_F(ServiceTest, SearchesReturnTheSmallestLevelMeetingTheTarget) {
    struct Demand {
        double mu, v;
    };
    // Covers variance equal to, below and above the mean; the last pair has a coefficient of
    // variation of about 2.1.
    const Demand demands[] = {{12.0, 12.0}, {40.0, 15.0}, {25.0, 200.0}, {300.0, 900.0}, {3.0, 40.0}};
    int checked = 0;
    for (DistKind request : {DistKind::DiscreteModel, DistKind::ContinuousModel}) {
        for (int review : {1, 4, 13}) {
            for (const Demand& d : demands) {
                for (Which w : {Which::Ready, Which::Fill, Which::Backorder}) {
                    const std::vector<double> targets = w == Which::Backorder
                                                            ? std::vector<double>{0.5, 0.1, 0.01}
                                                            : std::vector<double>{0.5, 0.8, 0.95, 0.99};
                    // Relative tolerances: a target of 0.95 accepts 0.9499905 at the level found.
                    const double tol = w == Which::Backorder ? 1e-3 : 1e-5;
                    for (double target : targets) {
                        DistRecord r = Policy(d.mu, d.v, 2, review, request);
                        Solve(r, w, target);
                        const double s = r.Level;
                        ASSERT_TRUE(s >= 0 && s == std::floor(s)) << s;
                        EXPECT_EQ(r.ReorderLevel, s - 1);
                        EXPECT_EQ(r.DistType, request);
                        const double at = Measure(r, w, s);
                        if (w == Which::Backorder) {
                            // The backorder ratio falls as stock rises, so both comparisons are
                            // reversed from those of the two rates.
                            EXPECT_LE(at, target * (1 + tol))
                                << d.mu << " " << d.v << " R=" << review << " S=" << s;
                            // At level 0 there is no lower level to try, so only the first half of
                            // the check applies.
                            if (s >= 1) {
                                EXPECT_GE(Measure(r, w, s - 1), target * (1 - tol))
                                    << d.mu << " R=" << review;
                            }
                        } else {
                            EXPECT_GE(at, target * (1 - tol))
                                << d.mu << " " << d.v << " R=" << review << " S=" << s;
                            if (s >= 1) {
                                EXPECT_LE(Measure(r, w, s - 1), target * (1 + tol))
                                    << d.mu << " R=" << review;
                            }
                        }
                        ++checked;
                    }
                }
            }
        }
    }
    // 330 cases; the count would expose a loop that silently skipped some of them.
    EXPECT_EQ(checked, 2 * 3 * 5 * (4 + 4 + 3));
    EXPECT_EQ(log.calls, 0);
}

TEST_F(ServiceTest, ContinuousLevelsMeetTheTargetWithinTolerance) {
    for (double target : {0.6, 0.9, 0.98}) {
        DistRecord r = Policy(80.0, 400.0, 1, 2, DistKind::ContinuousModel, true);
        Solve(r, Which::Ready, target);
        EXPECT_EQ(r.ReorderLevel, r.Level);
        // Exact equality: the search must leave the target in the field, not the rate it reached.
        EXPECT_EQ(r.ReadyRate, target);
        const double at = Measure(r, Which::Ready, r.Level);
        EXPECT_GE(at, target * (1 - 1e-5));
        // Continuous levels have no next lower integer to test, so a level 1% lower shows that the
        // search did not overshoot by more than that.
        EXPECT_LE(Measure(r, Which::Ready, r.Level * 0.99), target * (1 + 1e-5));
    }
}

TEST_F(ServiceTest, SearchesRestoreTheRecord) {
    DistRecord r = Policy(25.0, 200.0, 2, 4, DistKind::DiscreteModel);
    // Distinct values, so that a field left overwritten or restored from the wrong one shows up.
    r.PeriodMean = 1.5;
    r.PeriodVar = 2.5;
    r.OnHandMean = 3.5;
    r.OnHandVar = 4.5;
    r.ReadyRate = 0.123;
    r.FillRate = 0.9;
    SolveLevelForFillRate(r);
    EXPECT_EQ(r.FillRate, 0.9);
    EXPECT_EQ(r.ReadyRate, 0.123);  // the start search's target is undone
    EXPECT_EQ(r.ProtectionMean, 25.0);
    EXPECT_EQ(r.ProtectionVar, 200.0);
    EXPECT_EQ(r.PeriodMean, 1.5);
    EXPECT_EQ(r.PeriodVar, 2.5);
    EXPECT_EQ(r.OnHandMean, 3.5);
    EXPECT_EQ(r.OnHandVar, 4.5);
    EXPECT_EQ(r.DistType, DistKind::DiscreteModel);
}

TEST_F(ServiceTest, IterationLimitLogsThroughTheHook) {
    // A ready rate can never exceed a target of 1: the expansion runs out.
    DistRecord r = Policy(10.0, 10.0, 1, 1, DistKind::ContinuousModel);
    r.ReadyRate = 1.0;
    SolveLevelForReadyRate(r);
    EXPECT_GE(log.calls, 1);
    EXPECT_EQ(log.lastSet, 748);
    EXPECT_EQ(log.lastNumber, 313);
    EXPECT_GT(r.Level, 100 * 10.0);  // 100 expansions of step max(sqrt v, mu) = 10
    EXPECT_EQ(r.ReadyRate, 1.0);
    // Without a log entry the search is silent and gives the same level.
    const double level = r.Level;
    // The new record below points at this same host, so the search has to cope with a null hook.
    host.LogMessage = nullptr;
    DistRecord q = Policy(10.0, 10.0, 1, 1, DistKind::ContinuousModel);
    q.ReadyRate = 1.0;
    SolveLevelForReadyRate(q);
    EXPECT_EQ(q.Level, level);
}

TEST_F(ServiceTest, ImpliedPenaltyCost) {
    DistRecord r = Policy(30.0, 60.0, 1, 1, DistKind::ContinuousModel);
    r.ServiceType = ServiceKind::ReadyRate;
    r.ReadyRate = r.FillRate = r.BackorderRatio = 0.9999999;
    r.HoldingCost = 2.0;
    ImpliedPenaltyCost(r);
    // The rate 0.9999999 is capped at 0.99999 before the division, giving 2 * 0.99999 / 0.00001 =
    // 199998 instead of a far larger cost.
    EXPECT_NEAR(r.PenaltyCost, 2.0 * 0.99999 / 0.00001, 1e-6);
    // A holding cost of 0 is raised to epsilon.
    r.HoldingCost = 0.0;
    r.ReadyRate = 0.9;
    ImpliedPenaltyCost(r);
    EXPECT_EQ(r.HoldingCost, kZeroTol);
    EXPECT_NEAR(r.PenaltyCost, kZeroTol * 9.0, 1e-20);
    // Fill-rate target: the ready rate at the fill-rate level.
    for (ServiceKind kind : {ServiceKind::FillRate, ServiceKind::None}) {
        DistRecord f = Policy(30.0, 60.0, 1, 1, DistKind::DiscreteModel);
        f.ServiceType = kind;
        f.ReadyRate = f.FillRate = 0.95;
        f.BackorderRatio = 0.05;
        f.HoldingCost = 1.0;
        ImpliedPenaltyCost(f);
        // The call leaves its level in f and overwrites the 0.95 in ReadyRate, so evaluating a
        // copy at that level must reproduce the rate behind the cost.
        DistRecord check = f;
        EvalReadyRate(check);
        EXPECT_NEAR(f.ReadyRate, check.ReadyRate, 1e-15);
        EXPECT_NEAR(f.PenaltyCost, check.ReadyRate / (1 - check.ReadyRate), 1e-9);
        // With a holding cost of 1 this holds only if the ready rate is above 0.5.
        EXPECT_GT(f.PenaltyCost, 1.0);
    }
}

TEST_F(ServiceTest, BadInputsGiveMissingResultsNotHangs) {
    for (double bad : {MissingValue(), double(NAN), double(INFINITY)}) {
        DistRecord r = Policy(bad, 10.0, 1, 1, DistKind::DiscreteModel);
        r.ReadyRate = 0.9;
        SolveLevelForReadyRate(r);
        EXPECT_TRUE(IsMissing(r.Level));
        EXPECT_TRUE(IsMissing(r.ReorderLevel));
        // The failed search left the level missing. A finite level makes sure the missing results
        // below come from the bad mean.
        r.Level = 5.0;
        EvalReadyRate(r);
        EXPECT_TRUE(IsMissing(r.ReadyRate));
        EvalFillRate(r);
        EXPECT_TRUE(IsMissing(r.FillRate));
        EvalBackorderRatio(r);
        EXPECT_TRUE(IsMissing(r.BackorderRatio));
        MeanVar out{};
        EvalPeriodBacklog(r, out);
        EXPECT_TRUE(IsMissing(out.Mean));
    }
    // Review periods below 1 count as 1, negative lead times as 0.
    DistRecord a = Policy(20.0, 30.0, 0, 1, DistKind::DiscreteModel);
    DistRecord b = Policy(20.0, 30.0, -3, 0, DistKind::DiscreteModel);
    a.Level = b.Level = 22.0;
    EvalReadyRate(a);
    EvalReadyRate(b);
    EXPECT_EQ(a.ReadyRate, b.ReadyRate);
    EvalFillRate(a);
    EvalFillRate(b);
    EXPECT_EQ(a.FillRate, b.FillRate);
    // Mean demand of 0 with variance: deterministic, no division by zero.
    DistRecord z = Policy(0.0, 4.0, 1, 1, DistKind::DiscreteModel);
    z.Level = 3.0;
    EvalFillRate(z);
    // A level of 3 covers a demand of 0, so everything counts as filled.
    EXPECT_EQ(z.FillRate, 1.0);
    EvalBackorderRatio(z);
    EXPECT_EQ(z.BackorderRatio, 0.0);
    // Huge demand: the search ends with a level near the mean.
    DistRecord h = Policy(1e12, 1e12, 1, 4, DistKind::ContinuousModel);
    h.ReadyRate = 0.9;
    SolveLevelForReadyRate(h);
    EXPECT_GT(h.Level, 1e12);
    // The standard deviation is 1e6, so this allows ten of them. The three shorter sub-intervals
    // are practically certain, so (3 + p) / 4 = 0.9 needs p = 0.6, about 0.25 deviations above the
    // mean.
    EXPECT_LT(h.Level, 1e12 + 1e7);
}
