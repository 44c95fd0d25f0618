// Working data of a network: row sorts, inventory linking, demand and
// inventory series, order schedule, echelon levels, replications and review
// lengths.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "velt/compute/compute.h"
#include "velt/compute/row_sort.h"
#include "velt/compute/step_context.h"
#include "velt/driver.h"
#include "velt/input/messages.h"
#include "velt/input/network.h"
#include "velt/run_modes.h"

namespace tov::velt {

namespace {

// DemandInterval above which demand is intermittent: the row form (run
// modes 1 and 2) thins above 1 + 2^-26.5, the series form above 1.00001.
constexpr double kRowIntermittency = num::kOnePlusZeroTol;
constexpr double kSeriesIntermittency = 1.00001;
// External demand below this makes a demand-facing node inactive.
constexpr double kNoDemand = num::kTwoToMinus53;
constexpr int64_t kSampleLimit = 2147483647;

// A forecast bucket shorter than one period makes no sense; it counts as 1.
int32_t BucketOf(const StepContext* ctx) {
  return ctx->ForecastInterval > 1 ? ctx->ForecastInterval : 1;
}
bool Intermittent(double d, double threshold) {
  return !frame::IsMissing(d) && d > threshold;
}

// Zero-length period arrays still get one element, so that a null pointer
// always means "not created" and never "empty horizon".
template <typename T>
T* NewPeriodArray(StepContext* ctx, int32_t periods) {
  return frame::PoolNew<T>(ctx->Net->Pool, static_cast<std::size_t>(periods > 0 ? periods : 1));
}

void FillMissing(double* values, int32_t n) {
  const double missing = frame::Missing();
  for (int32_t i = 0; i < n; ++i) values[i] = missing;
}

int CompareNames(const char* a, const char* b) {
  // strcmp orders by unsigned bytes and puts a prefix first, as the
  // SKU-location table is sorted.
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

template <typename Row>
bool BySkuLocThenPeriod(const Row& a, const Row& b) {
  const int c = CompareNames(a.SkuLoc, b.SkuLoc);
  return c != 0 ? c < 0 : a.Period < b.Period;
}

bool DemandBySkuLoc(const DemandRecord& a, const DemandRecord& b) {
  return CompareNames(a.SkuLoc, b.SkuLoc) < 0;
}

// Periods before the first period whose key value is present take that
// period's values; later periods without a key value take the values of the
// period before. Returns false when no period has a key value.
template <typename Missing, typename Copy>
bool ForwardFill(int32_t periods, Missing missing_at, Copy copy) {
  int32_t first = 0;
  while (first < periods && missing_at(first)) ++first;
  if (first == periods) return false;
  for (int32_t t = 0; t < first; ++t) copy(first, t);
  for (int32_t t = first + 1; t < periods; ++t)
    if (missing_at(t)) copy(t - 1, t);
  return true;
}

bool ValidNode(const Network* net, int32_t index) {
  return index >= 0 && index < net->NodeCount;
}

// The text of a series-gap note (message 1045), built piece by piece into a
// fixed buffer sized so that the whole message fits the 256 bytes of the
// MESSAGE= text; pieces that no longer fit are counted and named at the end.
struct GapText {
  char Text[180];
  int32_t Length = 0;
  int32_t Pieces = 0;
  int32_t Left = 0;  // pieces that did not fit

  GapText() { Text[0] = '\0'; }
  void Add(const char* format, int64_t a, int64_t b = 0, int64_t c = 0) {
    char piece[128];
    const int n = std::snprintf(piece, sizeof piece, format, static_cast<long long>(a),
                                static_cast<long long>(b), static_cast<long long>(c));
    if (n <= 0) return;
    const int32_t sep = Pieces > 0 ? 2 : 0;
    // Room is kept for the "and N more" ending.
    if (Left > 0 || Length + sep + n >= static_cast<int32_t>(sizeof Text) - 16) {
      ++Left;
      ++Pieces;
      return;
    }
    if (sep != 0) std::memcpy(Text + Length, "; ", 2);
    std::memcpy(Text + Length + sep, piece, static_cast<std::size_t>(n));
    Length += sep + n;
    Text[Length] = '\0';
    ++Pieces;
  }
  void Finish() {
    if (Left > 0)
      Length += std::snprintf(Text + Length, sizeof Text - static_cast<std::size_t>(Length),
                              "; %d more gaps", static_cast<int>(Left));
  }
};

// Describes how the periods of one series were filled, given which of its
// slots 0, slot, 2*slot, ... below periods held a value before the forward
// fill (present(t)) and the rows that lay beyond the horizon. Periods are
// counted as the rows give them (1, 2, ...; with a forecast bucket of F
// periods, one per bucket). Returns false when nothing is worth a note: a
// row for every period, or a single row (a constant series) and none beyond.
template <typename Present>
bool DescribeGaps(GapText& out, int32_t slots, int32_t slot, Present present, int64_t beyond,
                  int64_t beyond_first, int64_t beyond_last, bool say_none) {
  int32_t first = -1, last = -1;
  for (int32_t k = 0; k < slots; ++k)
    if (present(k * slot)) {
      if (first < 0) first = k;
      last = k;
    }
  // One row within the horizon is a constant forecast given once: every
  // period takes its values, which is what such a row means.
  if (first >= 0 && first == last && beyond == 0) return false;
  if (first < 0) {
    if (beyond == 0) return false;
    if (say_none) out.Add("no row within the horizon: 0 in every period", 0);
  } else {
    if (first == 1) out.Add("period 1 before the first row takes period 2's values", 0);
    if (first > 1)
      out.Add("periods 1-%lld before the first row take period %lld's values", first, first + 1);
    int32_t k = first + 1;
    while (k <= last) {
      if (present(k * slot)) {
        ++k;
        continue;
      }
      const int32_t a = k;
      while (k <= last && !present(k * slot)) ++k;
      if (a == k - 1)
        out.Add("period %lld without a row takes period %lld's values", a + 1, a);
      else
        out.Add("periods %lld-%lld without rows take period %lld's values", a + 1, k, a);
    }
    if (last + 2 == slots)
      out.Add("period %lld after the last row takes period %lld's values", slots, last + 1);
    else if (last + 2 < slots)
      out.Add("periods %lld-%lld after the last row take period %lld's values", last + 2, slots,
              last + 1);
  }
  if (beyond == 1)
    out.Add("the row for period %lld beyond the horizon is not used", beyond_first);
  else if (beyond > 1)
    out.Add("%lld rows for periods %lld-%lld beyond the horizon are not used", beyond, beyond_first,
            beyond_last);
  out.Finish();
  return out.Pieces > 0;
}

// Note 1045 for one SKU-location: the series it was planned with is not one
// row a period. Counted like any data message, never a failure.
void ReportSeriesGaps(StepContext* ctx, const char* dataset, const char* what,
                      const NodeRecord& node, const GapText& text) {
  const tov_msg_arg args[2] = {frame::TextArg(what), frame::TextArg(text.Text)};
  ReportDataMessage(ctx, Context::SkuLocation,
                    {dataset, node.In.SkuLoc, nullptr, nullptr, frame::Missing()}, 1045, 2, args);
  ctx->Tally.SeriesGaps += 1;
}

// Rows of one SKU-location beyond the horizon: how many, first and last period.
struct BeyondRows {
  int64_t Count = 0, First = 0, Last = 0;
  void Add(int64_t period) {
    if (Count == 0) First = period;
    if (Count == 0 || period > Last) Last = period;
    if (period < First) First = period;
    ++Count;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Sorts and inventory linking
// ---------------------------------------------------------------------------

void SortDemandRows(StepContext* ctx) {
  Network* net = ctx->Net;
  StableSortRows(net->Pool, net->Demands, net->DemandCount, BySkuLocThenPeriod<DemandRecord>);
}

void SortDemandRowsBySkuLoc(StepContext* ctx) {
  Network* net = ctx->Net;
  StableSortRows(net->Pool, net->Demands, net->DemandCount, DemandBySkuLoc);
}

void SortInventoryRows(StepContext* ctx) {
  Network* net = ctx->Net;
  StableSortRows(net->Pool, net->Inventories, net->InventoryCount,
                 BySkuLocThenPeriod<InventoryRecord>);
}

Status LinkInventoryRows(StepContext* ctx) {
  Network* net = ctx->Net;
  Status result = frame::kOk;
  const char* previous = nullptr;
  int32_t previous_index = kNotFound;
  int32_t next_first = 0;  // both tables are sorted: the scan resumes here
  for (int32_t i = 0; i < net->InventoryCount; ++i) {
    InventoryRecord& row = net->Inventories[i];
    if (previous == nullptr || CompareNames(row.SkuLoc, previous) != 0) {
      previous_index = LookupSkuLoc(net, row.SkuLoc, next_first);
      if (previous_index >= 0) next_first = previous_index + 1;
      previous = row.SkuLoc;
    }
    if (previous_index < 0) {
      // "EXTERNAL" is no SKU-location of the network either.
      row.NodeIndex = kNotFound;
      const tov_msg_arg args[2] = {frame::TextArg("SKULOC"), frame::TextArg(row.SkuLoc)};
      frame::KeepLastFailure(
          result, ReportDataMessage(ctx, Context::Network,
                                    {"INVENTORYDATA", nullptr, nullptr, nullptr, frame::Missing()},
                                    1036, 2, args));
      continue;
    }
    row.NodeIndex = previous_index;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Demand
// ---------------------------------------------------------------------------

Status BuildDemandSeries(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  const int32_t bucket = BucketOf(ctx);
  const bool with_desc = ctx->DemandMap != nullptr && ctx->DemandMap->PeriodDesc != 0;
  if (with_desc && net->PeriodDescriptions == nullptr) {
    net->PeriodDescriptions = NewPeriodArray<double>(ctx, periods);
    if (net->PeriodDescriptions == nullptr) return OutOfMemory(ctx);
    FillMissing(net->PeriodDescriptions, periods);
  }
  const double missing = frame::Missing();
  // Bucket slots of the horizon: periods 0, F, 2F, ... below T.
  const int32_t slots = periods > 0 ? (periods - 1) / bucket + 1 : 0;
  // The rows are sorted by SKU-location: each node's rows stand together,
  // and its note is made once its last row was stored.
  for (int32_t i = 0; i < net->DemandCount;) {
    const int32_t node_index = net->Demands[i].NodeIndex;
    BeyondRows beyond;
    int32_t j = i;
    for (; j < net->DemandCount && net->Demands[j].NodeIndex == node_index; ++j) {
      const DemandRecord& row = net->Demands[j];
      if (!ValidNode(net, row.NodeIndex)) continue;
      NodeSeries& ser = net->Nodes[row.NodeIndex].Ser;
      if (ser.DemandSeries == nullptr) {
        ser.DemandSeries = NewPeriodArray<MomentPair>(ctx, periods);
        if (ser.DemandSeries == nullptr) return OutOfMemory(ctx);
        for (int32_t t = 0; t < periods; ++t) ser.DemandSeries[t] = {missing, missing};
      }
      const int64_t t = static_cast<int64_t>(bucket) * (static_cast<int64_t>(row.Period) - 1);
      if (t < 0) continue;
      if (t >= periods) {
        beyond.Add(row.Period);
        continue;
      }
      // A bucket of F periods spreads its demand evenly and is stored at its
      // first period; the forward fill below covers the rest of the bucket.
      ser.DemandSeries[t] = bucket == 1 ? MomentPair{row.Mean, row.Variance}
                                        : MomentPair{row.Mean / bucket, row.Variance / bucket};
      if (with_desc) net->PeriodDescriptions[t] = row.PeriodDesc;
    }
    if (ValidNode(net, node_index) && net->Nodes[node_index].Ser.DemandSeries != nullptr) {
      const MomentPair* s = net->Nodes[node_index].Ser.DemandSeries;
      GapText text;
      if (DescribeGaps(
              text, slots, bucket, [s](int32_t t) { return !frame::IsMissing(s[t].Mean); },
              beyond.Count, beyond.First, beyond.Last, true))
        ReportSeriesGaps(ctx, "DEMANDDATA", "demand", net->Nodes[node_index], text);
    }
    i = j > i ? j : i + 1;
  }
  for (int32_t n = 0; n < net->NodeCount; ++n) {
    MomentPair* s = net->Nodes[n].Ser.DemandSeries;
    if (s == nullptr) continue;
    const bool any = ForwardFill(
        periods, [s](int32_t t) { return frame::IsMissing(s[t].Mean); },
        [s](int32_t from, int32_t to) { s[to] = s[from]; });
    if (!any)
      for (int32_t t = 0; t < periods; ++t) s[t] = {0.0, 0.0};
  }
  return frame::kOk;
}

Status ComputeStationaryDemand(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  for (int32_t n = 0; n < net->NodeCount; ++n) {
    NodeRecord& node = net->Nodes[n];
    const MomentPair* s = node.Ser.DemandSeries;
    if (s == nullptr || periods == 0) {
      node.Ser.ExternalDemandMean = 0.0;
      node.Ser.ExternalDemandVar = 0.0;
      continue;
    }
    double m = 0.0, v = 0.0;
    for (int32_t t = 0; t < periods; ++t) {
      m += s[t].Mean;
      v += s[t].Variance;
    }
    m /= periods;
    v /= periods;
    const double d = node.In.DemandInterval;
    if (Intermittent(d, kSeriesIntermittency)) {
      // Demand of size m arrives in a period with probability 1/d.
      node.Ser.ExternalDemandMean = m / d;
      node.Ser.ExternalDemandVar = (v + m * m * (1.0 - 1.0 / d)) / d;
    } else {
      node.Ser.ExternalDemandMean = m;
      node.Ser.ExternalDemandVar = v;
    }
  }
  return frame::kOk;
}

Status ComputeStationaryDemandRows(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t bucket = BucketOf(ctx);
  for (int32_t i = 0; i < net->DemandCount; ++i) {
    const DemandRecord& row = net->Demands[i];
    if (!ValidNode(net, row.NodeIndex)) continue;
    NodeRecord& node = net->Nodes[row.NodeIndex];
    const double m = row.Mean, v = row.Variance, d = node.In.DemandInterval;
    if (bucket != 1) {
      node.Ser.ExternalDemandMean = m / bucket;
      node.Ser.ExternalDemandVar = v / bucket;
    } else if (Intermittent(d, kRowIntermittency)) {
      node.Ser.ExternalDemandMean = m / d;
      node.Ser.ExternalDemandVar = (m * m * (1.0 - 1.0 / d) + v) / d;
    } else {
      node.Ser.ExternalDemandMean = m;
      node.Ser.ExternalDemandVar = v;
    }
  }
  return frame::kOk;
}

// ---------------------------------------------------------------------------
// Inventory settings and order schedule
// ---------------------------------------------------------------------------

namespace {

// Creates whichever of the node's three inventory series is still missing.
Status EnsureInventorySeries(StepContext* ctx, NodeSeries& ser, int32_t periods) {
  if (ser.ReorderLevelSeries == nullptr) {
    ser.ReorderLevelSeries = NewPeriodArray<double>(ctx, periods);
    if (ser.ReorderLevelSeries == nullptr) return OutOfMemory(ctx);
    FillMissing(ser.ReorderLevelSeries, periods);
  }
  if (ser.OrderUpToSeries == nullptr) {
    ser.OrderUpToSeries = NewPeriodArray<double>(ctx, periods);
    if (ser.OrderUpToSeries == nullptr) return OutOfMemory(ctx);
    FillMissing(ser.OrderUpToSeries, periods);
  }
  if (ser.AmountSeries == nullptr) {
    ser.AmountSeries = NewPeriodArray<double>(ctx, periods);
    if (ser.AmountSeries == nullptr) return OutOfMemory(ctx);
  }
  return frame::kOk;
}

}  // namespace

Status BuildInventorySeries(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  for (int32_t i = 0; i < net->InventoryCount; ++i) {
    const InventoryRecord& row = net->Inventories[i];
    if (!ValidNode(net, row.NodeIndex)) continue;
    NodeSeries& ser = net->Nodes[row.NodeIndex].Ser;
    TOV_TRY(EnsureInventorySeries(ctx, ser, periods));
    const int64_t t = static_cast<int64_t>(row.Period) - 1;
    if (t < 0 || t >= periods) continue;
    ser.ReorderLevelSeries[t] = row.ReorderLevel;
    ser.OrderUpToSeries[t] = row.OrderUpToLevel;
    ser.AmountSeries[t] = row.Amount;
  }

  const unsigned need = RunModeOf(ctx).RequiredSeries;
  Status result = frame::kOk;
  for (int32_t n = 0; n < net->NodeCount; ++n) {
    const NodeRecord& node = net->Nodes[n];
    const bool lacks = ((need & kAmountSeries) != 0 && node.Ser.AmountSeries == nullptr) ||
                       ((need & kLevelSeries) != 0 && (node.Ser.ReorderLevelSeries == nullptr ||
                                                       node.Ser.OrderUpToSeries == nullptr));
    if (lacks)
      frame::KeepLastFailure(
          result, ReportDataMessage(
                      ctx, Context::SkuLocation,
                      {"INVENTORYDATA", node.In.SkuLoc, nullptr, nullptr, frame::Missing()}, 1028));
  }
  if (result != frame::kOk) return result;

  // Notes before the fill, from the rows of each SKU-location (sorted, so
  // they stand together): rows beyond the horizon in every run mode, and
  // periods without levels where the run mode plans with the given levels.
  const bool levels = (need & kLevelSeries) != 0;
  for (int32_t i = 0; i < net->InventoryCount;) {
    const int32_t node_index = net->Inventories[i].NodeIndex;
    BeyondRows beyond;
    int32_t j = i;
    for (; j < net->InventoryCount && net->Inventories[j].NodeIndex == node_index; ++j)
      if (static_cast<int64_t>(net->Inventories[j].Period) > periods)
        beyond.Add(net->Inventories[j].Period);
    i = j > i ? j : i + 1;
    if (!ValidNode(net, node_index)) continue;
    const double* rol = net->Nodes[node_index].Ser.ReorderLevelSeries;
    GapText text;
    const bool described =
        levels && rol != nullptr
            ? DescribeGaps(
                  text, periods, 1, [rol](int32_t t) { return !frame::IsMissing(rol[t]); },
                  beyond.Count, beyond.First, beyond.Last, false)
            : DescribeGaps(
                  text, 0, 1, [](int32_t) { return false; }, beyond.Count, beyond.First,
                  beyond.Last, false);
    if (described)
      ReportSeriesGaps(ctx, "INVENTORYDATA", levels ? "inventory level" : "inventory",
                       net->Nodes[node_index], text);
  }

  for (int32_t n = 0; n < net->NodeCount; ++n) {
    double* rol = net->Nodes[n].Ser.ReorderLevelSeries;
    double* oul = net->Nodes[n].Ser.OrderUpToSeries;
    if (rol == nullptr || oul == nullptr) continue;
    // A node without any reorder level keeps its series missing.
    ForwardFill(
        periods, [rol](int32_t t) { return frame::IsMissing(rol[t]); },
        [rol, oul](int32_t from, int32_t to) {
          rol[to] = rol[from];
          oul[to] = oul[from];
        });
  }
  return frame::kOk;
}

Status BuildOrderSchedule(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  for (int32_t n = 0; n < net->NodeCount; ++n) {
    NodeSeries& ser = net->Nodes[n].Ser;
    if (ser.OrderFlags == nullptr) {
      ser.OrderFlags = NewPeriodArray<int16_t>(ctx, periods);
      if (ser.OrderFlags == nullptr) return OutOfMemory(ctx);
    }
    if (ser.ReviewLength == nullptr) {
      ser.ReviewLength = NewPeriodArray<int32_t>(ctx, periods);
      if (ser.ReviewLength == nullptr) return OutOfMemory(ctx);
    }
    for (int32_t t = 0; t < periods; ++t) ser.OrderFlags[t] = 1;
  }

  const bool given_flags = ctx->InventoryInput.Handle != nullptr && ctx->InventoryMap != nullptr &&
                           ctx->InventoryMap->OrderFlag != 0;
  if (!given_flags) {
    for (int32_t n = 0; n < net->NodeCount; ++n) {
      NodeRecord& node = net->Nodes[n];
      if (node.In.PolicyCode != kPolicyBs) continue;
      int16_t* flags = node.Ser.OrderFlags;
      for (int32_t t = 0; t < periods; ++t) flags[t] = 0;
      // A review period below 1 would never advance; it counts as 1.
      const int64_t step = node.In.Pbr > 0 ? node.In.Pbr : 1;
      int64_t first = static_cast<int64_t>(node.In.NextReplenish) - 1;
      // A schedule that started before the horizon continues into it.
      if (first < 0) first += (-first + step - 1) / step * step;
      for (int64_t t = first; t < periods; t += step) flags[t] = 1;
    }
  } else {
    for (int32_t i = 0; i < net->InventoryCount; ++i) {
      const InventoryRecord& row = net->Inventories[i];
      if (!ValidNode(net, row.NodeIndex)) continue;
      const int64_t t = static_cast<int64_t>(row.Period) - 1;
      if (t < 0 || t >= periods) continue;
      net->Nodes[row.NodeIndex].Ser.OrderFlags[t] = row.OrderFlag != 0 ? 1 : 0;
    }
  }

  Status result = frame::kOk;
  for (int32_t n = 0; n < net->NodeCount; ++n) {
    const NodeRecord& node = net->Nodes[n];
    bool any = false;
    for (int32_t t = 0; t < periods && !any; ++t) any = node.Ser.OrderFlags[t] != 0;
    if (!any)
      frame::KeepLastFailure(
          result, ReportDataMessage(
                      ctx, Context::SkuLocation,
                      {"NODEDATA", node.In.SkuLoc, nullptr, nullptr, frame::Missing()}, 1034));
  }
  return result;
}

void ComputeReviewLengths(StepContext* ctx, NodeRecord* node) {
  const int16_t* flags = node->Ser.OrderFlags;
  int32_t* review = node->Ser.ReviewLength;
  if (flags == nullptr || review == nullptr) return;
  const int32_t periods = HorizonOf(ctx);
  const int32_t last_cover = node->In.PolicyCode == kPolicySs ? 1 : node->In.Pbr;

  int32_t first_order = -1;
  for (int32_t i = 0; i < periods; ++i) {
    if (flags[i] != 1) {
      review[i] = -1;
      continue;
    }
    if (first_order < 0) first_order = i;
    int32_t j = i + 1;
    while (j < periods && flags[j] == 0) ++j;
    review[i] = j < periods ? j - i : (periods - i > last_cover ? periods - i : last_cover);
  }
  if (first_order < 0) {
    // No order period at all (the order schedule reports such nodes): every
    // period covers the rest of the horizon rather than counting below 0.
    for (int32_t i = 0; i < periods; ++i) review[i] = periods - i;
    return;
  }
  for (int32_t i = first_order - 1, k = 1; i >= 0; --i, ++k) review[i] = k;
  for (int32_t i = first_order + 1; i < periods; ++i)
    if (review[i] == -1) review[i] = review[i - 1] - 1;

  if (node->In.PolicyCode == kPolicySs) {
    double sum = 0.0;
    int32_t count = 0;
    for (int32_t i = 0; i < periods; ++i)
      if (flags[i] == 1) {
        sum += review[i];
        ++count;
      }
    const double average = count > 0 ? sum / count : 0.0;
    // Over a horizon beyond kLongestSpan the average can pass the longest
    // review a row may give; the review stops there, as it does for one
    // given.
    if (count > 0 && average >= node->In.Pbr + 0.5)
      node->In.Pbr = static_cast<int32_t>(std::min(std::round(average), double{kLongestSpan}));
  }
}

Status ComputeAllReviewLengths(StepContext* ctx) {
  Network* net = ctx->Net;
  for (int32_t n = 0; n < net->NodeCount; ++n) ComputeReviewLengths(ctx, &net->Nodes[n]);
  return frame::kOk;
}

Status AllocateWorkingArrays(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  for (int32_t n = 0; n < net->NodeCount; ++n) {
    const Status s = EnsureInventorySeries(ctx, net->Nodes[n].Ser, periods);
    // Without its working arrays, run mode 4 cannot go on with any network.
    if (s != frame::kOk)
      return RunModeOf(ctx).AllocationFailureEndsLoop ? frame::kEndNetworkLoop : s;
  }
  return frame::kOk;
}

// ---------------------------------------------------------------------------
// Echelons and replications
// ---------------------------------------------------------------------------

Status AssignEchelons(StepContext* ctx) {
  Network* net = ctx->Net;
  bool any_inactive = false;
  for (int32_t g = 0; g < net->MaxEchelon; ++g) {
    const EchelonGroup& group = net->Groups[g];
    for (int32_t k = 0; k < group.Count; ++k) {
      NodeRecord& node = net->Nodes[group.Nodes[k]];
      // Groups run from the demand upwards, so every successor is final.
      int32_t level = 1;
      for (int32_t s = 0; s < node.In.SuccessorCount; ++s) {
        const int32_t above = net->Nodes[node.In.Successors[s]].In.Echelon + 1;
        if (above > level) level = above;
      }
      if (level == 1 && !(node.Ser.ExternalDemandMean >= kNoDemand)) {
        level = 0;
        any_inactive = true;
      }
      node.In.Echelon = level;
    }
  }
  if (!any_inactive) return frame::kOk;

  int32_t highest = 0;
  for (int32_t n = 0; n < net->NodeCount; ++n)
    if (net->Nodes[n].In.Echelon > highest) highest = net->Nodes[n].In.Echelon;
  net->Groups = nullptr;
  net->MaxEchelon = highest;
  if (highest > 0) return GroupEchelons(ctx);
  net->NoDemand = 1;
  return ReportDataMessage(ctx, Context::Network,
                           {"DEMANDDATA", nullptr, nullptr, nullptr, frame::Missing()}, 1027);
}

Status ComputeReplications(StepContext* ctx) {
  const Network* net = ctx->Net;
  int64_t replications = ctx->Replications;
  if (replications <= 0) {
    const double c = ctx->DispersionRatio;
    const double wanted = std::floor(5000.0 * c * c);
    // A huge or missing ratio must not overflow the count.
    replications = !(wanted <= static_cast<double>(kSampleLimit)) ? kSampleLimit
                   : wanted > 200.0                               ? static_cast<int64_t>(wanted)
                                                                  : 200;
  }
  const int64_t nodes = net->NodeCount > 0 ? net->NodeCount : 1;
  const int64_t periods = HorizonOf(ctx) > 0 ? HorizonOf(ctx) : 1;
  // Compared by division: the product itself may overflow 64 bits.
  if (replications > kSampleLimit / nodes / periods) {
    int64_t reduced = kSampleLimit / periods / nodes;
    if (reduced < 1) reduced = 1;
    replications = reduced;
    const tov_msg_arg args[3] = {frame::TextArg(net->Id != nullptr ? net->Id : "", net->IdLength),
                                 frame::IntArg(kSampleLimit), frame::IntArg(replications)};
    LogNote(312, 3, args);
  }
  ctx->ReplicationsInUse = static_cast<int32_t>(replications);
  return frame::kOk;
}

namespace {

// The memory budget the host gives (setting MEMSIZE, decimal bytes); 0
// when there is none or it does not read as a number.
double MemoryBudget() {
  int64_t length = 0;
  const char* text = frame::ReadSetting("MEMSIZE", &length);
  if (text == nullptr || length <= 0) return 0.0;
  double v = 0.0;
  for (int64_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0.0;
    v = v * 10.0 + (text[i] - '0');
  }
  return v;
}

// What the run mode draws and simulates beyond the demand samples, as its
// step list (pipeline.cpp) decides it once the method is chosen.
struct SimulationParts {
  bool ServingOrder;     // SampleProcessingOrder runs
  bool SimulatedPolicy;  // the simulated policy runs
};

// A byte count as a whole number for a message, within 64 bits.
int64_t WholeBytes(double bytes) {
  return bytes < 9.2e18 ? static_cast<int64_t>(std::ceil(bytes)) : INT64_MAX;
}

SimulationParts PartsOf(const StepContext* ctx) {
  const Network* net = ctx->Net;
  const bool several = net->MaxEchelon > 1;
  const bool closed = net->Algorithm == kClosedForm;
  switch (ctx->Mode) {
    case kOptPolicy:
      return {net->Algorithm == kNetworkWide, !closed};
    case kPolicyOrder:
      return {net->Algorithm == kNetworkWide || (closed && several), !closed};
    case kPolicyOrderKpi:
      return {several, !closed};
    case kOptimization:
      return {several, true};
    default:
      return {several, false};
  }
}

}  // namespace

double SimulationBytes(const StepContext* ctx) {
  const Network* net = ctx->Net;
  const SimulationParts parts = PartsOf(ctx);
  const double reps = ctx->ReplicationsInUse > 0 ? ctx->ReplicationsInUse : 0;
  const double periods = HorizonOf(ctx) > 0 ? HorizonOf(ctx) : 0;
  double per_sample = 0.0, per_replication = 0.0, per_period = 0.0;
  for (int32_t n = 0; n < net->NodeCount; ++n) {
    const NodeRecord& node = net->Nodes[n];
    if (node.In.Echelon == 0) continue;
    if (node.Ser.DemandSeries != nullptr) per_sample += 8.0;
    if (parts.SimulatedPolicy) per_sample += 16.0;
    per_replication += 8.0;
    per_period += kPeriodBytes + (parts.ServingOrder ? kServingBytes : 0.0);
  }
  return reps * periods * per_sample + reps * per_replication + periods * per_period;
}

Status CheckSimulationMemory(StepContext* ctx) {
  const double budget = MemoryBudget();
  if (!(budget > 0.0)) return frame::kOk;
  const double bytes = SimulationBytes(ctx);
  if (bytes <= budget) return frame::kOk;
  const Network* net = ctx->Net;
  const tov_msg_arg args[6] = {frame::TextArg(net->Id != nullptr ? net->Id : "", net->IdLength),
                               frame::IntArg(ctx->ReplicationsInUse),
                               frame::IntArg(net->NodeCount),
                               frame::IntArg(HorizonOf(ctx)),
                               frame::IntArg(WholeBytes(bytes)),
                               frame::IntArg(WholeBytes(budget))};
  ReportOutOfMemory(ctx, 1042, 6, args);
  return frame::kOutOfMemory;
}

}  // namespace tov::velt
