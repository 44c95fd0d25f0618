// normal_table.cpp - the module-wide state of the distribution library: the
// standard normal table and the log hook.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <cmath>

namespace tov::dist {

namespace {

// The table of the current step, or null.  It lives in the step pool of the
// module's caller; nothing writes to it after it is built.
const NormalTableRow* gNormalTable = nullptr;

LogHookFn gLogHook = nullptr;
void* gLogCtx = nullptr;

}  // namespace

void DistSetLogHook(LogHookFn fn, void* ctx) {
    gLogHook = fn;
    gLogCtx = ctx;
}

namespace detail {

void LogNotConverged() {
    if (gLogHook) gLogHook(gLogCtx, kMessageSet, kMsgNotConverged);
}

}  // namespace detail

const NormalTableRow* NormalTable() { return gNormalTable; }

void ClearNormalTable() { gNormalTable = nullptr; }

Status BuildNormalTable(bool lookupTable, const MemoryHook& stepPool) {
    gNormalTable = nullptr;
    if (!lookupTable) return kStatusOk;
    if (!stepPool.Alloc) return kStatusNoMemory;
    auto* rows = static_cast<NormalTableRow*>(stepPool.Alloc(stepPool.Ctx, kNormalTableBytes));
    if (!rows) return kStatusNoMemory;
    double z = 0.0;
    for (int i = 0; i < kNormalTableRows; ++i) {
        // The grid is accumulated (z_i = z_(i-1) + 0.001), not i * 0.001, so
        // the stored z match the rows callers index with floor(1000 |z|).
        if (i > 0) z += 0.001;
        NormalTableRow& r = rows[i];
        r.Z = z;
        r.Pdf = std::exp(-z * z / 2.0 - detail::kLnSqrt2Pi);
        r.Cdf = NormalCdf(z);
        r.OnHandLoss = z * r.Cdf + r.Pdf;
        r.OnHandSecond = z * r.OnHandLoss + r.Cdf;
        r.OnHandVar = r.OnHandSecond - r.OnHandLoss * r.OnHandLoss;
        r.BacklogLoss = r.OnHandLoss - z;
        r.BacklogSecond = z * z + 1.0 - r.OnHandSecond;
        r.BacklogVar = r.BacklogSecond - r.BacklogLoss * r.BacklogLoss;
    }
    gNormalTable = rows;
    return kStatusOk;
}

}  // namespace tov::dist
