// service.cpp - service measures of a periodic-review order-up-to policy and
// the searches for the order-up-to level that meets a service target.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <algorithm>
#include <cmath>

namespace tov::dist {

using namespace detail;

namespace {

// Review periods R (at least 1) and lead time L (at least 0) of a record.
int ReviewOf(const DistRecord& r) { return r.ReviewPeriods < 1 ? 1 : r.ReviewPeriods; }
int LeadOf(const DistRecord& r) { return r.LeadTimePeriods < 0 ? 0 : r.LeadTimePeriods; }

bool Unusable(double s, double mu, double v) {
    return !std::isfinite(s) || !std::isfinite(mu) || !std::isfinite(v);
}

// The fields the operations use as scratch, restored before they return,
// together with the model request held in DistType on entry.
class Scratch {
public:
    // Copies the fields before anything is changed, so construct it before the first Fit and
    // before any change to Level or the moments.
    explicit Scratch(DistRecord& r)
        : rec_(r),
          request_(r.DistType),
          level_(r.Level),
          protMean_(r.ProtectionMean),
          protVar_(r.ProtectionVar),
          periodMean_(r.PeriodMean),
          periodVar_(r.PeriodVar),
          onHandMean_(r.OnHandMean),
          onHandVar_(r.OnHandVar) {}
    // Runs on each return after construction. Results must therefore go to fields outside this
    // list, such as ReadyRate or an out parameter. Cdf, Pdf, the backlog moments and MeanOnly keep
    // their last values.
    ~Scratch() {
        rec_.DistType = request_;
        rec_.Level = level_;
        rec_.ProtectionMean = protMean_;
        rec_.ProtectionVar = protVar_;
        rec_.PeriodMean = periodMean_;
        rec_.PeriodVar = periodVar_;
        rec_.OnHandMean = onHandMean_;
        rec_.OnHandVar = onHandVar_;
    }
    // A copy would write the saved fields back a second time when it is destroyed, possibly in the
    // middle of an evaluation.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    DistKind Request() const { return request_; }

    // Fits the sub-interval moments (m, v) for the model request.
    void Fit(double m, double v) {
        rec_.PeriodMean = m;
        rec_.PeriodVar = v;
        // Puts the caller's request back first, so that each interval is fitted from the request
        // and not from what an earlier fit left in DistType.
        rec_.DistType = request_;
        FitDistribution(rec_, m, v);
    }

private:
    DistRecord& rec_;
    DistKind request_;
    double level_, protMean_, protVar_, periodMean_, periodVar_, onHandMean_, onHandVar_;
};

}  // namespace

// Averages, over the review periods, the probability that demand over the interval ending there
// stays within the level. With lead time 2 and review 3 the intervals are 5, 4 and 3 periods long.
// The longest comes first, which lets the loop stop early.
Status EvalReadyRate(DistRecord& rec) {
    const double s = rec.Level;
    const double mu = rec.ProtectionMean;
    const double v = rec.ProtectionVar;
    if (Unusable(s, mu, v)) {
        rec.ReadyRate = MissingValue();
        return kStatusOk;
    }
    if (s <= kZeroTol) {
        rec.ReadyRate = 0.0;
        return kStatusOk;
    }
    // Without variance or demand the rate is a step at the mean, and a level equal to the mean
    // counts as covered.
    if (v < kZeroTol || mu < kZeroTol) {
        rec.ReadyRate = s >= mu ? 1.0 : 0.0;
        return kStatusOk;
    }
    const int review = ReviewOf(rec);
    const double n = static_cast<double>(LeadOf(rec)) + review;
    Scratch scratch(rec);
    const bool conditional = scratch.Request() == DistKind::DiscreteModel;
    double sum = 0.0;
    for (int j = 0; j < review; ++j) {
        const double d = n - j;
        // Mean and variance both grow in proportion to the interval: a mean of 10 over 5 periods
        // gives 8 for 4 periods.
        scratch.Fit(mu * d / n, v * d / n);
        DistCdf(rec);
        double h = rec.Cdf;
        if (conditional) {
            // Probability of no demand, then the ready rate given positive demand.
            double f0;
            // A tabulated distribution gives the probability of zero as its cdf at 0.5, halfway to
            // the first positive unit; otherwise the point probability at 0 is used. The second
            // DistCdf call overwrites Cdf, hence the reset to h.
            if (TableOf(rec) != nullptr) {
                rec.Level = 0.5;
                DistCdf(rec);
                f0 = rec.Cdf;
                rec.Cdf = h;
            } else {
                rec.Level = 0.0;
                DistPdf(rec);
                f0 = rec.Pdf;
            }
            // The level must be s again before the next round calls DistCdf; Scratch restores it
            // only on return.
            rec.Level = s;
            f0 = std::min(f0, kProbCap);
            // Removes the no-demand case from both parts of the ratio: h = 0.9 and f0 = 0.2 give
            // 0.7 / 0.8 = 0.875. The cap above bounds f0 before it enters the divisor.
            h = (h - f0) / (1.0 - f0);
        }
        if (std::fabs(h - 1.0) < kZeroTol) {
            sum += review - j;  // this and every shorter sub-interval count as 1
            break;
        }
        sum += h;
    }
    rec.ReadyRate = sum / review;
    return kStatusOk;
}

// Takes expected stock on hand at the start of the review periods less that at their end, and
// divides by the demand expected between them. With mean 10 over 5 periods and review 2 that
// demand is 4, so a drop of 3 units gives 0.75. MeanOnly stays 1 afterwards.
Status EvalFillRate(DistRecord& rec) {
    rec.MeanOnly = 1;
    const double s = rec.Level;
    const double mu = rec.ProtectionMean;
    const double v = rec.ProtectionVar;
    if (Unusable(s, mu, v)) {
        rec.FillRate = MissingValue();
        return kStatusOk;
    }
    if (s <= kZeroTol) {
        rec.FillRate = 0.0;
        return kStatusOk;
    }
    if (v < kZeroTol || mu < kZeroTol) {
        rec.FillRate = mu <= s ? 1.0 : 0.0;
        return kStatusOk;
    }
    const int lead = LeadOf(rec);
    const int review = ReviewOf(rec);
    const double n = static_cast<double>(lead) + review;
    Scratch scratch(rec);
    // Without a lead time nothing has been consumed when the review periods start, so the whole
    // level is on hand.
    double a = s;
    if (lead > 0) {
        scratch.Fit(mu * lead / n, v * lead / n);
        DistOnHandMoments(rec);
        a = rec.OnHandMean;
    }
    scratch.Fit(mu, v);
    DistOnHandMoments(rec);
    const double b = rec.OnHandMean;
    // Stock consumed during the review periods over their expected demand.
    double f = (a - b) / (mu * review / n);
    if (f <= 0.0) f = -f;
    if (f >= 1.0) f = kProbCap;
    rec.FillRate = f;
    return kStatusOk;
}

// Averages the expected backlog over the review periods, expressed in periods of demand, so a
// smaller value means better service. With a mean of 10 over 5 periods one period is worth 2
// units, and a backlog of 3 counts as 1.5.
Status EvalBackorderRatio(DistRecord& rec) {
    rec.MeanOnly = 1;
    const double s = rec.Level;
    const double mu = rec.ProtectionMean;
    const double v = rec.ProtectionVar;
    if (Unusable(s, mu, v)) {
        rec.BackorderRatio = MissingValue();
        return kStatusOk;
    }
    const int review = ReviewOf(rec);
    const double n = static_cast<double>(LeadOf(rec)) + review;
    if (s <= kZeroTol) {
        rec.BackorderRatio = n;
        return kStatusOk;
    }
    if (v < kZeroTol || mu < kZeroTol) {
        // The level is above kZeroTol here, so a mean below it takes the 0.0 branch and is never
        // divided by. For mean 10, level 7 and n = 5 the result is 3 / 2 = 1.5.
        rec.BackorderRatio = s >= mu ? 0.0 : (mu - s) / (mu / n);
        return kStatusOk;
    }
    const double g = mu / n;  // one period's mean demand
    Scratch scratch(rec);
    double m = mu;
    double w = v;
    double sum = 0.0;
    for (int j = 0; j < review; ++j) {
        scratch.Fit(m, w);
        rec.ProtectionMean = m;
        rec.ProtectionVar = w;
        DistBacklogMoments(rec);
        const double b = rec.BacklogMean;
        sum += b / g;
        // Shorter intervals have still less backlog, so the rest count as zero; the sum is
        // nevertheless divided by the full review count.
        if (b < kZeroTol) break;
        m -= g;
        w -= v / n;
    }
    rec.BackorderRatio = std::fabs(sum / review);
    return kStatusOk;
}

// Gives the mean and variance of the backlog seen in a review period picked at random. Unlike the
// three measures above it has no early exit for a level of zero, so such a level goes through the
// full calculation.
Status EvalPeriodBacklog(DistRecord& rec, MeanVar& out) {
    rec.MeanOnly = 0;
    const double s = rec.Level;
    const double mu = rec.ProtectionMean;
    const double v = rec.ProtectionVar;
    if (Unusable(s, mu, v)) {
        out = {MissingValue(), MissingValue()};
        return kStatusOk;
    }
    if (mu < kZeroTol) {
        out = {0.0, 0.0};
        return kStatusOk;
    }
    if (v < kZeroTol) {
        out = {std::max(mu - s, 0.0), 0.0};
        return kStatusOk;
    }
    const int review = ReviewOf(rec);
    const double n = static_cast<double>(LeadOf(rec)) + review;
    Scratch scratch(rec);
    double m = mu;
    double w = v;
    double total = 0.0;
    double squares = 0.0;
    for (int j = 0; j < review; ++j) {
        scratch.Fit(m, w);
        rec.ProtectionMean = m;
        rec.ProtectionVar = w;
        DistBacklogMoments(rec);
        const double b = rec.BacklogMean;
        total += b;
        squares += b * b + rec.BacklogVar;
        if (b < kZeroTol) break;
        m -= mu / n;
        w -= v / n;
    }
    const double mean = total / review;
    // Variance of the mixture: average second moment less the squared mean. Backlogs 2 and 0 with
    // variances 1 and 0 give 5 / 2 - 1 = 1.5. Rounding can push it slightly below zero, so the
    // next line clips it.
    const double var = squares / review - mean * mean;
    out = {mean, var < 0.0 ? 0.0 : var};
    return kStatusOk;
}

// ---------------------------------------------------------------------------
// Level searches
// ---------------------------------------------------------------------------
namespace detail {

// The same field carries the target into a search and the measured value out of an evaluation,
// which is why the searches copy the target first.
double& FieldOf(DistRecord& r, Measure m) {
    switch (m) {
    case Measure::ReadyRate:
        return r.ReadyRate;
    case Measure::FillRate:
        return r.FillRate;
    default:
        return r.BackorderRatio;
    }
}

// Overwrites both Level and the measure's own field, so a caller that needs either must save it.
double EvalAt(DistRecord& r, Measure m, double level) {
    r.Level = level;
    switch (m) {
    case Measure::ReadyRate:
        EvalReadyRate(r);
        break;
    case Measure::FillRate:
        EvalFillRate(r);
        break;
    default:
        EvalBackorderRatio(r);
        break;
    }
    return FieldOf(r, m);
}

}  // namespace detail

namespace {

// The target is met by a measure value (the expansion's stopping rule).
bool Met(Measure m, double target, double value) {
    // The rates improve upwards and the backorder ratio downwards. A NaN value never meets a rate
    // target but does count as meeting a ratio target, because the last test is negated.
    switch (m) {
    case Measure::ReadyRate:
        return target < value;
    case Measure::FillRate:
        return target <= value;
    default:
        return !(target < value);
    }
}

// The bisection keeps mid as the upper end.
bool KeepAsUpper(Measure m, double target, double value) {
    // Equality needs no branch of its own, since the tolerance test in the bisection catches it
    // first.
    return m == Measure::BackorderRatio ? target > value : target < value;
}

// A relative tolerance, multiplied by the target in SolveLevel: a ratio target of 0.5 is matched
// within 0.0005.
double ToleranceOf(Measure m) { return m == Measure::BackorderRatio ? 0.001 : 1e-5; }

// Declared ahead because ReadyRateLevel and SolveLevel call each other. The nesting ends after one
// level, as the ready-rate search does not use ReadyRateLevel.
Status SolveLevel(DistRecord& rec, Measure measure);

// Level of the ready-rate search for another target; ReadyRate is restored.
double ReadyRateLevel(DistRecord& rec, double target) {
    const double saved = rec.ReadyRate;
    rec.ReadyRate = target;
    SolveLevel(rec, Measure::ReadyRate);
    rec.ReadyRate = saved;
    return rec.Level;
}

// Reads the target from the measure's field, brackets the level between lo and hi, then bisects.
// On success the field holds the requested target again, not the value reached.
Status SolveLevel(DistRecord& rec, Measure measure) {
    double& field = FieldOf(rec, measure);
    const double target = field;
    const double mu = rec.ProtectionMean;
    const double v = rec.ProtectionVar;
    const bool continuous = rec.ContinuousLevels != 0;
    auto up = [continuous](double x) { return continuous ? x : std::ceil(x); };

    if (std::isnan(target) || Unusable(0.0, mu, v)) {
        rec.Level = MissingValue();
        rec.ReorderLevel = MissingValue();
        return kStatusOk;
    }
    // Deterministic demand.
    if (mu < kZeroTol || v < kZeroTol) {
        // The level equals the known demand: a mean of 7.3 gives level 8 in whole units and
        // reorder level 7.
        rec.Level = up(std::max(mu, 0.0));
        rec.ReorderLevel = rec.Level - 1.0;
        return kStatusOk;
    }
    // Target already met without stock.
    const double atZero = EvalAt(rec, measure, 0.0);
    // At level 0 both rates evaluate to 0 and the backorder ratio to lead time plus review, so
    // with 5 periods a ratio target of 5 or more needs no stock.
    const bool zeroLevel =
        measure == Measure::BackorderRatio ? target >= atZero : (target < kZeroTol || target <= atZero);
    if (zeroLevel) {
        rec.Level = 0.0;
        rec.ReorderLevel = continuous ? 0.0 : -1.0;
        // EvalAt has replaced the target with the value at level 0.
        field = target;
        return kStatusOk;
    }
    double lo = 0.0;
    double hi;
    switch (measure) {
    case Measure::ReadyRate:
        hi = std::ceil(mu) + 1.0;
        break;
    case Measure::FillRate:
        // The level whose ready rate equals the target is only a starting point; the expansion
        // below raises it if it falls short.
        hi = ReadyRateLevel(rec, target);
        break;
    default:
        // Turns a ratio target into a ready rate: 0.1 becomes 0.9, while a target above 1 falls
        // back to 0.5.
        hi = ReadyRateLevel(rec, 1.0 - target < 0.0 ? 0.5 : 1.0 - target);
        break;
    }
    // At least 1, since the mean is positive here, so each expansion moves the upper end. Mean 7.3
    // and variance 100 give 10.
    const double step = std::ceil(std::max(std::sqrt(v), mu));

    // Expansion until the upper end meets the target.
    double value = EvalAt(rec, measure, hi);
    for (int k = 0; !Met(measure, target, value); ++k) {
        if (k == kMaxSteps) {
            LogNotConverged(rec);
            break;
        }
        // The old upper end failed the target, so it becomes the lower end. At the step limit the
        // search logs and goes on with the bracket it has.
        lo = hi;
        hi += step;
        value = EvalAt(rec, measure, hi);
    }
    // Bisection.
    const double tol = ToleranceOf(measure) * target;
    for (int k = 0;; ++k) {
        if (k == kMaxSteps) {
            LogNotConverged(rec);
            break;
        }
        const double mid = up((lo + hi) / 2.0);
        value = EvalAt(rec, measure, mid);
        // Whole units stop when the ends are adjacent, for example 8 and 9. Continuous levels stop
        // at a relative width of 0.1 percent, which cannot hold while lo is still 0.
        const bool narrow = continuous ? hi <= 1.001 * lo : hi <= lo + 1.0;
        if (narrow) break;
        if (std::fabs(value - target) <= tol) {
            hi = mid;
            break;
        }
        if (KeepAsUpper(measure, target, value))
            hi = mid;
        else
            lo = mid;
    }
    // Level still holds the last trial value, so the upper end has to be written back.
    rec.Level = hi;
    rec.ReorderLevel = continuous ? hi : hi - 1.0;
    field = target;
    return kStatusOk;
}

}  // namespace

// SolveLevel has internal linkage; this wrapper makes it callable from other source files.
Status detail::SolveLevelFor(DistRecord& rec, Measure measure) { return SolveLevel(rec, measure); }

Status SolveLevelForReadyRate(DistRecord& rec) { return SolveLevel(rec, Measure::ReadyRate); }
Status SolveLevelForFillRate(DistRecord& rec) { return SolveLevel(rec, Measure::FillRate); }
Status SolveLevelForBackorderRatio(DistRecord& rec) { return SolveLevel(rec, Measure::BackorderRatio); }

// Inverts the newsvendor relation rate = p / (h + p), giving p = h * rate / (1 - rate): holding
// cost 2 and rate 0.9 give 18. For the other service kinds the level is solved first and its ready
// rate used, which overwrites Level and ReadyRate.
Status ImpliedPenaltyCost(DistRecord& rec) {
    // A NaN holding cost is left alone and carries through to the penalty cost.
    if (!(rec.HoldingCost >= kZeroTol) && !std::isnan(rec.HoldingCost)) rec.HoldingCost = kZeroTol;
    double rate;
    switch (rec.ServiceType) {
    case ServiceKind::ReadyRate:
        rate = rec.ReadyRate;
        break;
    case ServiceKind::FillRate:
        SolveLevelForFillRate(rec);
        EvalReadyRate(rec);
        rate = rec.ReadyRate;
        break;
    default:
        SolveLevelForBackorderRatio(rec);
        EvalReadyRate(rec);
        rate = rec.ReadyRate;
        break;
    }
    // The cap keeps the divisor below away from zero.
    if (rate > kProbCap) rate = kProbCap;
    if (rate < 0.0) rate = 0.0;
    rec.ReadyRate = rate;
    rec.PenaltyCost = rec.HoldingCost * rate / (1.0 - rate);
    return kStatusOk;
}

}  // namespace tov::dist
