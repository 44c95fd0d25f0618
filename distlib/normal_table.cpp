// normal_table.cpp - the standard normal table of a step, built into the
// step's pool and carried by the step's host record.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <cmath>

namespace tov::dist {

Status BuildNormalTable(HostRecord& host, bool lookupTable, void* stepPool) {
    host.NormalTable = nullptr;
    if (!lookupTable) return kStatusOk;
    if (!host.Alloc) return kStatusNoMemory;
    auto* rows = static_cast<NormalTableRow*>(host.Alloc(host.Ctx, stepPool, kNormalTableBytes));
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
    host.NormalTable = rows;
    return kStatusOk;
}

}  // namespace tov::dist
