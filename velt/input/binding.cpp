// Variable binding of the four inputs, the run modes' required inputs, and
// reading rows into row buffers.
//
// Every variable the procedure uses has a role. The role tables below say,
// per data set, the names tried for a role, its option slot, its type, where
// its variable number (and length) go in the variable map, where its value
// goes in the row buffer and what the buffer holds when the role is not
// bound, and, per run mode, whether the role is required, optional, looked
// up only to warn, or not looked up at all.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "velt/input/messages.h"
#include "velt/input/network.h"
#include "velt/run_modes.h"

namespace tov::velt {

// Stands in for a requirement letter other than R, O, W and -: declared,
// never defined and not constexpr, so that a role table using one does not
// compile.
char RequirementIsROWOrDash();

namespace {

// Requirement of a role in one run mode.
constexpr char kRequired = 'R';
// When the variable is absent, BindRole returns success and the map keeps variable number 0, so
// CreateRowBuffer puts the role's default into the row.
constexpr char kOptional = 'O';
// The variable is searched for but not bound. Finding it leads to a note, and neither the map nor
// the count of variables changes.
constexpr char kWarnOnly = 'W';
// BindRole returns before the lookup, so even a variable named in a statement is passed over
// without a message and the row keeps the role's default.
constexpr char kSkipped = '-';

// The requirements of a role in run modes 1 to 9, written as nine letters:
// a text of another length or with another letter does not compile.
struct ModeNeeds {
  // Indexed by run mode minus 1, so the first letter belongs to run mode 1.
  char Need[kOptimization];

  // Left implicit so that a role table can end an entry with a plain string literal. Being
  // consteval, it runs entirely during compilation, and a bad text cannot reach a running program.
  template <std::size_t N>
  consteval ModeNeeds(const char (&text)[N]) : Need{} {
    // N counts the literal's terminating NUL, hence the + 1: nine letters give N == 10.
    static_assert(N == kOptimization + 1, "one requirement letter per run mode");
    for (std::size_t i = 0; i < kOptimization; ++i) {
      const char c = text[i];
      // For an unlisted letter the conditional reaches a call to a function that is not constexpr.
      // That is not allowed in a constant expression, so the build stops at the table entry at
      // fault.
      Need[i] = c == kRequired || c == kOptional || c == kWarnOnly || c == kSkipped
                    ? c
                    : RequirementIsROWOrDash();
    }
  }
  // The requirement in run mode `mode` (1 .. 9).
  char In(int mode) const { return Need[mode - 1]; }
};

// An offset of 0 is a legitimate first field of a struct, so "no such field" needs a negative
// value.
constexpr int kNone = -1;

// One entry drives the whole life of a variable: BindRole looks it up, CreateRowBuffer sizes its
// buffer and sets its default, OpenInput connects it to the reader, and CopyRow copies its text. A
// character role with a RowOffset also needs a LengthOffset, because the buffer code reads the
// length without testing for kNone. Names left out are null and end the search.
struct Role {
  const char* Names[3];  // default names, tried in order; [0] names the role
  int Slot;              // option slot of the role's statement option
  int Type;              // TOV_NUMERIC or TOV_CHARACTER
  int NumberOffset;      // variable number in the variable map
  int LengthOffset;      // variable length in the map (character roles) or kNone
  int RowOffset;         // field in the row buffer (double or char*), kNone: none
  double Default;        // numeric roles: the value when not bound
  const char* Text;      // character roles: the text when not bound (null: empty)
  ModeNeeds Modes;       // requirement in run modes 1..9
};

// These macros turn a member name into the int offset that Role stores; At() turns the offset back
// into a reference. NODE, ARC, DEM and INV address the variable maps, while NROW, AROW, DROW and
// IROW address the row buffers.
#define NODE(f) static_cast<int>(offsetof(NodeVarMap, f))
#define NROW(f) static_cast<int>(offsetof(NodeRow, f))
#define ARC(f) static_cast<int>(offsetof(ArcVarMap, f))
#define AROW(f) static_cast<int>(offsetof(ArcRow, f))
#define DEM(f) static_cast<int>(offsetof(DemandVarMap, f))
#define DROW(f) static_cast<int>(offsetof(DemandRow, f))
#define INV(f) static_cast<int>(offsetof(InventoryVarMap, f))
#define IROW(f) static_cast<int>(offsetof(InventoryRow, f))

// NaN only marks the default as missing. CreateRowBuffer tests it with isnan and stores
// frame::Missing() in the row instead, so this value itself does not reach a row.
const double kMissingDefault = __builtin_nan("");  // replaced by Missing() below

// NODEDATA roles in lookup order.
const Role kNodeRoles[] = {
    {{"NETWORKID", "NETID"},
     slot::kNodeNetworkId,
     TOV_CHARACTER,
     NODE(NetworkId),
     NODE(NetworkIdLength),
     NROW(NetworkId),
     0,
     nullptr,
     "RRRRRRRRR"},
    {{"SKULOC", "NODEID", "ITEMID"},
     slot::kNodeSkuLoc,
     TOV_CHARACTER,
     NODE(SkuLoc),
     NODE(SkuLocLength),
     NROW(SkuLoc),
     0,
     nullptr,
     "RRRRRRRRR"},
    {{"DESCRIPTION", "DESC"},
     slot::kNodeDescription,
     TOV_CHARACTER,
     NODE(Description),
     NODE(DescriptionLength),
     NROW(Description),
     0,
     nullptr,
     "OOOOOOOOO"},
    {{"LEADTIME", "LT"},
     slot::kNodeLeadTime,
     TOV_NUMERIC,
     NODE(LeadTime),
     kNone,
     NROW(LeadTime),
     0,
     nullptr,
     "RRRRRRRRR"},
    {{"HOLDINGCOST", "HC"},
     slot::kNodeHoldingCost,
     TOV_NUMERIC,
     NODE(HoldingCost),
     kNone,
     NROW(HoldingCost),
     0,
     nullptr,
     "RRRR-RRRR"},
    {{"SERVICELEVEL", "SL"},
     slot::kNodeServiceLevel,
     TOV_NUMERIC,
     NODE(ServiceLevel),
     kNone,
     NROW(ServiceLevel),
     0,
     nullptr,
     "RRRR-RRRR"},
    {{"SLTYPE", "SERVICETYPE"},
     slot::kNodeServiceType,
     TOV_CHARACTER,
     NODE(ServiceType),
     NODE(ServiceTypeLength),
     NROW(ServiceType),
     0,
     "RR",
     "OOOO-OOOO"},
    {{"PBR"}, slot::kNodePbr, TOV_NUMERIC, NODE(Pbr), kNone, NROW(Pbr), 1, nullptr, "OOOOOOOOO"},
    {{"LEADTIMEMIN", "LTMIN"},
     slot::kNodeLeadTimeMin,
     TOV_NUMERIC,
     NODE(LeadTimeMin),
     kNone,
     NROW(LeadTimeMin),
     kMissingDefault,
     nullptr,
     "--O-OOO-O"},
    {{"LEADTIMEMAX", "LTMAX"},
     slot::kNodeLeadTimeMax,
     TOV_NUMERIC,
     NODE(LeadTimeMax),
     kNone,
     NROW(LeadTimeMax),
     kMissingDefault,
     nullptr,
     "--O-OOO-O"},
    {{"FIXEDCOST", "FC"},
     slot::kNodeFixedCost,
     TOV_NUMERIC,
     NODE(FixedCost),
     kNone,
     NROW(FixedCost),
     0,
     nullptr,
     "--O--OO-O"},
    {{"POLICY", "POLICYTYPE"},
     slot::kNodePolicyType,
     TOV_CHARACTER,
     NODE(PolicyType),
     NODE(PolicyTypeLength),
     NROW(PolicyType),
     0,
     "BS",
     "--O-OOO-O"},
    {{"BATCHSIZE", "LOTSIZE"},
     slot::kNodeBatchSize,
     TOV_NUMERIC,
     NODE(BatchSize),
     kNone,
     NROW(BatchSize),
     1,
     nullptr,
     "--OOOOOOO"},
    {{"ORDERMIN", "MINSIZE"},
     slot::kNodeOrderMin,
     TOV_NUMERIC,
     NODE(OrderMin),
     kNone,
     NROW(OrderMin),
     0,
     nullptr,
     "--OOOOOOO"},
    {{"ORDERMAX", "MAXSIZE"},
     slot::kNodeOrderMax,
     TOV_NUMERIC,
     NODE(OrderMax),
     kNone,
     NROW(OrderMax),
     kHugeValue,
     nullptr,
     "--OOOOOOO"},
    {{"NEXTREPLENISH", "NRP"},
     slot::kNodeNextReplenish,
     TOV_NUMERIC,
     NODE(NextReplenish),
     kNone,
     NROW(NextReplenish),
     1,
     nullptr,
     "--OOOOOOO"},
    {{"DEMANDINTERVAL", "DIT"},
     slot::kNodeDemandInterval,
     TOV_NUMERIC,
     NODE(DemandInterval),
     kNone,
     NROW(DemandInterval),
     1,
     nullptr,
     "OOOOOOOOO"},
    {{"WAITTIME", "WAITINGTIME"},
     slot::kNodeWaitTime,
     TOV_NUMERIC,
     kNone,
     kNone,
     kNone,
     0,
     nullptr,
     "WWWWWWWWW"},
};
// Indices into kNodeRoles: the lookup order of RoleOrder::Prediction.
constexpr int kNodePredictionOrder[] = {0, 1, 2, 3, 8, 9, 11, 7, 12, 13, 14, 15, 16, 17};

// NETWORKID has to stay the first entry here and in the other role tables, since
// CheckNetworkGrouping takes Roles[0] as the grouping variable. With a single echelon these roles
// are not bound at all, and the map lengths are set by PrepareInputs.
const Role kArcRoles[] = {
    {{"NETWORKID", "NETID"},
     slot::kArcNetworkId,
     TOV_CHARACTER,
     ARC(NetworkId),
     ARC(NetworkIdLength),
     AROW(NetworkId),
     0,
     nullptr,
     "RRRRRRRRR"},
    {{"PREDECESSOR", "HEAD"},
     slot::kArcPredecessor,
     TOV_CHARACTER,
     ARC(Predecessor),
     ARC(PredecessorLength),
     AROW(Predecessor),
     0,
     nullptr,
     "RRRRRRRRR"},
    {{"SUCCESSOR", "TAIL"},
     slot::kArcSuccessor,
     TOV_CHARACTER,
     ARC(Successor),
     ARC(SuccessorLength),
     AROW(Successor),
     0,
     nullptr,
     "RRRRRRRRR"},
    {{"QUANTITY", "QTY"},
     slot::kArcQuantity,
     TOV_NUMERIC,
     ARC(Quantity),
     kNone,
     AROW(Quantity),
     1,
     nullptr,
     "OOOOOOOOO"},
    {{"PIPELINECOST", "PSCOST"},
     slot::kArcPipelineCost,
     TOV_NUMERIC,
     ARC(PipelineCost),
     kNone,
     AROW(PipelineCost),
     0,
     nullptr,
     "OOOOOOOOO"},
};

// PERIODDESC is numeric in the row, but BindRole also keeps its variable attributes in the demand
// map, recognising the role by its option slot.
const Role kDemandRoles[] = {
    {{"NETWORKID", "NETID"},
     slot::kDemandNetworkId,
     TOV_CHARACTER,
     DEM(NetworkId),
     DEM(NetworkIdLength),
     DROW(NetworkId),
     0,
     nullptr,
     "RRRRRRRRR"},
    {{"SKULOC", "NODEID", "ITEMID"},
     slot::kDemandSkuLoc,
     TOV_CHARACTER,
     DEM(SkuLoc),
     DEM(SkuLocLength),
     DROW(SkuLoc),
     0,
     nullptr,
     "RRRRRRRRR"},
    {{"PERIOD", "TIME"},
     slot::kDemandPeriod,
     TOV_NUMERIC,
     DEM(Period),
     kNone,
     DROW(Period),
     1,
     nullptr,
     "--OOOOOOO"},
    {{"PERIODDESC"},
     slot::kDemandPeriodDesc,
     TOV_NUMERIC,
     DEM(PeriodDesc),
     kNone,
     DROW(PeriodDesc),
     0,
     nullptr,
     "--OOOOOOO"},
    {{"MEAN", "AVERAGE"},
     slot::kDemandMean,
     TOV_NUMERIC,
     DEM(Mean),
     kNone,
     DROW(Mean),
     0,
     nullptr,
     "RRRRRRRRR"},
    {{"VARIANCE", "VAR"},
     slot::kDemandVariance,
     TOV_NUMERIC,
     DEM(Variance),
     kNone,
     DROW(Variance),
     0,
     nullptr,
     "RRRRRRRRR"},
};

// The letters differ most between run modes here. AMOUNT, for example, is required in run modes 4,
// 6, 7 and 8 and optional in 3, 5 and 9, while the reorder and order-up-to levels are looked up in
// 4, 5 and 8 only. Elsewhere a level keeps its default, -1 for REORDERLEVEL and 0 for
// ORDERUPTOLEVEL.
const Role kInventoryRoles[] = {
    {{"NETWORKID", "NETID"},
     slot::kInventoryNetworkId,
     TOV_CHARACTER,
     INV(NetworkId),
     INV(NetworkIdLength),
     IROW(NetworkId),
     0,
     nullptr,
     "--RRRRRRR"},
    {{"SKULOC", "NODEID", "ITEMID"},
     slot::kInventorySkuLoc,
     TOV_CHARACTER,
     INV(SkuLoc),
     INV(SkuLocLength),
     IROW(SkuLoc),
     0,
     nullptr,
     "--RRRRRRR"},
    {{"PERIOD", "TIME"},
     slot::kInventoryPeriod,
     TOV_NUMERIC,
     INV(Period),
     kNone,
     IROW(Period),
     1,
     nullptr,
     "--OOOOOOO"},
    {{"REORDERLEVEL", "ROL"},
     slot::kInventoryReorderLevel,
     TOV_NUMERIC,
     INV(ReorderLevel),
     kNone,
     IROW(ReorderLevel),
     -1,
     nullptr,
     "---RR--R-"},
    {{"ORDERUPTOLEVEL", "OUTL"},
     slot::kInventoryOrderUpToLevel,
     TOV_NUMERIC,
     INV(OrderUpToLevel),
     kNone,
     IROW(OrderUpToLevel),
     0,
     nullptr,
     "---RR--R-"},
    {{"AMOUNT", "AMT"},
     slot::kInventoryAmount,
     TOV_NUMERIC,
     INV(Amount),
     kNone,
     IROW(Amount),
     0,
     nullptr,
     "--ORORRRO"},
    {{"ORDERFLAG", "FLAG"},
     slot::kInventoryOrderFlag,
     TOV_NUMERIC,
     INV(OrderFlag),
     kNone,
     IROW(OrderFlag),
     1,
     nullptr,
     "--OOOOOOO"},
};
// The lookup order of RoleOrder::Policy.
constexpr int kInventoryPolicyOrder[] = {0, 1, 2, 6, 5, 3, 4};

// A lookup order names roles of its table, each once at most.
template <std::size_t N>
constexpr bool NamesRolesOnce(const int (&order)[N], std::size_t roles) {
  // Each entry is compared with those before it, which is enough to find a pair of equal ones.
  for (std::size_t i = 0; i < N; ++i) {
    // The sign is tested before the cast; a negative index would otherwise turn into a huge
    // unsigned number.
    if (order[i] < 0 || static_cast<std::size_t>(order[i]) >= roles) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (order[j] == order[i]) return false;
  }
  return true;
}
// An order may leave roles out, and a role left out is not looked up, whatever its requirement
// letter says. This one names 14 of the 18 node roles and omits entries 4, 5, 6 and 10:
// HOLDINGCOST, SERVICELEVEL, SLTYPE and FIXEDCOST. Inserting a role in the middle of kNodeRoles
// shifts the indices, which this check does not notice as long as they stay in range and distinct.
static_assert(NamesRolesOnce(kNodePredictionOrder, sizeof kNodeRoles / sizeof kNodeRoles[0]));
// This order names all seven inventory roles and merely moves ORDERFLAG and AMOUNT ahead of the
// two levels, which changes the sequence of lookups and of their messages.
static_assert(NamesRolesOnce(kInventoryPolicyOrder,
                             sizeof kInventoryRoles / sizeof kInventoryRoles[0]));

// T must be the real type of the field at the offset, because nothing checks it: int32_t for
// numbers and lengths in a map, double or char* for values in a row.
template <typename T>
T& At(void* base, int offset) {
  return *reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

// One input data set: its roles, name, handle, map and row buffer.
struct InputDesc {
  // Also the index into ctx->Bridges, and the number that RowSize and the row functions take.
  int Which;  // InputKind
  const char* Dataset;
  const Role* Roles;
  int RoleCount;
  // Raised by BindRole for each variable bound and handed to OpenReader, so it has to agree with
  // the number of BindBuffer calls made in OpenInput.
  int32_t* Count;  // the map's count of variables found
  void* Map;
  int32_t* RowCount;
  InputBlock* Input;
  int RawField;         // the row's Raw block pointer
  int UnreadableField;  // the row's Unreadable mask
};

// The result is a small value whose pointers lead into the step context, so functions can build it
// afresh on each call and still change the shared maps through it. The maps must exist by then,
// because the addresses of their members are taken here.
InputDesc Describe(StepContext* ctx, int which) {
  switch (which) {
    case 0:
      return {0,
              "NODEDATA",
              kNodeRoles,
              static_cast<int>(std::size(kNodeRoles)),
              &ctx->NodeMap->Count,
              ctx->NodeMap,
              &ctx->NodeMap->RowCount,
              &ctx->NodeInput,
              NROW(Raw),
              NROW(Unreadable)};
    case 1:
      return {1,
              "ARCDATA",
              kArcRoles,
              static_cast<int>(std::size(kArcRoles)),
              &ctx->ArcMap->Count,
              ctx->ArcMap,
              &ctx->ArcMap->RowCount,
              &ctx->ArcInput,
              AROW(Raw),
              AROW(Unreadable)};
    case 2:
      return {2,
              "DEMANDDATA",
              kDemandRoles,
              static_cast<int>(std::size(kDemandRoles)),
              &ctx->DemandMap->Count,
              ctx->DemandMap,
              &ctx->DemandMap->RowCount,
              &ctx->DemandInput,
              DROW(Raw),
              DROW(Unreadable)};
    // Inventory is input 3; the default label also gives the function a result on every path.
    default:
      return {3,
              "INVENTORYDATA",
              kInventoryRoles,
              static_cast<int>(std::size(kInventoryRoles)),
              &ctx->InventoryMap->Count,
              ctx->InventoryMap,
              &ctx->InventoryMap->RowCount,
              &ctx->InventoryInput,
              IROW(Raw),
              IROW(Unreadable)};
  }
}

// The bridge of the role whose field is at row_offset, or null.
const Bridge* BridgeAt(const TypeBridges* b, int row_offset) {
  // An input has no bridge block until one of its variables turns out to have the other type, so
  // null simply means that nothing needs converting.
  if (b == nullptr) return nullptr;
  for (int32_t i = 0; i < b->Count; ++i)
    if (b->Items[i].RowOffset == row_offset) return &b->Items[i];
  return nullptr;
}

// Records that a role's variable has the other type; 0 or 1016.
Status AddBridge(StepContext* ctx, const InputDesc& in, const Role& role,
                 const tov_var_attr* attr) {
  // Taken by reference so that the block allocated below is stored in the context, where
  // OpenInput, ConvertRow and DescribeUnreadable find it.
  TypeBridges*& b = ctx->Bridges[in.Which];
  if (b == nullptr) {
    b = frame::PoolNew<TypeBridges>(ctx->Pool);
    if (b == nullptr) {
      ReportOutOfMemory(ctx);
      return frame::kOutOfMemory;
    }
  }
  if (b->Count >= kMaxBridges || BridgeAt(b, role.RowOffset) != nullptr) return frame::kOk;
  Bridge& g = b->Items[b->Count++];
  g.RowOffset = role.RowOffset;
  g.RoleType = role.Type;
  g.Name = attr->name;
  // Length is the size of the variable as the host delivers it, not as the role wants it: the 8
  // bytes of a double for a numeric variable, at least 1 byte for text.
  g.Length = attr->type == TOV_CHARACTER ? (attr->length > 0 ? attr->length : 1) : 8;
  // The new slot starts where the place text would have started; that text then moves behind it.
  // With a 5-character variable the slot takes (5 + 1 + 7) / 8 * 8 = 8 bytes, with an 8-character
  // one 16. RawSize is worked out again with each bridge, so it is right whichever bridge comes
  // last.
  g.RawOffset = b->PlaceOffset;
  // Text slots keep a NUL after the host's bytes; every slot stays 8-aligned.
  b->PlaceOffset += (g.Length + 1 + 7) / 8 * 8;
  b->RawSize = b->PlaceOffset + kPlaceLength;
  return frame::kOk;
}

// The message concerns the data set as a whole, so its name is the only key filled in. The status
// comes back so that callers can store it as their own result.
Status ReportDataSet(StepContext* ctx, const char* dataset, int number, int argc = 0,
                     const tov_msg_arg* args = nullptr) {
  MessageKeys keys{dataset, nullptr, nullptr, nullptr, frame::Missing()};
  return ReportDataMessage(ctx, Context::DataSet, keys, number, argc, args);
}

// Edit distance between two names without regard to letter case (names
// have at most 32 characters; longer ones count as far apart).
int NameDistance(const char* a, const char* b) {
  // The usual edit distance, kept in a single row instead of a full table. After pass i, row[j] is
  // the cost of turning the first i letters of a into the first j letters of b. LEADTME and
  // LEADTIME give 1, for the one missing letter.
  const std::size_t la = std::strlen(a), lb = std::strlen(b);
  if (la > 32 || lb > 32) return 99;
  // 32 letters plus the column for the empty prefix; the length test above keeps the index within
  // it.
  int row[33];
  for (std::size_t j = 0; j <= lb; ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= la; ++i) {
    // Holds the value up and to the left, which the single row has already overwritten by the time
    // it is needed.
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= lb; ++j) {
      // Must be read before row[j] is replaced: it is the cost from the previous pass, and it
      // becomes the diagonal of the next column.
      const int up = row[j];
      const bool same = std::toupper(static_cast<unsigned char>(a[i - 1])) ==
                        std::toupper(static_cast<unsigned char>(b[j - 1]));
      // The cheapest of three steps wins: keep or replace a letter, drop one from a, or insert one
      // from b.
      int best = diagonal + (same ? 0 : 1);
      if (up + 1 < best) best = up + 1;
      if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
      row[j] = best;
      diagonal = up;
    }
  }
  return row[lb];
}

// Hints after message 1037 (a required variable not found): the data set
// with its file or table and the variables it has (322), and the variable
// whose name is closest to an accepted one, when one is close (323).
void HintMissingVariable(StepContext* ctx, tov_dataset* ds, const Role& role) {
  // Called after 1037 has been reported. It goes through the variables once, building the list of
  // names and finding the closest name at the same time. Everything it writes goes into fixed
  // local buffers, so long lists are cut.
  char place[160];
  if (frame::RowPlace(ds, place, sizeof place) == 0) std::snprintf(place, sizeof place, "It");
  char columns[200];
  std::size_t used = 0;
  columns[0] = '\0';
  const char* closest = nullptr;
  const char* target = nullptr;
  int best = 99;
  const int count = frame::VariableCount(ds);
  // Variables are numbered from 1, which is why 0 can stand for "not found" throughout this code.
  for (int v = 1; v <= count; ++v) {
    const char* name = nullptr;
    int type = 0, length = 0;
    if (frame::VariableInfo(ds, v, &name, &type, &length) != 0 || name == nullptr) continue;
    // The last 8 bytes are held back so that ", ..." and its NUL, 6 bytes together, still fit. A
    // name that would reach into them is overwritten by the dots, because used has not moved.
    // Names that no longer fit are still compared below.
    if (used < sizeof columns - 8) {
      const int w =
          std::snprintf(columns + used, sizeof columns - used, "%s%s", v > 1 ? ", " : "", name);
      if (w > 0 && used + static_cast<std::size_t>(w) < sizeof columns - 8)
        used += static_cast<std::size_t>(w);
      else
        used +=
            static_cast<std::size_t>(std::snprintf(columns + used, sizeof columns - used, ", ..."));
    }
    for (const char* alias : role.Names) {
      if (alias == nullptr) break;
      const int d = NameDistance(name, alias);
      // The strict comparison keeps the first of several equally close names, so variables early
      // in the data set and names early in the role win ties.
      if (d < best) {
        best = d;
        closest = name;
        target = alias;
      }
    }
  }
  if (count <= 0) std::snprintf(columns, sizeof columns, "no variables");
  // Joins the accepted names for the first hint, as in "SKULOC or NODEID or ITEMID".
  char aliases[80];
  std::size_t a_used = 0;
  aliases[0] = '\0';
  for (const char* alias : role.Names) {
    if (alias == nullptr) break;
    const int w = std::snprintf(aliases + a_used, sizeof aliases - a_used, "%s%s",
                                a_used > 0 ? " or " : "", alias);
    if (w > 0) a_used += static_cast<std::size_t>(w);
  }
  const tov_msg_arg h[3] = {frame::TextArg(place), frame::TextArg(columns),
                            frame::TextArg(aliases)};
  LogHint(ctx, 322, 3, h);
  // Close means a slip of the pen: at most 2 edits, and fewer than half the name.
  if (closest == nullptr || best == 0 || best > 2 ||
      2 * best >= static_cast<int>(std::strlen(target)))
    return;
  // Getting here means the name found is close enough. LEADTME for LEADTIME passes, with 1 edit
  // and 2 * 1 < 8. A name one edit away from LT does not, since 2 * 1 is not below 2; short names
  // would otherwise match almost anything.
  char others[80];
  std::size_t o_used = 0;
  others[0] = '\0';
  for (const char* alias : role.Names) {
    if (alias == nullptr) break;
    // Comparing pointers is enough, because target was taken from this same array.
    if (alias == target) continue;
    const int w = std::snprintf(others + o_used, sizeof others - o_used, "%s%s",
                                o_used > 0 ? ", " : " (or ", alias);
    if (w > 0) o_used += static_cast<std::size_t>(w);
  }
  // Closes the bracket opened by the first name, giving " (or NODEID, ITEMID)" when SKULOC is the
  // target. A role with a single name, such as PERIODDESC, leaves the text empty.
  if (o_used > 0) std::snprintf(others + o_used, sizeof others - o_used, ")");
  const tov_msg_arg c[3] = {frame::TextArg(closest), frame::TextArg(target),
                            frame::TextArg(others)};
  LogHint(ctx, 323, 3, c);
}

// Looks up the variable of a role: the one the statement named, else the
// first default name the data set has. Returns the variable number or 0.
int LookUp(StepContext* ctx, tov_dataset* ds, const Role& role, const tov_var_attr** attr) {
  int number = 0;
  const tov_option_slot& s = ctx->Options[role.Slot];
  // A variable named in the statement settles the matter: the default names are not tried, even if
  // the data set has one of them.
  if (s.given != 0 && s.variable != nullptr) {
    number = static_cast<const tov_option_var*>(s.variable)->number;
  } else {
    for (const char* name : role.Names) {
      if (name == nullptr) break;
      if (frame::FindVariable(ds, name, static_cast<int>(std::strlen(name)), &number) == 0 &&
          number != 0)
        break;
      // Clears whatever a failed search left behind, so that the function returns 0 when the last
      // name fails too.
      number = 0;
    }
  }
  // attr is left untouched when nothing was found; the caller sets it to null beforehand and has
  // to allow for that.
  if (number != 0) frame::VariableAttributes(ds, number, attr);
  return number;
}

// Binds one role into the map; 0, or 3000 for a missing required role.
Status BindRole(StepContext* ctx, const InputDesc& in, const Role& role) {
  // The run mode picks the letter, and the letter decides how a missing variable is treated.
  // Success therefore does not mean that the role is bound; later code tells that from a nonzero
  // variable number in the map.
  const char need = role.Modes.In(ctx->Mode);
  if (need == kSkipped) return frame::kOk;
  const tov_var_attr* attr = nullptr;
  const int number = LookUp(ctx, in.Input->Handle, role, &attr);
  // Has to return before the map is written: WAITTIME, the one role with this letter, has kNone
  // for its offsets, and At() would address memory in front of the map.
  if (need == kWarnOnly) {
    if (number != 0) {
      const tov_msg_arg a = frame::TextArg("WaitTime");
      LogNote(kNotActedOn, 1, &a);
    }
    return frame::kOk;
  }
  if (number == 0) {
    if (need != kRequired) return frame::kOk;
    const tov_msg_arg a = frame::TextArg(role.Names[0]);
    // The error comes first and the hints follow it, since they explain the message just given.
    // The status returned is 3000 whatever ReportDataSet returns.
    ReportDataSet(ctx, in.Dataset, 1037, 1, &a);
    HintMissingVariable(ctx, in.Input->Handle, role);
    return frame::kStepError;
  }
  At<int32_t>(in.Map, role.NumberOffset) = number;
  // Without attributes a length of 1 is assumed, the smallest text buffer that CreateRowBuffer
  // makes.
  int32_t length = attr ? attr->length : 1;
  // A variable of the wrong type is accepted and converted row by row. For a text role fed by a
  // numeric variable, the length becomes that of the printed number, because ConvertRow writes the
  // digits into the row's text buffer. The variable's own 8 bytes go to the bridge's slot.
  if (attr != nullptr && role.RowOffset != kNone && attr->type != role.Type) {
    TOV_TRY(AddBridge(ctx, in, role, attr));
    if (role.Type == TOV_CHARACTER) length = kNumberTextLength;
  }
  if (role.LengthOffset != kNone) At<int32_t>(in.Map, role.LengthOffset) = length;
  // The attributes are kept for this role in addition to its number; they are null if none were
  // delivered.
  if (role.Slot == slot::kDemandPeriodDesc) ctx->DemandMap->PeriodDescAttr = attr;
  *in.Count += 1;
  return frame::kOk;
}

// Binds the roles of one data set in the run mode's lookup order; the
// status of the last failing lookup.
Status BindRoles(StepContext* ctx, int which) {
  InputDesc in = Describe(ctx, which);
  if (in.Input->Handle == nullptr) return frame::kOk;  // reported by the data set group
  // A null order means table order, in which case the loop below covers the whole role table.
  const int* order = nullptr;
  int n = in.RoleCount;
  const RunModeInfo& mode = RunModeOf(ctx);
  if (which == 0 && mode.NodeRoles == RoleOrder::Prediction) {
    order = kNodePredictionOrder;
    n = static_cast<int>(std::size(kNodePredictionOrder));
  } else if (which == 3 && mode.InventoryRoles == RoleOrder::Policy) {
    order = kInventoryPolicyOrder;
    n = static_cast<int>(std::size(kInventoryPolicyOrder));
  }
  // The loop does not stop at a failure, so one run reports every required variable this data set
  // lacks and not just the first.
  Status kept = frame::kOk;
  for (int i = 0; i < n; ++i)
    frame::KeepLastFailure(kept, BindRole(ctx, in, in.Roles[order ? order[i] : i]));
  if (which == 0) {
    // Unbound policy and service types hold two-letter defaults.
    if (ctx->NodeMap->PolicyType == 0) ctx->NodeMap->PolicyTypeLength = 2;
    // Matches the two letters of the default "RR". CreateRowBuffer sizes the text by this length
    // before copying the default, so a longer default needs a larger number here.
    if (ctx->NodeMap->ServiceType == 0) ctx->NodeMap->ServiceTypeLength = 2;
    // An unbound description gets no text buffer, and its length of 0 agrees with that.
    if (ctx->NodeMap->Description == 0) ctx->NodeMap->DescriptionLength = 0;
  }
  // Belongs after the last lookup of the data set, and is reached whether or not roles were
  // missing.
  frame::EndLookups(in.Input->Handle);
  return kept;
}

// Fills the context from the options, with a fixed default for each one not given. The kind of
// preparation limits what is set: Basic leaves Stationary, Replications and Horizon alone, and
// Order does not read the policy parameter option.
void CopyPreparationSettings(StepContext* ctx, Preparation kind) {
  ctx->MessageLimit =
      Given(ctx, slot::kMaxMessages) ? TruncateInt32(Value(ctx, slot::kMaxMessages)) : 2147483647;
  ctx->MaxCv = Given(ctx, slot::kMaxCv) ? Value(ctx, slot::kMaxCv) : 1.0;
  ctx->MinCv = Given(ctx, slot::kMinCv) ? Value(ctx, slot::kMinCv) : 0.01;
  if (kind != Preparation::Basic)
    ctx->Stationary = Given(ctx, slot::kStationary) ? Value(ctx, slot::kStationary) : 0.5;
  if (kind != Preparation::Order)
    ctx->PolicyParmKind =
        Given(ctx, slot::kPolicyParm) ? TruncateInt16(Value(ctx, slot::kPolicyParm)) : int16_t{0};
  ctx->DemandModel =
      Given(ctx, slot::kDemandModel) ? TruncateInt16(Value(ctx, slot::kDemandModel)) : int16_t{8};
  // Has to follow both assignments above, since demand model 9 overrides a policy parameter that
  // was given.
  if (ctx->DemandModel == 9) ctx->PolicyParmKind = 0;
  if (kind != Preparation::Basic) {
    // A count at or above the int32 limit falls back to the default of 200 instead of being cut to
    // the limit; smaller values are truncated to a whole number.
    int32_t r = 200;
    if (Given(ctx, slot::kReplications)) {
      const double v = Value(ctx, slot::kReplications);
      r = v >= num::kInt32Max ? 200 : TruncateInt32(v);
    }
    ctx->Replications = r;
    ctx->Horizon = Given(ctx, slot::kHorizon) ? TruncateInt32(Value(ctx, slot::kHorizon)) : 12;
  }
}

// The data set group: every required data set is tested; 0 or 1008.
Status CheckDataSets(StepContext* ctx, bool inventory_required, bool inventory_consulted) {
  // From here on, a null handle is how the rest of this code recognises a data set that takes no
  // part in the run.
  ctx->NodeInput.Handle = static_cast<tov_dataset*>(
      Given(ctx, slot::kNodeData) ? ctx->Options[slot::kNodeData].value.dataset : nullptr);
  ctx->ArcInput.Handle = static_cast<tov_dataset*>(
      Given(ctx, slot::kArcData) ? ctx->Options[slot::kArcData].value.dataset : nullptr);
  ctx->DemandInput.Handle = static_cast<tov_dataset*>(
      Given(ctx, slot::kDemandData) ? ctx->Options[slot::kDemandData].value.dataset : nullptr);
  // When the run mode does not consult inventory, the handle stays null even if the data set was
  // given, which keeps the row checks, the reader and the row list away from it.
  ctx->InventoryInput.Handle =
      inventory_consulted && Given(ctx, slot::kInventoryData)
          ? static_cast<tov_dataset*>(ctx->Options[slot::kInventoryData].value.dataset)
          : nullptr;
  // With a single echelon, a given arc data set is ignored, and its absence below is no error.
  if (ctx->SingleEchelon != 0) ctx->ArcInput.Handle = nullptr;
  // Each test runs regardless of the one before, so all missing data sets are reported together;
  // the status is that of the last one.
  Status kept = frame::kOk;
  if (ctx->NodeInput.Handle == nullptr) kept = ReportDataSet(ctx, "NODEDATA", 1003);
  if (ctx->SingleEchelon == 0 && ctx->ArcInput.Handle == nullptr)
    kept = ReportDataSet(ctx, "ARCDATA", 1003);
  if (ctx->DemandInput.Handle == nullptr) kept = ReportDataSet(ctx, "DEMANDDATA", 1003);
  if (inventory_required && ctx->InventoryInput.Handle == nullptr)
    kept = ReportDataSet(ctx, "INVENTORYDATA", 1003);
  ctx->OutputSpec = static_cast<tov_dsspec*>(ctx->Options[slot::kOut].value.dataset);
  return kept;
}

// The order of the sizes must match the numbering in Describe. The argument is not range-checked,
// so it has to be 0 to 3.
std::size_t RowSize(int which) {
  const std::size_t sizes[4] = {sizeof(NodeRow), sizeof(ArcRow), sizeof(DemandRow),
                                sizeof(InventoryRow)};
  return sizes[which];
}

// The Raw block of a row of input `which`: set when the input has bridged
// roles; false when memory is exhausted.
bool AttachRaw(StepContext* ctx, const InputDesc& in, void* row) {
  // Clearing the pointer first matters for NewRowRecord, which has just copied the row buffer byte
  // for byte: without it, a new record could keep pointing at the buffer's block. Each row needs
  // its own block, as it holds that row's unconverted values.
  const TypeBridges* b = ctx->Bridges[in.Which];
  At<char*>(row, in.RawField) = nullptr;
  if (b == nullptr) return true;
  char* raw = static_cast<char*>(frame::PoolAlloc(ctx->Pool, static_cast<std::size_t>(b->RawSize)));
  At<char*>(row, in.RawField) = raw;
  return raw != nullptr;
}

// Buffers and defaults of one input's row buffer.
void* CreateRowBuffer(StepContext* ctx, int which) {
  // Call this after binding, because text sizes come from the lengths in the map. Null means that
  // memory ran out; reporting that is left to the caller. Numbers of bound roles get no default
  // here, since the reader supplies them.
  InputDesc in = Describe(ctx, which);
  void* row = frame::PoolAlloc(ctx->Pool, RowSize(which));
  if (row == nullptr || !AttachRaw(ctx, in, row)) return nullptr;
  for (int i = 0; i < in.RoleCount; ++i) {
    const Role& role = in.Roles[i];
    if (role.RowOffset == kNone) continue;
    if (role.Type == TOV_CHARACTER) {
      int32_t length = At<int32_t>(in.Map, role.LengthOffset);
      // Leaves the text pointer unset for an unbound description; NewRowRecord and CopyRow both
      // skip null texts.
      if (role.Slot == slot::kNodeDescription && ctx->NodeMap->Description == 0) continue;
      if (length < 1) length = 1;
      char* text =
          static_cast<char*>(frame::PoolAlloc(ctx->Pool, static_cast<std::size_t>(length) + 1));
      if (text == nullptr) return nullptr;
      // Copies the letters without a NUL, so the extra byte allocated above has to be zero
      // already. A default must not be longer than the length in the map, which BindRoles sets to
      // 2 for the roles concerned.
      if (At<int32_t>(in.Map, role.NumberOffset) == 0 && role.Text != nullptr)
        std::memcpy(text, role.Text, std::strlen(role.Text));
      At<char*>(row, role.RowOffset) = text;
    } else if (At<int32_t>(in.Map, role.NumberOffset) == 0) {
      // Unbound numbers are set once and stay, because the reader has no binding for them and so
      // does not write to the field. An unbound QUANTITY, for example, is 1 in each arc row.
      At<double>(row, role.RowOffset) = std::isnan(role.Default) ? frame::Missing() : role.Default;
    }
  }
  return row;
}

}  // namespace

// A new row record shaped like the input's row buffer (same text buffer
// sizes), for the row lists.
void* NewRowRecord(StepContext* ctx, int which) {
  // The row buffer of the input must exist already, as it serves as the pattern: its defaults for
  // unbound numbers are carried over by the copy.
  InputDesc in = Describe(ctx, which);
  void* buffer = which == 0   ? static_cast<void*>(ctx->NodeBuffer)
                 : which == 1 ? static_cast<void*>(ctx->ArcBuffer)
                 : which == 2 ? static_cast<void*>(ctx->DemandBuffer)
                              : static_cast<void*>(ctx->InventoryBuffer);
  void* row = frame::PoolAlloc(ctx->Pool, RowSize(which));
  if (row == nullptr) return nullptr;
  std::memcpy(row, buffer, RowSize(which));
  // Has to come after the memcpy, which would otherwise overwrite the new Raw pointer with that of
  // the buffer.
  if (!AttachRaw(ctx, in, row)) return nullptr;
  for (int i = 0; i < in.RoleCount; ++i) {
    const Role& role = in.Roles[i];
    if (role.Type != TOV_CHARACTER || role.RowOffset == kNone) continue;
    if (At<char*>(buffer, role.RowOffset) == nullptr) continue;
    int32_t length = At<int32_t>(in.Map, role.LengthOffset);
    if (length < 1) length = 1;
    // Replaces the pointer copied from the buffer. Sharing it would make the record's text change
    // with the next row read. The contents are not copied here; CopyRow does that.
    char* text =
        static_cast<char*>(frame::PoolAlloc(ctx->Pool, static_cast<std::size_t>(length) + 1));
    if (text == nullptr) return nullptr;
    At<char*>(row, role.RowOffset) = text;
  }
  return row;
}

// Copies a row (numbers and texts) into a row record of the same input.
void CopyRow(StepContext* ctx, int which, void* dst, const void* src) {
  // Both rows must belong to the same input and have text buffers of the mapped sizes. The
  // difficulty is that a plain copy of the struct would also replace the destination's pointers,
  // so these are set aside, the struct is copied, and the pointers are put back before the texts
  // are copied.
  InputDesc in = Describe(ctx, which);
  // Room for eight text pointers; the node table has the most character roles with a row field,
  // five.
  char* saved[8] = {};
  int k = 0;
  for (int i = 0; i < in.RoleCount && k < 8; ++i) {
    const Role& role = in.Roles[i];
    if (role.Type == TOV_CHARACTER && role.RowOffset != kNone)
      saved[k++] = At<char*>(dst, role.RowOffset);
  }
  char* raw = At<char*>(dst, in.RawField);
  std::memcpy(dst, src, RowSize(which));
  At<char*>(dst, in.RawField) = raw;
  // The bridged block goes along with the row, so that DescribeUnreadable can still quote the
  // original text and its place from a stored record. The mask of unreadable fields has already
  // come over with the struct.
  const char* src_raw = At<char* const>(const_cast<void*>(src), in.RawField);
  if (raw != nullptr && src_raw != nullptr)
    std::memcpy(raw, src_raw, static_cast<std::size_t>(ctx->Bridges[which]->RawSize));
  // This loop must select the same roles in the same order as the one above, or a text pointer
  // would return to the wrong field.
  k = 0;
  for (int i = 0; i < in.RoleCount && k < 8; ++i) {
    const Role& role = in.Roles[i];
    if (role.Type != TOV_CHARACTER || role.RowOffset == kNone) continue;
    char* d = saved[k++];
    At<char*>(dst, role.RowOffset) = d;
    const char* s = At<char* const>(const_cast<void*>(src), role.RowOffset);
    if (d == nullptr || s == nullptr) continue;
    int32_t length = At<int32_t>(in.Map, role.LengthOffset);
    if (length < 1) length = 1;
    // Takes the byte after the text too, so the copy ends the same way as the source.
    std::memcpy(d, s, static_cast<std::size_t>(length) + 1);
  }
}

// The order of the steps is fixed: CheckDataSets sets the handles that the binding searches, and
// binding must be finished before PrepareInputs can size its buffers. The run mode then decides
// whether a failing data set ends the checks at once.
Status CheckRequiredInputs(StepContext* ctx) {
  const RunModeInfo& mode = RunModeOf(ctx);
  CopyPreparationSettings(ctx, mode.Prep);
  const Status sets = CheckDataSets(ctx, mode.Inventory == InventoryUse::Required,
                                    mode.Inventory != InventoryUse::NotRead);

  if (mode.BindingKeepsGoing) {
    // Every group runs; the last failure is kept.
    Status kept = sets;
    frame::KeepLastFailure(kept, BindRoles(ctx, 0));
    if (ctx->SingleEchelon == 0) frame::KeepLastFailure(kept, BindRoles(ctx, 1));
    frame::KeepLastFailure(kept, BindRoles(ctx, 2));
    return kept;
  }
  // Here the first failing group ends the checks, though within a group BindRoles still goes
  // through all its roles.
  TOV_TRY(sets);
  TOV_TRY(BindRoles(ctx, 0));
  if (ctx->SingleEchelon == 0) TOV_TRY(BindRoles(ctx, 1));
  TOV_TRY(BindRoles(ctx, 2));
  // For a run mode that can do without inventory, a null handle is no failure; where it is
  // required, CheckDataSets has already reported it.
  if (ctx->InventoryInput.Handle != nullptr) TOV_TRY(BindRoles(ctx, 3));
  return frame::kOk;
}

Status CheckInputRows(StepContext* ctx) {
  Status kept = frame::kOk;
  for (int which = 0; which < 4; ++which) {
    InputDesc in = Describe(ctx, which);
    if (in.Input->Handle == nullptr) continue;
    // Starting from 0 means that a count which is not delivered is treated like an empty data set.
    int64_t rows = 0;
    frame::RowCount(in.Input->Handle, &rows);
    *in.RowCount = rows > 2147483647 ? 2147483647 : static_cast<int32_t>(rows);
    // The loop goes on after an empty data set, so each empty one gets its own message.
    if (rows <= 0) kept = ReportDataSet(ctx, in.Dataset, 1002);
  }
  return kept;
}

// Rows are read one network at a time, so the rows of a network have to stand together. This check
// looks for a network whose rows are split, before any reader is opened.
Status CheckNetworkGrouping(StepContext* ctx) {
  Status kept = frame::kOk;
  for (int which = 0; which < 4; ++which) {
    InputDesc in = Describe(ctx, which);
    const int32_t number = At<int32_t>(in.Map, in.Roles[0].NumberOffset);  // NETWORKID
    if (in.Input->Handle == nullptr || number == 0) continue;
    tov_group_check result{};
    // A check that could not be carried out is passed over and does not count as an error.
    if (frame::CheckGrouping(in.Input->Handle, number, &result) != 0) continue;
    // The number of groups in the node data is taken as the number of networks in the run.
    if (which == kNodeInput) ctx->Tally.NetworksTotal = result.groups;
    // Row 0 means that no network was found split, so there is nothing to report.
    if (result.split_row == 0) continue;
    const tov_msg_arg a[2] = {frame::TextArg(result.value), frame::TextArg(result.place)};
    kept = ReportDataSet(ctx, in.Dataset, 1040, 2, a);
  }
  return kept;
}

namespace {

// Opens the reader of one input and binds its row buffer; 0 or 1016.
Status OpenInput(StepContext* ctx, int which, void* buffer) {
  // The reader stores values straight at the addresses bound here, so the row buffer must stay
  // where it is until the reader is closed. Roles without a variable number are left unbound and
  // keep their defaults.
  InputDesc in = Describe(ctx, which);
  tov_reader* reader = nullptr;
  if (frame::OpenReader(in.Input->Handle, *in.Count, &reader) != 0 || reader == nullptr)
    return frame::kOutOfMemory;
  const TypeBridges* bridges = ctx->Bridges[which];
  for (int i = 0; i < in.RoleCount; ++i) {
    const Role& role = in.Roles[i];
    if (role.RowOffset == kNone) continue;
    const int number = At<int32_t>(in.Map, role.NumberOffset);
    if (number == 0) continue;
    if (const Bridge* g = BridgeAt(bridges, role.RowOffset)) {
      // The reader fills the slot in the Raw block and not the field itself, since the bytes have
      // the wrong type for it; ConvertRow produces the field after each read.
      frame::BindBuffer(reader, number, At<char*>(buffer, in.RawField) + g->RawOffset, g->Length);
      continue;
    }
    if (role.Type == TOV_CHARACTER)
      frame::BindBuffer(reader, number, At<char*>(buffer, role.RowOffset),
                        At<int32_t>(in.Map, role.LengthOffset));
    else
      frame::BindBuffer(reader, number, &At<double>(buffer, role.RowOffset), 8);
  }
  // Comes after the last BindBuffer call, when as many variables have been bound as OpenReader was
  // told to expect.
  frame::StartReading(reader);
  in.Input->Reader = reader;
  frame::StartSequentialRead(&in.Input->Read, in.Input->Handle);
  return frame::kOk;
}

// The first element of a row list: head and cursor.
Status StartRowList(StepContext* ctx, int which, RowList& list) {
  // The list starts with one record ready to be filled, so head and cursor are not null once this
  // succeeds. Running out of memory is reported here, which is why PrepareInputs passes the status
  // on without calling its own fail().
  auto* link = frame::PoolNew<RowLink>(ctx->Pool);
  void* row = link ? NewRowRecord(ctx, which) : nullptr;
  if (row == nullptr) {
    ReportOutOfMemory(ctx);
    return frame::kOutOfMemory;
  }
  link->Row = row;
  list.Head = list.Cursor = link;
  list.Pending = nullptr;
  return frame::kOk;
}

}  // namespace

Status PrepareInputs(StepContext* ctx) {
  // For helpers that return a failure without reporting it, namely CreateRowBuffer and OpenInput.
  const auto fail = [ctx]() {
    ReportOutOfMemory(ctx);
    return frame::kOutOfMemory;
  };
  if (ctx->SingleEchelon != 0) {
    // The arcs are generated from the node rows: "EXTERNAL" supplies each.
    ctx->ArcMap->NetworkIdLength = ctx->NodeMap->NetworkIdLength;
    ctx->ArcMap->SuccessorLength = ctx->NodeMap->SkuLocLength;
    // The eight letters of "EXTERNAL". These three lengths must be set before the arc row buffer
    // is created, because nothing was bound that could have supplied them.
    ctx->ArcMap->PredecessorLength = 8;
  }
  // Each buffer is tried only if the one before it succeeded, so a single test of the last one
  // covers all three.
  ctx->NodeBuffer = static_cast<NodeRow*>(CreateRowBuffer(ctx, 0));
  ctx->ArcBuffer = ctx->NodeBuffer ? static_cast<ArcRow*>(CreateRowBuffer(ctx, 1)) : nullptr;
  ctx->DemandBuffer = ctx->ArcBuffer ? static_cast<DemandRow*>(CreateRowBuffer(ctx, 2)) : nullptr;
  if (ctx->DemandBuffer == nullptr) return fail();
  if (ctx->InventoryInput.Handle != nullptr) {
    ctx->InventoryBuffer = static_cast<InventoryRow*>(CreateRowBuffer(ctx, 3));
    if (ctx->InventoryBuffer == nullptr) return fail();
  }
  if (OpenInput(ctx, 0, ctx->NodeBuffer) != 0) return fail();
  // The list's first record copies the row buffer, so it has to follow the creation of that
  // buffer; it does not depend on a row having been read.
  TOV_TRY(StartRowList(ctx, 0, ctx->NodeRows));
  if (ctx->SingleEchelon != 0) {
    // The arcs still need a list to hold the generated rows, but there is no data set and so no
    // reader to open.
    TOV_TRY(StartRowList(ctx, 1, ctx->ArcRows));
  } else {
    if (OpenInput(ctx, 1, ctx->ArcBuffer) != 0) return fail();
    TOV_TRY(StartRowList(ctx, 1, ctx->ArcRows));
  }
  if (OpenInput(ctx, 2, ctx->DemandBuffer) != 0) return fail();
  TOV_TRY(StartRowList(ctx, 2, ctx->DemandRows));
  if (ctx->InventoryInput.Handle != nullptr) {
    if (OpenInput(ctx, 3, ctx->InventoryBuffer) != 0) return fail();
    TOV_TRY(StartRowList(ctx, 3, ctx->InventoryRows));
  }
  return frame::kOk;
}

// Also works after PrepareInputs stopped halfway: inputs without a reader are skipped, and
// clearing the pointer keeps a second call from closing a reader twice.
void CloseInputs(StepContext* ctx) {
  for (InputBlock* b : {&ctx->NodeInput, &ctx->ArcInput, &ctx->DemandInput, &ctx->InventoryInput}) {
    if (b->Reader != nullptr) frame::CloseReader(b->Reader);
    b->Reader = nullptr;
  }
}

namespace {

// Converts the bridged values of the row buffer of input `which` (see
// TypeBridges in network.h).
void ConvertRow(StepContext* ctx, const InputDesc& in, void* row) {
  // Runs after each successful read, turning the slots of the Raw block into the fields that the
  // rest of the program uses. Both directions occur: numbers wanted as text, and text wanted as
  // numbers.
  const TypeBridges* b = ctx->Bridges[in.Which];
  uint32_t unreadable = 0;
  char* raw = At<char*>(row, in.RawField);
  for (int32_t i = 0; b != nullptr && raw != nullptr && i < b->Count; ++i) {
    const Bridge& g = b->Items[i];
    char* value = raw + g.RawOffset;
    if (g.RoleType == TOV_CHARACTER) {
      double number = 0;
      // The slot is a run of characters, so the number is copied out and not read through a cast
      // pointer.
      std::memcpy(&number, value, sizeof number);
      char* text = At<char*>(row, g.RowOffset);
      // If the number cannot be written, the text becomes empty, so no digits of the previous row
      // are left in the buffer.
      if (frame::WriteNumber(number, text, kNumberTextLength + 1) < 0) text[0] = '\0';
      continue;
    }
    double& field = At<double>(row, g.RowOffset);
    switch (frame::ReadNumber(value, g.Length, &field)) {
      case frame::kIsNumber:
        break;
      case frame::kIsMissing:
        field = frame::Missing();
        break;
      default:
        // Text that is not a number counts as missing in calculations, and its bit lets a later
        // check tell it from a value that really was missing.
        field = frame::Missing();
        // Fields are 8 bytes wide, so the offset divided by 8 numbers them: a field at offset 24
        // sets bit 3. DescribeUnreadable multiplies by 8 to get back, and the mask has room for
        // fields 0 to 31.
        unreadable |= 1u << (g.RowOffset / 8);
        break;
    }
  }
  // Written for each row, also when it is 0, so that marks from the previous row do not linger.
  At<uint32_t>(row, in.UnreadableField) = unreadable;
  if (unreadable != 0) {
    // The place is noted now, while the reader is still at this row; by the time a message is
    // written, later rows may have been read. If the data set offers no description, the text
    // takes the form "row 12 of NODEDATA".
    char* place = raw + b->PlaceOffset;
    if (frame::RowPlace(in.Input->Handle, place, kPlaceLength) == 0)
      std::snprintf(place, kPlaceLength, "row %lld of %s",
                    static_cast<long long>(in.Input->Read.position), in.Dataset);
  }
}

}  // namespace

Status ReadInputRow(StepContext* ctx, int which) {
  const InputDesc in = Describe(ctx, which);
  // Any status other than 0 returns at once, so no conversion is done on a buffer that received no
  // new row.
  TOV_TRY(ReadRow(in.Input));
  void* buffers[4] = {ctx->NodeBuffer, ctx->ArcBuffer, ctx->DemandBuffer, ctx->InventoryBuffer};
  // Without bridges the reader has already put the values into the fields, and there is nothing
  // more to do.
  if (ctx->Bridges[which] != nullptr) ConvertRow(ctx, in, buffers[which]);
  return frame::kOk;
}

bool DescribeUnreadable(const StepContext* ctx, int which, void* row, int field,
                        UnreadableValue* out) {
  const InputDesc in = Describe(const_cast<StepContext*>(ctx), which);
  // The range test has to come first, because shifting a 32-bit value by 32 or more is undefined.
  if (field < 0 || field >= 32 || ((At<uint32_t>(row, in.UnreadableField) >> field) & 1u) == 0)
    return false;
  const TypeBridges* b = ctx->Bridges[which];
  const Bridge* g = BridgeAt(b, field * 8);
  char* raw = At<char*>(row, in.RawField);
  if (g == nullptr || raw == nullptr) return false;
  // The result points into the row's own Raw block, so it is valid only until the row is read into
  // or copied over again.
  char* text = raw + g->RawOffset;
  int32_t n = g->Length;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  // Trailing blanks and NULs are cut off in the row itself. Even an untrimmed text has room for
  // this NUL, as AddBridge gives each slot one byte more than its length.
  text[n] = '\0';
  *out = UnreadableValue{g->Name, text, raw + b->PlaceOffset};
  return true;
}

// Reads without converting bridged values; ReadInputRow is the call that does both.
Status ReadRow(InputBlock* input) {
  return frame::ReadNextRow(&input->Read, input->Reader);
}

}  // namespace tov::velt
