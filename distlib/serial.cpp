// serial.cpp - serial chains: stocking points in a line, each replenished by
// the next one upstream, the first (stage 0) facing external demand.
//
// The evaluation passes each stage's expected backlog down as extra waiting
// time of the stage below (Little's law on the backlog: a backlog of b units
// at a stage whose demand is e units a period delays its customer by b/e
// periods).  The levels come from newsvendor fractiles of the echelon
// holding costs, solved stage by stage from the customer up, each upstream
// stage being set so that the chain below it reaches its fractile.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <algorithm>
#include <cmath>

namespace tov::dist {

using namespace detail;

namespace {

// Tolerance of the chain's ready rate against the fractile.
constexpr double kRateTolerance = 1e-5;

int ReviewOf(const DistRecord& r) { return r.ReviewPeriods < 1 ? 1 : r.ReviewPeriods; }
int LeadOf(const DistRecord& r) { return r.LeadTimePeriods < 0 ? 0 : r.LeadTimePeriods; }

// The ready rate of stage 0 when the upstream stage j holds level x and the
// stages below it keep their levels.
double ChainReadyRate(DistRecord* stages, int j, double x) {
    stages[j].Level = x;
    EvalSerialStage(j, stages, 0);
    return stages[0].ReadyRate;
}

// Stage j's level against the fractile c: doubling from the level of the
// stage below until the chain reaches c, then bisection.  Returns the level.
double SearchStageLevel(DistRecord* stages, int j, double c, bool continuous) {
    const double below = stages[j - 1].Level;
    double x = below >= 1.0 ? below : 1.0;  // also when the level below is missing
    double lo = 0.0;
    double rate = ChainReadyRate(stages, j, x);
    for (int k = 0; std::fabs(rate - c) > kRateTolerance && rate < c; ++k) {
        if (k == kMaxSteps) {
            LogNotConverged(stages[0]);
            break;
        }
        lo = x;
        x *= 2.0;
        rate = ChainReadyRate(stages, j, x);
    }
    double hi = x;
    if (!(std::fabs(rate - c) > kRateTolerance)) return hi;
    for (int k = 0; continuous || hi > lo + 1.0; ++k) {
        if (k == kMaxSteps) {
            LogNotConverged(stages[0]);
            break;
        }
        double mid = (lo + hi) / 2.0;
        if (!continuous) mid = std::ceil(mid);
        rate = ChainReadyRate(stages, j, mid);
        if (std::fabs(rate - c) <= kRateTolerance) {
            hi = mid;
            break;
        }
        if (c <= rate)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

}  // namespace

Status EvalSerialStage(int top, DistRecord* stages, int final) {
    if (stages == nullptr || top < 0) return kStatusOk;
    DistRecord scratch{};
    for (int i = top; i >= 0; --i) {
        DistRecord& stage = stages[i];
        scratch.Host = stage.Host;
        scratch.ReviewPeriods = stage.ReviewPeriods;
        scratch.LeadTimePeriods = stage.LeadTimePeriods;
        scratch.Level = stage.Level;
        scratch.DistType = stage.DistType;
        const double n = static_cast<double>(LeadOf(stage)) + ReviewOf(stage);
        const double e = stage.ProtectionMean / n;  // demand per period
        const double v = stage.ProtectionVar;
        if (i == top) {
            // The stage above the top one delivers at once.
            scratch.ProtectionMean = stage.ProtectionMean;
            scratch.ProtectionVar = v;
        } else {
            const DistRecord& above = stages[i + 1];
            const double t = n + above.DelayMean;
            scratch.ProtectionMean = e * t;
            scratch.ProtectionVar = t * v / n + e * e * above.DelayVar;
        }
        if (final) {
            EvalReadyRate(scratch);
            stage.ReadyRate = scratch.ReadyRate;
            EvalFillRate(scratch);
            stage.FillRate = scratch.FillRate;
            EvalBackorderRatio(scratch);
            stage.BackorderRatio = scratch.BackorderRatio;
        }
        if (i == 0) {
            if (!final) EvalReadyRate(scratch);
            stage.ReadyRate = scratch.ReadyRate;
            break;
        }
        MeanVar backlog{};
        EvalPeriodBacklog(scratch, backlog);
        // A stage without demand cannot delay anybody (and b/e would be 0/0).
        if (!(e >= kZeroTol)) {
            stage.DelayMean = 0.0;
            stage.DelayVar = 0.0;
            continue;
        }
        stage.DelayMean = backlog.Mean / e;
        if (stage.DelayMean < 0.0) {
            stage.DelayMean = 0.0;
            stage.DelayVar = 0.0;
            continue;
        }
        double var = (backlog.Var * e - backlog.Mean * v / n) / (e * e * e);
        if (var < 0.0 || (stage.DelayMean < kVarTol && var > kVarTol)) var = 0.0;
        stage.DelayVar = var;
    }
    return kStatusOk;
}

Status SolveSerialChain(int n, DistRecord* stages) {
    if (stages == nullptr || n < 1) return kStatusOk;
    DistRecord& first = stages[0];
    const double h0 = first.HoldingCost >= kZeroTol ? first.HoldingCost : kZeroTol;
    const double p = first.PenaltyCost;
    auto fractile = [&](double h) { return std::min((h + p) / (h0 + p), kProbCap); };

    if (n == 1) {
        first.ReadyRate = fractile(0.0);
        SolveLevelForReadyRate(first);
        EvalFillRate(first);
        EvalBackorderRatio(first);
        return kStatusOk;
    }

    double c = fractile(stages[1].HoldingCost);
    first.ReadyRate = c;
    SolveLevelForReadyRate(first);
    const bool continuous = first.ContinuousLevels != 0;
    for (int j = 1; j < n; ++j) {
        c = std::min(c, fractile(j < n - 1 ? stages[j + 1].HoldingCost : 0.0));
        // Level 0 is enough when the chain already reaches c without stock here.
        if (!(c > ChainReadyRate(stages, j, 0.0))) continue;
        stages[j].Level = SearchStageLevel(stages, j, c, continuous);
    }
    EvalSerialStage(n - 1, stages, 1);
    return kStatusOk;
}

}  // namespace tov::dist
