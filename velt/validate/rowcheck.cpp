// Row checks of the four input data sets.
//
// One engine runs every row check. What it runs is data: each variable's
// check is written once as a CheckDef (the rules in their order, the
// message context, when it runs), and each data set has a few forms, the
// ordered lists of checks that a group of run modes applies, together with
// what a passing row stores. A run mode picks its form through the
// per-data-set tables at the end of this file.
//
// Rule pattern of a numeric check: rules apply in order; the first rule that
// fires records its message and ends the check as failed; a default rule
// replaces a missing value and ends the check as passed. Every check of the
// form runs, so one row can give several messages, except the checks gated
// on every earlier check having passed (lead-time range, order-size limits,
// self arc, level order).
//
// Whole numbers that the model keeps in 32-bit fields (lead times, PBR,
// NEXTREPLENISH, BATCHSIZE, PERIOD) are rejected with message 1010 and the
// bound 2147483647 when they are larger, so no conversion can overflow.
// Review periods and lead times (PBR, LEADTIME, LEADTIMEMIN, LEADTIMEMAX)
// within that range but longer than kLongestSpan are rejected with message
// 1041: the service measures loop over the review periods and the
// simulated policy sizes its receipt plan and pipeline by the lead time and
// review, so an unbounded span would take unbounded time and memory.
// Quantities of units (demand MEAN, ORDERMIN, AMOUNT, REORDERLEVEL,
// ORDERUPTOLEVEL) larger than kLargestQuantity and a demand VARIANCE larger
// than kLargestVariance are rejected with message 1043: the variances of
// orders, pipelines and stock are sums of squares of such quantities and
// would overflow near the huge-value guard.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "velt/input/messages.h"
#include "velt/input/network.h"
#include "velt/model.h"
#include "velt/run_modes.h"
#include "velt/validate/validate.h"
#include "velt/validate/validate_int.h"

namespace tov::velt {

namespace {

using namespace validate;

// ---------------------------------------------------------------------------
// Rules and check descriptors
// ---------------------------------------------------------------------------

enum class RuleKind : uint8_t {
  kEnd,             // end of the rule list
  kMissing,         // missing: 1024 (name)
  kMissingIs,       // missing: replaced by Arg, passes
  kMissingIsGuard,  // missing: replaced by the huge-value guard, passes
  kMissingFrom,     // missing: replaced by the check's DefaultFrom field, passes
  kLowerBound,      // value < Arg: 1023 (name, value, Arg)
  kPositive,        // value <= 0: 1030 (name, value)
  kIntegral,        // a fractional part: 1031 (name)
  kGuard,           // value > guard: 1009 (name, value)
  kFits32,          // value > 2147483647: 1010 (name, value, 2147483647)
  kHorizon,         // value > HORIZON=: 1010 (name, value, T)
  kSpan,            // value > kLongestSpan: 1041 (name, value, kLongestSpan)
  kLargest,         // value > Arg: 1043 (name, value, Arg)
  kZeroOrOne,       // truncated value neither 0 nor 1: 1016 (name, value)
};

struct Rule {
  RuleKind Kind;
  double Arg;
};

inline constexpr int kMaxRules = 7;

// Where the messages of a check point.
enum class Where : uint8_t {
  kNetwork,
  kSkuLoc,
  kPeriod,
  kPeriodOrSkuLoc,  // period context when the data set's PERIOD variable is present
  kArc,
};

enum class Gate : uint8_t {
  kAlways,
  kEarlierPassed,  // runs only when every earlier check of the row passed
};

template <class Row, class Map>
struct RowState;

template <class Row, class Map>
struct CheckDef {
  const char* Name = nullptr;  // the variable name the messages show
  Where Context = Where::kNetwork;
  Gate When = Gate::kAlways;
  int32_t Map::*Variable = nullptr;    // runs only when this variable is present; null: always
  int32_t Map::*Also = nullptr;        // a second variable that must be present too
  double Row::*Value = nullptr;        // numeric check: the value tested
  double Row::*DefaultFrom = nullptr;  // kMissingFrom: the field that replaces a missing value
  Rule Rules[kMaxRules] = {};          // numeric rules, ended by kEnd
  char* Row::*Text = nullptr;          // name check: the name, normalised in place
  bool RejectExternal = false;         // name check: "EXTERNAL" is not allowed
  Status (*Special)(RowState<Row, Map>&, const CheckDef&) = nullptr;  // composite check
};

// What a passing node row stores beyond the fields every run mode stores.
enum StoreBits : uint32_t {
  kStoreHoldingCost = 1u << 0,
  kStoreFixedCost = 1u << 1,
  kStoreService = 1u << 2,        // ServiceLevel and the ServiceType text
  kStorePolicy = 1u << 3,         // PolicyType text and code
  kStoreOrderSettings = 1u << 4,  // NextReplenish, BatchSize, OrderMin, OrderMax
  kNormalisePolicy = 1u << 5,     // SS without fixed cost and PBR 1 becomes BS
  kStorePeriod = 1u << 6,         // demand rows: Period
  kStoreLevels = 1u << 7,         // inventory rows: ReorderLevel and OrderUpToLevel
};

template <class Row, class Map>
struct Form {
  const CheckDef<Row, Map>* const* Checks;
  int32_t Count;
  uint32_t Store;
};

// A form of the checks listed in a table, in the table's order.
template <class Row, class Map, std::size_t N>
constexpr Form<Row, Map> FormOf(const CheckDef<Row, Map>* const (&checks)[N], uint32_t store) {
  return {checks, static_cast<int32_t>(N), store};
}

// The state of one row's check.
template <class Row, class Map>
struct RowState {
  StepContext* Ctx;
  Row* R;
  const Map* M;
  const char* Dataset;
  bool Failed;
  // Node rows: the normalised policy.
  const char* PolicyText;
  int16_t PolicyCode;
};

// ---------------------------------------------------------------------------
// Message keys
// ---------------------------------------------------------------------------

MessageKeys KeysOf(const char* dataset, const NodeRow* r) {
  return {dataset, r->SkuLoc, nullptr, nullptr, frame::Missing()};
}
MessageKeys KeysOf(const char* dataset, const ArcRow* r) {
  return {dataset, nullptr, r->Predecessor, r->Successor, frame::Missing()};
}
MessageKeys KeysOf(const char* dataset, const DemandRow* r) {
  return {dataset, r->SkuLoc, nullptr, nullptr, r->Period};
}
MessageKeys KeysOf(const char* dataset, const InventoryRow* r) {
  return {dataset, r->SkuLoc, nullptr, nullptr, r->Period};
}

bool PeriodPresent(const StepContext*, const NodeRow*) {
  return false;
}
bool PeriodPresent(const StepContext*, const ArcRow*) {
  return false;
}
bool PeriodPresent(const StepContext* ctx, const DemandRow*) {
  return Present(ctx->DemandMap->Period);
}
bool PeriodPresent(const StepContext* ctx, const InventoryRow*) {
  return Present(ctx->InventoryMap->Period);
}

template <class Row, class Map>
Status Report(RowState<Row, Map>& st, Where where, int number, int argc, const tov_msg_arg* args) {
  Context c = Context::Network;
  switch (where) {
    case Where::kNetwork:
      c = Context::Network;
      break;
    case Where::kSkuLoc:
      c = Context::SkuLocation;
      break;
    case Where::kPeriod:
      c = Context::Period;
      break;
    case Where::kPeriodOrSkuLoc:
      c = PeriodPresent(st.Ctx, st.R) ? Context::Period : Context::SkuLocation;
      break;
    case Where::kArc:
      c = Context::Arc;
      break;
  }
  return ReportDataMessage(st.Ctx, c, KeysOf(st.Dataset, st.R), number, argc, args);
}

// ---------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------

// Trims a name in place and upper-cases it with the host's translation.
int32_t NormaliseName(char* text) {
  if (text == nullptr) return 0;
  const int32_t n = TrimText(text);
  if (n > 0) UpperCaseText(text, n);
  return n;
}

bool IsExternal(const char* text, int32_t length) {
  return length == 8 && std::memcmp(text, "EXTERNAL", 8) == 0;
}

template <class Row, class Map>
Status CheckName(RowState<Row, Map>& st, const CheckDef<Row, Map>& def) {
  char* text = st.R->*def.Text;
  const int32_t n = NormaliseName(text);
  const tov_msg_arg name = Text(def.Name);
  if (n == 0) return Report(st, def.Context, 1024, 1, &name);
  if (def.RejectExternal && IsExternal(text, n)) return Report(st, def.Context, 1008, 1, &name);
  return frame::kOk;
}

// Index of a row's field: its byte offset over 8 (every field of a row
// record is a pointer or a double).
template <class Row>
int FieldIndex(const Row* r, const double* field) {
  return static_cast<int>(
      (reinterpret_cast<const char*>(field) - reinterpret_cast<const char*>(r)) / 8);
}

template <class Row, class Map>
Status CheckNumber(RowState<Row, Map>& st, const CheckDef<Row, Map>& def) {
  double& v = st.R->*def.Value;
  // Text that is no number has its own message (ReportUnreadable); the
  // rules have no value to test.
  if (((st.R->Unreadable >> FieldIndex(st.R, &v)) & 1u) != 0) return frame::kDataError;
  const tov_msg_arg name = Text(def.Name);
  for (const Rule& rule : def.Rules) {
    switch (rule.Kind) {
      case RuleKind::kEnd:
        return frame::kOk;
      case RuleKind::kMissing:
        if (frame::IsMissing(v)) return Report(st, def.Context, 1024, 1, &name);
        break;
      case RuleKind::kMissingIs:
        if (frame::IsMissing(v)) {
          v = rule.Arg;
          return frame::kOk;
        }
        break;
      case RuleKind::kMissingIsGuard:
        if (frame::IsMissing(v)) {
          v = HugeGuard(st.Ctx);
          return frame::kOk;
        }
        break;
      case RuleKind::kMissingFrom:
        if (frame::IsMissing(v)) {
          v = st.R->*def.DefaultFrom;
          return frame::kOk;
        }
        break;
      case RuleKind::kLowerBound:
        if (v < rule.Arg) {
          const tov_msg_arg a[3] = {name, Number(v), Number(rule.Arg)};
          return Report(st, def.Context, 1023, 3, a);
        }
        break;
      case RuleKind::kPositive:
        if (!(v > 0)) {
          const tov_msg_arg a[2] = {name, Number(v)};
          return Report(st, def.Context, 1030, 2, a);
        }
        break;
      case RuleKind::kIntegral:
        // Truncation and rounding up agree exactly when there is no fractional
        // part; unlike a comparison of the two, this also rejects fractions in
        // (-1, 0), which would otherwise pass as 0.
        if (v != std::trunc(v)) return Report(st, def.Context, 1031, 1, &name);
        break;
      case RuleKind::kGuard:
        if (v > HugeGuard(st.Ctx)) {
          const tov_msg_arg a[2] = {name, Number(v)};
          return Report(st, def.Context, 1009, 2, a);
        }
        break;
      case RuleKind::kFits32:
        if (v > kInt32Max) {
          const tov_msg_arg a[3] = {name, Number(v), Number(kInt32Max)};
          return Report(st, def.Context, 1010, 3, a);
        }
        break;
      case RuleKind::kHorizon:
        if (v > static_cast<double>(st.Ctx->Horizon)) {
          const tov_msg_arg a[3] = {name, Number(v), Number(st.Ctx->Horizon)};
          return Report(st, def.Context, 1010, 3, a);
        }
        break;
      case RuleKind::kSpan:
        if (v > static_cast<double>(kLongestSpan)) {
          const tov_msg_arg a[3] = {name, Number(v), frame::IntArg(kLongestSpan)};
          return Report(st, def.Context, 1041, 3, a);
        }
        break;
      case RuleKind::kLargest:
        if (v > rule.Arg) {
          const tov_msg_arg a[3] = {name, Number(v), Number(rule.Arg)};
          return Report(st, def.Context, 1043, 3, a);
        }
        break;
      case RuleKind::kZeroOrOne: {
        const double t = std::trunc(v);
        if (t != 0 && t != 1) {
          const tov_msg_arg a[2] = {name, Number(v)};
          return Report(st, def.Context, 1016, 2, a);
        }
        break;
      }
    }
  }
  return frame::kOk;
}

// Message 1039 for every value of the row whose text did not read as a
// number (a numeric role bound to a character variable), in the context
// where the row's other value messages go.
template <class Row, class Map>
void ReportUnreadable(RowState<Row, Map>& st, int which, Where where) {
  for (int field = 0; field < 32; ++field) {
    UnreadableValue u;
    if (!DescribeUnreadable(st.Ctx, which, st.R, field, &u)) continue;
    const tov_msg_arg a[3] = {Text(u.Name), Text(u.Text), Text(u.Place)};
    Report(st, where, 1039, 3, a);
  }
}

// Runs the checks of a form in order and returns 0 or 1008. A row with a
// value that is no number fails whatever its other values, so the checks
// that need every earlier check passed do not run.
template <class Row, class Map>
Status RunForm(RowState<Row, Map>& st, const Form<Row, Map>& form) {
  st.Failed = st.R->Unreadable != 0;
  for (int32_t i = 0; i < form.Count; ++i) {
    const CheckDef<Row, Map>& def = *form.Checks[i];
    if (def.Variable != nullptr && !Present(st.M->*def.Variable)) continue;
    if (def.Also != nullptr && !Present(st.M->*def.Also)) continue;
    if (def.When == Gate::kEarlierPassed && st.Failed) continue;
    Status s = frame::kOk;
    if (def.Special != nullptr) {
      s = def.Special(st, def);
    } else if (def.Text != nullptr) {
      s = CheckName(st, def);
    } else {
      s = CheckNumber(st, def);
    }
    if (s != frame::kOk) st.Failed = true;
  }
  return st.Failed ? frame::kDataError : frame::kOk;
}

// ---------------------------------------------------------------------------
// Storing a passing row
// ---------------------------------------------------------------------------

// Copies text into a table buffer of capacity bytes (NUL included), the
// width the network's tables were allocated with; what does not fit is cut.
void CopyText(char* dst, const char* src, int32_t capacity) {
  if (dst == nullptr || capacity <= 0) return;
  if (src == nullptr) src = "";
  const std::size_t n = strnlen(src, static_cast<std::size_t>(capacity - 1));
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Whether the table has a slot for the next row; a driver that checked more
// rows than it allocated must not make a check write past the table.
bool HasSlot(const void* table, int32_t fill, int32_t count) {
  return table != nullptr && fill >= 0 && fill < count;
}

void StoreNode(RowState<NodeRow, NodeVarMap>& st, uint32_t store) {
  Network* net = st.Ctx->Net;
  if (!HasSlot(net->Nodes, net->NodeFill, net->NodeCount)) return;
  const NodeRow* r = st.R;
  const NodeVarMap* m = st.M;
  NodeInput& in = net->Nodes[net->NodeFill].In;
  CopyText(in.SkuLoc, r->SkuLoc, net->NodeNameWidth);
  if (r->Description != nullptr) CopyText(in.Description, r->Description, net->DescriptionWidth);
  in.LeadTime = num::TruncateInt32(r->LeadTime);
  in.LeadTimeMin = Present(m->LeadTimeMin) ? num::TruncateInt32(r->LeadTimeMin) : in.LeadTime;
  in.LeadTimeMax = Present(m->LeadTimeMax) ? num::TruncateInt32(r->LeadTimeMax) : in.LeadTime;
  in.Pbr = num::TruncateInt32(r->Pbr);
  in.DemandInterval = r->DemandInterval;
  if (store & kStoreHoldingCost) in.HoldingCost = r->HoldingCost;
  if (store & kStoreFixedCost) in.FixedCost = r->FixedCost;
  if (store & kStoreService) {
    in.ServiceLevel = r->ServiceLevel;
    CopyText(in.ServiceType, r->ServiceType, net->ServiceTypeWidth);
  }
  if (store & kStorePolicy) {
    CopyText(in.PolicyType, st.PolicyText, net->PolicyTypeWidth);
    in.PolicyCode = st.PolicyCode;
  }
  if (store & kStoreOrderSettings) {
    in.NextReplenish = num::TruncateInt32(r->NextReplenish);
    in.BatchSize = num::TruncateInt32(r->BatchSize);
    in.OrderMin = r->OrderMin;
    in.OrderMax = r->OrderMax;
  }
  // A reorder-point policy without fixed cost, reviewed every period, orders
  // exactly like a base-stock policy.
  if ((store & kNormalisePolicy) && !(in.FixedCost > kLevelEps) && in.PolicyCode == kPolicySs &&
      in.Pbr == 1) {
    in.PolicyCode = kPolicyBs;
  }
}

void StoreArc(RowState<ArcRow, ArcVarMap>& st, uint32_t) {
  Network* net = st.Ctx->Net;
  if (!HasSlot(net->Arcs, net->ArcFill, net->ArcCount)) return;
  ArcRecord& a = net->Arcs[net->ArcFill];
  CopyText(a.Predecessor, st.R->Predecessor, net->PredecessorWidth);
  CopyText(a.Successor, st.R->Successor, net->SuccessorWidth);
  a.Quantity = st.R->Quantity;
  a.PipelineCost = st.R->PipelineCost;
}

void StoreDemand(RowState<DemandRow, DemandVarMap>& st, uint32_t store) {
  Network* net = st.Ctx->Net;
  if (!HasSlot(net->Demands, net->DemandFill, net->DemandCount)) return;
  DemandRecord& d = net->Demands[net->DemandFill];
  CopyText(d.SkuLoc, st.R->SkuLoc, net->DemandNameWidth);
  if (store & kStorePeriod) d.Period = num::TruncateInt32(st.R->Period);
  if (Present(st.M->PeriodDesc)) d.PeriodDesc = st.R->PeriodDesc;
  d.Mean = st.R->Mean;
  d.Variance = st.R->Variance;
}

void StoreInventory(RowState<InventoryRow, InventoryVarMap>& st, uint32_t store) {
  Network* net = st.Ctx->Net;
  if (!HasSlot(net->Inventories, net->InventoryFill, net->InventoryCount)) return;
  InventoryRecord& v = net->Inventories[net->InventoryFill];
  CopyText(v.SkuLoc, st.R->SkuLoc, net->InventoryNameWidth);
  v.Period = num::TruncateInt32(st.R->Period);
  v.OrderFlag = num::TruncateInt16(st.R->OrderFlag);
  if (Present(st.M->Amount)) v.Amount = st.R->Amount;
  if (store & kStoreLevels) {
    v.ReorderLevel = st.R->ReorderLevel;
    v.OrderUpToLevel = st.R->OrderUpToLevel;
  }
}

// ---------------------------------------------------------------------------
// Composite checks
// ---------------------------------------------------------------------------

using NodeState = RowState<NodeRow, NodeVarMap>;
using NodeDef = CheckDef<NodeRow, NodeVarMap>;
using ArcState = RowState<ArcRow, ArcVarMap>;
using ArcDef = CheckDef<ArcRow, ArcVarMap>;
using DemandState = RowState<DemandRow, DemandVarMap>;
using DemandDef = CheckDef<DemandRow, DemandVarMap>;
using InventoryState = RowState<InventoryRow, InventoryVarMap>;
using InventoryDef = CheckDef<InventoryRow, InventoryVarMap>;

// Absent minimum and maximum lead times take the lead time; then the
// minimum, the lead time and the maximum must be in order. The checks
// before this one have put all three into the 32-bit range.
Status CheckLeadTimeRange(NodeState& st, const NodeDef& def) {
  NodeRow* r = st.R;
  if (!Present(st.M->LeadTimeMin)) r->LeadTimeMin = r->LeadTime;
  if (!Present(st.M->LeadTimeMax)) r->LeadTimeMax = r->LeadTime;
  const int32_t lo = num::TruncateInt32(r->LeadTimeMin);
  const int32_t lt = num::TruncateInt32(r->LeadTime);
  const int32_t hi = num::TruncateInt32(r->LeadTimeMax);
  if (lo > lt || lt > hi) {
    const tov_msg_arg a[3] = {Number(r->LeadTimeMin), Number(r->LeadTime), Number(r->LeadTimeMax)};
    return Report(st, def.Context, 1014, 3, a);
  }
  return frame::kOk;
}

Status CheckPolicyType(NodeState& st, const NodeDef& def) {
  char* text = st.R->PolicyType;
  const int32_t n = NormaliseName(text);
  if (n == 0) {
    st.PolicyText = "BS";
    st.PolicyCode = kPolicyBs;
  } else if (n == 2 && std::memcmp(text, "BS", 2) == 0) {
    st.PolicyText = text;
    st.PolicyCode = kPolicyBs;
  } else if (n == 2 && std::memcmp(text, "SS", 2) == 0) {
    st.PolicyText = text;
    st.PolicyCode = kPolicySs;
  } else {
    const tov_msg_arg a = Text(text);
    return Report(st, def.Context, 1018, 1, &a);
  }
  return frame::kOk;
}

// ORDERMIN must not exceed ORDERMAX; with a batch size above 1 both move
// inward to the nearest multiples of it, of which there must be one.
Status CheckOrderSize(NodeState& st, const NodeDef& def) {
  NodeRow* r = st.R;
  const double a = r->OrderMin;
  const double b = r->OrderMax;
  const double q = r->BatchSize;
  if (a > b) {
    const tov_msg_arg args[2] = {Number(a), Number(b)};
    return Report(st, def.Context, 1032, 2, args);
  }
  if (frame::IsMissing(q) || !(q > 1)) return frame::kOk;
  const double lo = q * std::ceil(a / q);
  const double hi = q * std::floor(b / q);
  if (!(hi + kLevelEps > lo)) {
    const tov_msg_arg args[3] = {Number(a), Number(q), Number(b)};
    return Report(st, def.Context, 1033, 3, args);
  }
  r->OrderMin = lo;
  r->OrderMax = hi;
  return frame::kOk;
}

// PREDICTKPI keeps the order limits as given (its simulation rounds each
// order itself) but cannot work with a minimum above the maximum.
Status CheckOrderLimitsInOrder(NodeState& st, const NodeDef& def) {
  const double a = st.R->OrderMin;
  const double b = st.R->OrderMax;
  if (a > b) {
    const tov_msg_arg args[2] = {Number(a), Number(b)};
    return Report(st, def.Context, 1032, 2, args);
  }
  return frame::kOk;
}

Status CheckSelfArc(ArcState& st, const ArcDef& def) {
  if (SameText(st.R->Predecessor, st.R->Successor)) {
    const tov_msg_arg a[2] = {Text(st.R->Predecessor), Text(st.R->Successor)};
    return Report(st, def.Context, 1035, 2, a);
  }
  return frame::kOk;
}

// Given levels: both or neither, the reorder level not above the
// order-up-to level, and, as for every unbounded input, neither beyond the
// huge-value guard in size (the simulation subtracts and adds them).
Status CheckLevelOrder(InventoryState& st, const InventoryDef& def) {
  const double s = st.R->ReorderLevel;
  const double big_s = st.R->OrderUpToLevel;
  const bool s_missing = frame::IsMissing(s);
  const bool big_s_missing = frame::IsMissing(big_s);
  if (s_missing && big_s_missing) return frame::kOk;
  const double guard = HugeGuard(st.Ctx);
  if (!s_missing && std::fabs(s) > guard) {
    const tov_msg_arg a[2] = {Text("REORDERLEVEL"), Number(s)};
    return Report(st, def.Context, 1009, 2, a);
  }
  if (!big_s_missing && std::fabs(big_s) > guard) {
    const tov_msg_arg a[2] = {Text("ORDERUPTOLEVEL"), Number(big_s)};
    return Report(st, def.Context, 1009, 2, a);
  }
  // Within the guard, levels are quantities of units like the amounts.
  if (!s_missing && std::fabs(s) > kLargestQuantity) {
    const tov_msg_arg a[3] = {Text("REORDERLEVEL"), Number(s), Number(kLargestQuantity)};
    return Report(st, def.Context, 1043, 3, a);
  }
  if (!big_s_missing && std::fabs(big_s) > kLargestQuantity) {
    const tov_msg_arg a[3] = {Text("ORDERUPTOLEVEL"), Number(big_s), Number(kLargestQuantity)};
    return Report(st, def.Context, 1043, 3, a);
  }
  if (!s_missing && !big_s_missing && !(s > big_s)) return frame::kOk;
  const tov_msg_arg a[2] = {Number(s), Number(big_s)};
  return Report(st, def.Context, 1019, 2, a);
}

// ---------------------------------------------------------------------------
// The rules tables
// ---------------------------------------------------------------------------

constexpr Rule kEndRule{RuleKind::kEnd, 0};
constexpr Rule Missing() {
  return {RuleKind::kMissing, 0};
}
constexpr Rule MissingIs(double x) {
  return {RuleKind::kMissingIs, x};
}
constexpr Rule MissingIsGuard() {
  return {RuleKind::kMissingIsGuard, 0};
}
constexpr Rule MissingFrom() {
  return {RuleKind::kMissingFrom, 0};
}
constexpr Rule LowerBound(double b) {
  return {RuleKind::kLowerBound, b};
}
constexpr Rule Positive() {
  return {RuleKind::kPositive, 0};
}
constexpr Rule Integral() {
  return {RuleKind::kIntegral, 0};
}
constexpr Rule AboveGuard() {
  return {RuleKind::kGuard, 0};
}
constexpr Rule Fits32() {
  return {RuleKind::kFits32, 0};
}
constexpr Rule AboveHorizon() {
  return {RuleKind::kHorizon, 0};
}
constexpr Rule LongerThanSpan() {
  return {RuleKind::kSpan, 0};
}
constexpr Rule ZeroOrOne() {
  return {RuleKind::kZeroOrOne, 0};
}
constexpr Rule AboveLargest(double limit) {
  return {RuleKind::kLargest, limit};
}
constexpr Rule AboveLargestQuantity() {
  return AboveLargest(kLargestQuantity);
}

// NODEDATA.
constexpr NodeDef kNodeSkuLoc{
    .Name = "SKULOC", .Context = Where::kNetwork, .Text = &NodeRow::SkuLoc, .RejectExternal = true};
constexpr NodeDef kLeadTime{.Name = "LEADTIME",
                            .Context = Where::kSkuLoc,
                            .Value = &NodeRow::LeadTime,
                            .Rules = {Missing(), LowerBound(0), Integral(), AboveGuard(), Fits32(),
                                      LongerThanSpan(), kEndRule}};
constexpr NodeDef kLeadTimeMin{.Name = "LEADTIMEMIN",
                               .Context = Where::kSkuLoc,
                               .Variable = &NodeVarMap::LeadTimeMin,
                               .Value = &NodeRow::LeadTimeMin,
                               .DefaultFrom = &NodeRow::LeadTime,
                               .Rules = {MissingFrom(), LowerBound(0), Integral(), AboveGuard(),
                                         Fits32(), LongerThanSpan(), kEndRule}};
constexpr NodeDef kLeadTimeMax{.Name = "LEADTIMEMAX",
                               .Context = Where::kSkuLoc,
                               .Variable = &NodeVarMap::LeadTimeMax,
                               .Value = &NodeRow::LeadTimeMax,
                               .DefaultFrom = &NodeRow::LeadTime,
                               .Rules = {MissingFrom(), LowerBound(0), Integral(), AboveGuard(),
                                         Fits32(), LongerThanSpan(), kEndRule}};
constexpr NodeDef kLeadTimeRange{.Name = "lead-time range",
                                 .Context = Where::kSkuLoc,
                                 .When = Gate::kEarlierPassed,
                                 .Special = &CheckLeadTimeRange};
constexpr NodeDef kHoldingCost{.Name = "HOLDINGCOST",
                               .Context = Where::kSkuLoc,
                               .Variable = &NodeVarMap::HoldingCost,
                               .Value = &NodeRow::HoldingCost,
                               .Rules = {Missing(), LowerBound(0), AboveGuard(), kEndRule}};
// Costs and ORDERMIN are bounded by the huge-value guard like the other
// unbounded inputs, as they enter products and sums of the computations.
constexpr NodeDef kFixedCost{.Name = "FIXEDCOST",
                             .Context = Where::kSkuLoc,
                             .Variable = &NodeVarMap::FixedCost,
                             .Value = &NodeRow::FixedCost,
                             .Rules = {MissingIs(0), LowerBound(0), AboveGuard(), kEndRule}};
constexpr NodeDef kPolicyType{.Name = "POLICYTYPE",
                              .Context = Where::kSkuLoc,
                              .Variable = &NodeVarMap::PolicyType,
                              .Special = &CheckPolicyType};
constexpr NodeDef kPbr{.Name = "PBR",
                       .Context = Where::kSkuLoc,
                       .Variable = &NodeVarMap::Pbr,
                       .Value = &NodeRow::Pbr,
                       .Rules = {MissingIs(1), LowerBound(1), Integral(), AboveGuard(), Fits32(),
                                 LongerThanSpan(), kEndRule}};
constexpr NodeDef kNextReplenish{
    .Name = "NEXTREPLENISH",
    .Context = Where::kSkuLoc,
    .Variable = &NodeVarMap::NextReplenish,
    .Value = &NodeRow::NextReplenish,
    .Rules = {MissingIs(1), LowerBound(1), Integral(), AboveHorizon(), kEndRule}};
constexpr NodeDef kDemandInterval{.Name = "DEMANDINTERVAL",
                                  .Context = Where::kSkuLoc,
                                  .Variable = &NodeVarMap::DemandInterval,
                                  .Value = &NodeRow::DemandInterval,
                                  .Rules = {MissingIs(1), LowerBound(1), AboveGuard(), kEndRule}};
constexpr NodeDef kBatchSize{
    .Name = "BATCHSIZE",
    .Context = Where::kSkuLoc,
    .Variable = &NodeVarMap::BatchSize,
    .Value = &NodeRow::BatchSize,
    .Rules = {MissingIs(1), Integral(), LowerBound(1), Fits32(), kEndRule}};
constexpr NodeDef kOrderMin{
    .Name = "ORDERMIN",
    .Context = Where::kSkuLoc,
    .Variable = &NodeVarMap::OrderMin,
    .Value = &NodeRow::OrderMin,
    .Rules = {MissingIs(0), LowerBound(0), AboveGuard(), AboveLargestQuantity(), kEndRule}};
constexpr NodeDef kOrderMax{.Name = "ORDERMAX",
                            .Context = Where::kSkuLoc,
                            .Variable = &NodeVarMap::OrderMax,
                            .Value = &NodeRow::OrderMax,
                            .Rules = {MissingIsGuard(), LowerBound(0), kEndRule}};
constexpr NodeDef kOrderSize{.Name = "order-size limits",
                             .Context = Where::kSkuLoc,
                             .When = Gate::kEarlierPassed,
                             .Variable = &NodeVarMap::OrderMin,
                             .Also = &NodeVarMap::OrderMax,
                             .Special = &CheckOrderSize};
constexpr NodeDef kOrderLimitsInOrder{.Name = "order-size limits",
                                      .Context = Where::kSkuLoc,
                                      .When = Gate::kEarlierPassed,
                                      .Variable = &NodeVarMap::OrderMin,
                                      .Also = &NodeVarMap::OrderMax,
                                      .Special = &CheckOrderLimitsInOrder};

// OPTISL, EVALISL.
constexpr const NodeDef* kNodeStationary[] = {&kNodeSkuLoc, &kLeadTime, &kHoldingCost, &kPbr,
                                              &kDemandInterval};
// OPTPOLICY, CREATEORDER, POLICY_ORDER, POLICY_ORDER_KPI, ORDER_KPI, OPTIMIZATION.
constexpr const NodeDef* kNodePolicy[] = {
    &kNodeSkuLoc,     &kLeadTime,  &kLeadTimeMin, &kLeadTimeMax, &kLeadTimeRange,
    &kHoldingCost,    &kFixedCost, &kPolicyType,  &kPbr,         &kNextReplenish,
    &kDemandInterval, &kBatchSize, &kOrderMin,    &kOrderMax,    &kOrderSize};
// PREDICTKPI.
constexpr const NodeDef* kNodePredict[] = {
    &kNodeSkuLoc,    &kLeadTime,       &kLeadTimeMin,       &kLeadTimeMax, &kLeadTimeRange,
    &kPolicyType,    &kBatchSize,      &kOrderMin,          &kOrderMax,    &kPbr,
    &kNextReplenish, &kDemandInterval, &kOrderLimitsInOrder};

// The forms by name (run_modes.h): a switch with a case per name and no
// default, so that a name without a form draws a warning (an error in the
// builds with warnings as errors) instead of reading past a table.
constexpr Form<NodeRow, NodeVarMap> kNodeStationaryForm =
    FormOf(kNodeStationary, kStoreHoldingCost | kStoreService);
constexpr Form<NodeRow, NodeVarMap> kNodePolicyForm =
    FormOf(kNodePolicy, kStoreHoldingCost | kStoreFixedCost | kStoreService | kStorePolicy |
                            kStoreOrderSettings | kNormalisePolicy);
constexpr Form<NodeRow, NodeVarMap> kNodePredictionForm =
    FormOf(kNodePredict, kStorePolicy | kStoreOrderSettings);

constexpr const Form<NodeRow, NodeVarMap>& FormFor(NodeCheck form) {
  switch (form) {
    case NodeCheck::Stationary:
      return kNodeStationaryForm;
    case NodeCheck::Policy:
      return kNodePolicyForm;
    case NodeCheck::Prediction:
      return kNodePredictionForm;
  }
  return kNodePolicyForm;
}

// ARCDATA.
constexpr ArcDef kPredecessor{
    .Name = "PREDECESSOR", .Context = Where::kNetwork, .Text = &ArcRow::Predecessor};
constexpr ArcDef kSuccessor{.Name = "SUCCESSOR",
                            .Context = Where::kNetwork,
                            .Text = &ArcRow::Successor,
                            .RejectExternal = true};
constexpr ArcDef kSelfArc{.Name = "self arc",
                          .Context = Where::kNetwork,
                          .When = Gate::kEarlierPassed,
                          .Special = &CheckSelfArc};
constexpr ArcDef kQuantity{.Name = "QUANTITY",
                           .Context = Where::kArc,
                           .Variable = &ArcVarMap::Quantity,
                           .Value = &ArcRow::Quantity,
                           .Rules = {MissingIs(1), Positive(), AboveGuard(), kEndRule}};
constexpr ArcDef kPipelineCost{.Name = "PIPELINECOST",
                               .Context = Where::kArc,
                               .Variable = &ArcVarMap::PipelineCost,
                               .Value = &ArcRow::PipelineCost,
                               .Rules = {MissingIs(0), LowerBound(0), AboveGuard(), kEndRule}};

constexpr const ArcDef* kArcAll[] = {&kPredecessor, &kSuccessor, &kSelfArc, &kQuantity,
                                     &kPipelineCost};
constexpr Form<ArcRow, ArcVarMap> kArcForm = FormOf(kArcAll, 0);

// DEMANDDATA.
constexpr DemandDef kDemandSkuLoc{.Name = "SKULOC",
                                  .Context = Where::kNetwork,
                                  .Text = &DemandRow::SkuLoc,
                                  .RejectExternal = true};
constexpr DemandDef kDemandPeriod{
    .Name = "PERIOD",
    .Context = Where::kSkuLoc,
    .Value = &DemandRow::Period,
    .Rules = {Missing(), LowerBound(1), Integral(), Fits32(), kEndRule}};
constexpr DemandDef kPeriodDesc{.Name = "PERIODDESC",
                                .Context = Where::kPeriodOrSkuLoc,
                                .Variable = &DemandVarMap::PeriodDesc,
                                .Value = &DemandRow::PeriodDesc,
                                .Rules = {Missing(), kEndRule}};
// Means and variances are bounded like every other unbounded quantity: the
// moment checks square the mean, which must stay finite.
constexpr DemandDef kMean{
    .Name = "MEAN",
    .Context = Where::kPeriodOrSkuLoc,
    .Value = &DemandRow::Mean,
    .Rules = {MissingIs(0), LowerBound(0), AboveGuard(), AboveLargestQuantity(), kEndRule}};
constexpr DemandDef kVariance{
    .Name = "VARIANCE",
    .Context = Where::kPeriodOrSkuLoc,
    .Value = &DemandRow::Variance,
    .Rules = {MissingIs(0), LowerBound(0), AboveGuard(), AboveLargest(kLargestVariance), kEndRule}};

constexpr const DemandDef* kDemandStationary[] = {&kDemandSkuLoc, &kMean, &kVariance};
constexpr const DemandDef* kDemandPeriodic[] = {&kDemandSkuLoc, &kDemandPeriod, &kPeriodDesc,
                                                &kMean, &kVariance};
constexpr Form<DemandRow, DemandVarMap> kDemandStationaryForm = FormOf(kDemandStationary, 0);
constexpr Form<DemandRow, DemandVarMap> kDemandPeriodicForm = FormOf(kDemandPeriodic, kStorePeriod);

constexpr const Form<DemandRow, DemandVarMap>& FormFor(DemandCheck form) {
  switch (form) {
    case DemandCheck::Stationary:
      return kDemandStationaryForm;
    case DemandCheck::Periodic:
      return kDemandPeriodicForm;
  }
  return kDemandPeriodicForm;
}

// INVENTORYDATA.
constexpr InventoryDef kInventorySkuLoc{.Name = "SKULOC",
                                        .Context = Where::kNetwork,
                                        .Text = &InventoryRow::SkuLoc,
                                        .RejectExternal = true};
constexpr InventoryDef kInventoryPeriod{
    .Name = "PERIOD",
    .Context = Where::kSkuLoc,
    .Value = &InventoryRow::Period,
    .Rules = {Missing(), LowerBound(1), Integral(), Fits32(), kEndRule}};
constexpr InventoryDef kInventoryPeriodIfPresent{
    .Name = "PERIOD",
    .Context = Where::kSkuLoc,
    .Variable = &InventoryVarMap::Period,
    .Value = &InventoryRow::Period,
    .Rules = {Missing(), LowerBound(1), Integral(), Fits32(), kEndRule}};
constexpr InventoryDef kOrderFlag{.Name = "ORDERFLAG",
                                  .Context = Where::kPeriod,
                                  .Variable = &InventoryVarMap::OrderFlag,
                                  .Value = &InventoryRow::OrderFlag,
                                  .Rules = {Missing(), Integral(), ZeroOrOne(), kEndRule}};
constexpr InventoryDef kAmount{
    .Name = "AMOUNT",
    .Context = Where::kPeriod,
    .Variable = &InventoryVarMap::Amount,
    .Value = &InventoryRow::Amount,
    .Rules = {MissingIs(0), LowerBound(0), AboveGuard(), AboveLargestQuantity(), kEndRule}};
constexpr InventoryDef kLevelOrder{.Name = "level order",
                                   .Context = Where::kPeriod,
                                   .When = Gate::kEarlierPassed,
                                   .Special = &CheckLevelOrder};

// OPTPOLICY, POLICY_ORDER, POLICY_ORDER_KPI, OPTIMIZATION: amounts and flags.
constexpr const InventoryDef* kInventoryAmounts[] = {&kInventorySkuLoc, &kInventoryPeriodIfPresent,
                                                     &kOrderFlag, &kAmount};
// CREATEORDER, PREDICTKPI, ORDER_KPI: the given levels too.
constexpr const InventoryDef* kInventoryLevels[] = {&kInventorySkuLoc, &kInventoryPeriod,
                                                    &kOrderFlag, &kAmount, &kLevelOrder};
constexpr Form<InventoryRow, InventoryVarMap> kInventoryAmountsForm = FormOf(kInventoryAmounts, 0);
constexpr Form<InventoryRow, InventoryVarMap> kInventoryLevelsForm =
    FormOf(kInventoryLevels, kStoreLevels);

constexpr const Form<InventoryRow, InventoryVarMap>& FormFor(InventoryCheck form) {
  switch (form) {
    case InventoryCheck::Amounts:
      return kInventoryAmountsForm;
    case InventoryCheck::Levels:
      return kInventoryLevelsForm;
  }
  return kInventoryAmountsForm;
}

// Runs a form on one row, stores the row when it passed, and counts it.
template <class Row, class Map>
Status CheckRow(StepContext* ctx, Row* row, const Map* map, const char* dataset,
                const Form<Row, Map>& form, void (*store)(RowState<Row, Map>&, uint32_t),
                int32_t& fill, int which, Where unreadable) {
  // A node row without POLICYTYPE variable keeps the row's default policy.
  RowState<Row, Map> st{ctx, row, map, dataset, false, "BS", kPolicyBs};
  Status s = RunForm(st, form);
  if (row->Unreadable != 0) {
    ReportUnreadable(st, which, unreadable);
    s = frame::kDataError;
  }
  if (s == frame::kOk) store(st, form.Store);
  ++fill;
  return s;
}

}  // namespace

Status CheckNodeRow(StepContext* ctx, NodeRow* row) {
  const Form<NodeRow, NodeVarMap>& form = FormFor(RunModeOf(ctx).NodeForm);
  return CheckRow(ctx, row, ctx->NodeMap, kNodeData, form, &StoreNode, ctx->Net->NodeFill,
                  kNodeInput, Where::kSkuLoc);
}

Status CheckArcRow(StepContext* ctx, ArcRow* row) {
  return CheckRow(ctx, row, ctx->ArcMap, kArcData, kArcForm, &StoreArc, ctx->Net->ArcFill,
                  kArcInput, Where::kArc);
}

Status CheckDemandRow(StepContext* ctx, DemandRow* row) {
  const Form<DemandRow, DemandVarMap>& form = FormFor(RunModeOf(ctx).DemandForm);
  return CheckRow(ctx, row, ctx->DemandMap, kDemandData, form, &StoreDemand, ctx->Net->DemandFill,
                  kDemandInput, Where::kPeriodOrSkuLoc);
}

Status CheckInventoryRow(StepContext* ctx, InventoryRow* row) {
  const Form<InventoryRow, InventoryVarMap>& form = FormFor(RunModeOf(ctx).InventoryForm);
  return CheckRow(ctx, row, ctx->InventoryMap, kInventoryData, form, &StoreInventory,
                  ctx->Net->InventoryFill, kInventoryInput, Where::kPeriod);
}

}  // namespace tov::velt
