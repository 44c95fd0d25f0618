// ordering.cpp - order quantities sized by their expected coverage, the
// simulated distribution of the inventory position after ordering when
// orders come only in some periods, in lots and within bounds, and level
// searches over that distribution.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <cmath>
#include <cstdint>

namespace tov::dist {

using namespace detail;

namespace {

constexpr double kCoarseWidth = num::kOnePlusZeroTol;  // a wider cell is coarse
constexpr double kMaxGrid = 1000.0;
constexpr double kLevelTol = 1e-5;

// Work arrays from rec.Pool through the record's host.
double* TakeDoubles(const DistRecord& rec, std::size_t count) {
    const HostRecord* host = rec.Host;
    if (host == nullptr || host->Alloc == nullptr) return nullptr;
    return static_cast<double*>(host->Alloc(host->Ctx, rec.Pool, count * sizeof(double)));
}

void GiveBack(const DistRecord& rec, void* block) {
    const HostRecord* host = rec.Host;
    if (host != nullptr && host->Free != nullptr && block != nullptr) host->Free(host->Ctx, rec.Pool, block);
}

// Expected periods covered by the renewal recursion over the per-period
// probabilities p[0 .. n-1]; u is scratch of n doubles.
double RenewalSum(const double* p, double* u, int n) {
    // Tested first because a NaN would also fail the stay test below and come back as the huge
    // guard value.
    if (std::isnan(p[0])) return MissingValue();
    const double stay = 1.0 - p[0];
    // Demand that is never positive never uses the order up.
    if (!(stay > 0.0)) return kHugeGuard;
    double total = 0.0;
    // u[i] is the expected number of periods that start with exactly i cells used. Periods without
    // demand repeat the state, hence the division by stay. With p = {0.5, 0.5} and n = 2, u is {2,
    // 2} and the total is 4 periods.
    for (int i = 0; i < n; ++i) {
        double acc = i == 0 ? 1.0 : 0.0;
        for (int k = 1; k <= i; ++k) acc += p[k] * u[i - k];
        u[i] = acc / stay;
        total += u[i];
    }
    return total;
}

// Overwrites both OrderQty and CoverPeriods in the record, so a search has to keep its own copy of
// the target.
Status CoverageAt(DistRecord& rec, double qty, double& coverage) {
    rec.OrderQty = qty;
    const Status st = EvalCoverPeriods(rec);
    coverage = rec.CoverPeriods;
    return st;
}

Status SolveLevelOverOffsets(DistRecord& rec, Measure measure) {
    double& field = FieldOf(rec, measure);
    const double target = field;
    const bool continuous = rec.ContinuousLevels != 0;
    auto up = [continuous](double x) { return continuous ? x : std::ceil(x); };

    if (rec.ProtectionMean < kZeroTol || rec.ProtectionVar < kZeroTol) {
        rec.Level = up(rec.ProtectionMean);
        rec.ReorderLevel = rec.Level - rec.OrderQty;
        return kStatusOk;
    }
    SolveLevelFor(rec, measure);
    const double s0 = rec.Level;
    if (!std::isfinite(s0)) return kStatusOk;  // the plain search gave missing levels

    // w + 1 cells of OffsetProbs, each `width` whole units wide.
    const std::int64_t w = static_cast<std::int64_t>(rec.OffsetCells) - 1;
    if (w <= 1) {
        rec.ReorderLevel = continuous ? s0 : s0 - 1.0;
        return kStatusOk;
    }
    const double width = rec.OffsetWidth > 1.0 ? std::floor(rec.OffsetWidth) : 1.0;
    if (rec.OffsetProbs == nullptr || !(width < kMaxOffsetUnits)) return kStatusFailed;
    const auto evaluations = static_cast<std::size_t>(2 * w + 1);
    double* scratch = rec.OffsetScratch;
    double* owned = nullptr;
    if (scratch == nullptr) {
        owned = scratch = TakeDoubles(rec, evaluations);
        if (scratch == nullptr) return kStatusNoMemory;
    }

    const double span = static_cast<double>(w) * width;
    const double base = s0 - span;
    if (width == 1.0) {
        for (std::size_t k = 0; k < evaluations; ++k)
            scratch[k] = EvalAt(rec, measure, base + static_cast<double>(k));
    } else {
        for (std::size_t k = 0; k < evaluations; ++k)
            scratch[k] = EvalAt(rec, measure, base + static_cast<double>(k) * width);
    }
    const double* probs = rec.OffsetProbs;
    auto average = [&](std::int64_t j) {
        double sum = 0.0;
        for (std::int64_t d = 0; d <= w; ++d)
            if (probs[d] > kZeroTol) sum += probs[d] * scratch[d + j];
        return sum;
    };
    // The target is met: the rates above it, the backorder ratio below it.
    auto met = [&](double a) { return measure == Measure::BackorderRatio ? a < target : target < a; };

    // The averages rise with the level for the rates and fall for the
    // backorder ratio; the bisection finds the first shift that meets the
    // target, w + 1 when none in 0 .. w does.
    std::int64_t lo = 0, hi = w + 1, k;
    if (measure == Measure::BackorderRatio) {
        while (lo + 1 < hi) {
            const std::int64_t mid = (lo + hi) / 2;
            if (target <= average(mid))
                lo = mid;
            else
                hi = mid;
        }
        k = target <= average(lo) ? hi : lo;
    } else {
        while (lo + 1 < hi) {
            const std::int64_t mid = (lo + hi) / 2;
            if (target < average(mid))
                hi = mid;
            else
                lo = mid;
        }
        k = target < average(lo) ? lo : hi;
    }
    GiveBack(rec, owned);

    // The shift from base, in whole units.  Wide cells: shift k cells meets
    // the target and k - 1 cells does not, so the first whole shift that
    // meets it lies between; a bisection over the cells' averages at whole
    // shifts finds it.  None meeting it: one unit past the last cell.
    double shift = static_cast<double>(k);
    if (width > 1.0) {
        if (k > w) {
            shift = span + 1.0;
        } else if (k > 0) {
            auto averageAt = [&](double u) {
                double sum = 0.0;
                for (std::int64_t d = 0; d <= w; ++d)
                    if (probs[d] > kZeroTol)
                        sum += probs[d] * EvalAt(rec, measure, base + u + static_cast<double>(d) * width);
                return sum;
            };
            double below = static_cast<double>(k - 1) * width;
            double above = static_cast<double>(k) * width;
            while (below + 1.0 < above) {
                const double mid = std::floor((below + above) / 2.0);
                if (!(mid > below && mid < above)) break;  // no whole number between
                if (met(averageAt(mid)))
                    above = mid;
                else
                    below = mid;
            }
            shift = above;
        }
    }

    double r = std::ceil(base) + shift + rec.OffsetShift;
    if (!continuous) r = std::ceil(r);
    rec.ReorderLevel = r;
    rec.Level = std::floor(rec.OrderQty) + r;
    field = target;
    return kStatusOk;
}

}  // namespace

Status EvalCoverPeriods(DistRecord& rec) {
    const double qty = rec.OrderQty;
    if (!std::isfinite(qty)) {
        rec.CoverPeriods = MissingValue();
        return kStatusOk;
    }
    double cells = std::floor(qty);
    if (cells < 1.0) {
        rec.CoverPeriods = 0.0;
        return kStatusOk;
    }
    double width = 1.0;
    if (cells >= kMaxGrid + 1.0) {
        width = cells / kMaxGrid;
        cells = kMaxGrid;
    }
    const int n = static_cast<int>(cells);
    double* work = TakeDoubles(rec, 2 * static_cast<std::size_t>(n));
    if (work == nullptr) return kStatusNoMemory;
    double* p = work;
    double* u = work + n;

    const double level = rec.Level;
    const double pdf = rec.Pdf;
    const DistKind request = rec.DistType;
    rec.DistType = FitDiscrete(rec.PeriodMean, rec.PeriodVar, rec.Params);
    if (width > kCoarseWidth) {
        rec.Level = 0.0;
        DistCdf(rec);
        double previous = rec.Cdf;
        p[0] = previous;
        for (int i = 1; i < n; ++i) {
            rec.Level = i * width;
            DistCdf(rec);
            p[i] = rec.Cdf - previous;
            previous = rec.Cdf;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            rec.Level = i;
            DistPdf(rec);
            p[i] = rec.Pdf;
        }
    }
    rec.CoverPeriods = RenewalSum(p, u, n);
    GiveBack(rec, work);
    rec.Level = level;
    rec.Pdf = pdf;
    rec.DistType = request;
    return kStatusOk;
}

Status SolveOrderQty(DistRecord& rec) {
    const double target = rec.CoverPeriods;
    const double m = rec.PeriodMean;
    if (!std::isfinite(target) || !std::isfinite(m) || std::isnan(rec.PeriodVar)) {
        rec.OrderQty = MissingValue();
        return kStatusOk;
    }
    if (rec.PeriodVar < kZeroTol) {
        rec.OrderQty = std::ceil(m * target);
        return kStatusOk;
    }
    double e = std::ceil(m * target);
    if (e < 1.01) {
        rec.OrderQty = 1.0;
        return kStatusOk;
    }
    const double before = rec.OrderQty;
    auto failed = [&](Status st) {
        rec.OrderQty = before;
        rec.CoverPeriods = target;
        return st;
    };

    // Expansion.  Coverage grows with the quantity, but on the coarse grid
    // of quantities above 1000 it levels off near 1000 / P(D > 0) periods
    // (every period with demand uses at least one cell), so a larger target
    // is never reached: like every search, the expansion stops after 100
    // steps with message 313 and goes on with the last quantity.
    double f = 0.0, coverage;
    if (const Status st = CoverageAt(rec, e, coverage); st != kStatusOk) return failed(st);
    const double step = 1.0 + std::ceil(m);
    for (int k = 0; coverage < target; ++k) {
        if (k == kMaxSteps) {
            LogNotConverged(rec);
            break;
        }
        f = e;
        e += step;
        if (const Status st = CoverageAt(rec, e, coverage); st != kStatusOk) return failed(st);
    }
    // Bisection on whole quantities.
    double g = e;
    bool close = false;
    while (f + 1.0 < e) {
        const double mid = std::ceil((f + e) / 2.0);
        if (!(mid > f && mid < e)) break;
        if (const Status st = CoverageAt(rec, mid, coverage); st != kStatusOk) return failed(st);
        if (std::fabs(coverage - target) <= 0.01 * target) {
            g = mid;
            close = true;
            break;
        }
        if (coverage < target)
            f = mid;
        else
            e = mid;
    }
    rec.OrderQty = close ? g : e;
    rec.CoverPeriods = target;
    return kStatusOk;
}

Status SimulatePositionOffsets(DistRecord& rec) {
    const double top = rec.Level;
    const double reorder = rec.ReorderLevel;
    if (!std::isfinite(top) || !std::isfinite(reorder) || !std::isfinite(rec.OrderMin) ||
        !std::isfinite(rec.OrderMax))
        return kStatusFailed;
    const std::int32_t n = rec.SampleCount;
    if (n < 1) {
        double* single = TakeDoubles(rec, 1);
        if (single == nullptr) return kStatusNoMemory;
        single[0] = 1.0;
        rec.OffsetProbs = single;
        rec.OffsetCells = 1;
        rec.OffsetWidth = 1.0;
        rec.OffsetMax = 0.0;
        rec.OffsetMin = 0.0;
        rec.OffsetShift = reorder - top;
        return kStatusOk;
    }
    if (rec.DemandSamples == nullptr) return kStatusFailed;
    double* x = TakeDoubles(rec, static_cast<std::size_t>(n) + 1);
    if (x == nullptr) return kStatusNoMemory;

    const bool everyPeriod = rec.OrderFlags == nullptr || rec.CycleLength < 1;
    const double lot = rec.LotSize > 1 ? static_cast<double>(rec.LotSize) : 1.0;
    double position = top, highest = 0.0, lowest = kHugeGuard;
    x[0] = top;
    for (std::int32_t i = 0; i < n; ++i) {
        const bool mayOrder = everyPeriod || rec.OrderFlags[i % rec.CycleLength] == 1;
        if (mayOrder && position <= reorder + kLevelTol) {
            double t = top - position;
            if (rec.LotSize > 1) t = lot * std::ceil(t / lot);
            const double order = t < rec.OrderMin ? rec.OrderMin : std::fmin(t, rec.OrderMax);
            position += order;
            x[i] = position;
        }
        if (position > highest) highest = position;
        if (position < lowest) lowest = position;
        const double demand = rec.DemandSamples[i];
        x[i + 1] = position - (std::isfinite(demand) ? demand : 0.0);
        position = x[i + 1];
    }

    const double span = highest - lowest;
    const double offsetMax = highest - top, offsetMin = lowest - top;
    // The unit cells: one per whole-unit offset from S that the positions
    // reach, and never fewer than the positions counted from the lowest
    // need.  Above kMaxOffsetCells of them, cells of `width` whole units.
    // (The offsets rounded down one by one can reach one unit more than the
    // span rounded as a whole; both are covered.)
    // Positions more than kMaxOffsetUnits - 1 units above the lowest, past
    // the whole numbers doubles hold, count in the last cell.
    double units = std::fmax(std::floor(span), std::floor(offsetMax) - std::floor(offsetMin));
    if (!std::isfinite(units)) {
        GiveBack(rec, x);
        return kStatusFailed;
    }
    if (units >= kMaxOffsetUnits) units = kMaxOffsetUnits - 1.0;
    const double cap = static_cast<double>(kMaxOffsetCells);
    const double width = units < cap ? 1.0 : std::ceil((units + 1.0) / cap);
    const auto cells = static_cast<std::int64_t>(std::fmin(std::floor(units / width) + 1.0, cap));
    double* probs = TakeDoubles(rec, static_cast<std::size_t>(cells));
    if (probs == nullptr) {
        GiveBack(rec, x);
        return kStatusNoMemory;
    }
    if (width == 1.0) {
        for (std::int32_t i = 0; i < n; ++i)
            probs[static_cast<std::size_t>(std::floor(x[i] - lowest))] += 1.0;
    } else {
        const double lastCell = static_cast<double>(cells - 1);
        for (std::int32_t i = 0; i < n; ++i) {
            const double d = std::fmin(std::floor(std::floor(x[i] - lowest) / width), lastCell);
            probs[static_cast<std::size_t>(d)] += 1.0;
        }
    }
    for (std::int64_t d = 0; d < cells; ++d) probs[d] /= n;
    GiveBack(rec, x);

    rec.OffsetProbs = probs;
    rec.OffsetCells = static_cast<std::int32_t>(cells);
    rec.OffsetWidth = width;
    rec.OffsetMax = offsetMax;
    rec.OffsetMin = offsetMin;
    rec.OffsetShift = reorder - lowest;
    return kStatusOk;
}

Status SolveLevelOverOffsetsForReadyRate(DistRecord& rec) {
    return SolveLevelOverOffsets(rec, Measure::ReadyRate);
}
Status SolveLevelOverOffsetsForFillRate(DistRecord& rec) {
    return SolveLevelOverOffsets(rec, Measure::FillRate);
}
Status SolveLevelOverOffsetsForBackorderRatio(DistRecord& rec) {
    return SolveLevelOverOffsets(rec, Measure::BackorderRatio);
}

}  // namespace tov::dist
