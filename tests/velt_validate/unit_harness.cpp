// The harness that builds a step and a network for the checks on the fake
// host, and the data messages read back from the host's log.
#include <algorithm>
#include <cstdlib>

#include "tests/velt_validate/unit_harness.h"
#include "velt/input/network.h"

namespace tov::velt::test {

namespace {

// Builds the tables, variable maps and row records that a check needs, then turns the host's flat
// log back into structured results. The constructor sets the mode, binds the roles for it and
// sizes the tables from the bound lengths, in that order, since each step reads what the one
// before it set. The row builders read the same maps, so a row fits the mode its harness was built
// for. Texts and tables are owned by the harness, and rows and network only point into them. After
// a check has run, Messages pairs each header in the current fake host's log with the detail that
// follows it.
Context ContextOf(int header) {
  switch (header) {
    case 302:
      return Context::Network;
    case 303:
      return Context::SkuLocation;
    case 304:
      return Context::Period;
    case 305:
      return Context::Arc;
    default:
      return Context::DataSet;
  }
}

// A header with too few arguments gives an empty key instead of a read past the end.
std::string ArgAt(const std::vector<std::string>& args, std::size_t i) {
  return i < args.size() ? args[i] : std::string();
}

}  // namespace

// One pass over the log with one pending header: 301 to 305 set it, and the next message of the
// same set uses it up. The pointer into the log stays valid because nothing is added to the log
// during the loop.
std::vector<Recorded> Messages() {
  std::vector<Recorded> out;
  const tov::test::LoggedMessage* header = nullptr;
  for (const tov::test::LoggedMessage& m : tov::test::FakeHost::Current->Log) {
    // Skipped before the header is touched, so a message of another set between a header and its
    // detail does not break the pair.
    if (m.Set != kMessageSet) continue;
    if (m.Number >= 301 && m.Number <= 305) {
      header = &m;
      continue;
    }
    if (header == nullptr) continue;  // not a data message
    Recorded r;
    r.Number = m.Number;
    r.Where = ContextOf(header->Number);
    const std::vector<std::string>& h = header->Args;
    r.Dataset = ArgAt(h, 0);
    // Positions 2 and 3 depend on the context: location and period for a period header,
    // predecessor and successor for an arc header.
    if (r.Where == Context::SkuLocation || r.Where == Context::Period) r.SkuLoc = ArgAt(h, 2);
    if (r.Where == Context::Period) {
      const std::string p = ArgAt(h, 3);
      // The log writes a missing value as ".", which strtod would turn into 0.
      r.Period = p == "." ? frame::Missing() : std::strtod(p.c_str(), nullptr);
    }
    if (r.Where == Context::Arc) {
      r.Predecessor = ArgAt(h, 2);
      r.Successor = ArgAt(h, 3);
    }
    r.Args = m.Args;
    out.push_back(r);
    // A header serves one detail only; a second detail without its own header is left out.
    header = nullptr;
  }
  return out;
}

// Empties the whole log, other message sets included. Call it between checks, not between a header
// and its detail, or that detail is no longer reported.
void ClearMessages() {
  tov::test::FakeHost::Current->Log.clear();
}

// Needs Mode and the four map pointers set. Each map is reset first, so a call after a change of
// mode leaves no role of the old mode bound.
void BindAllRoles(StepContext* ctx) {
  const int mode = ctx->Mode;
  const bool stationary = mode == 1 || mode == 2;
  const bool predict = mode == 5;
  const bool full_policy = mode == 3 || mode == 9 || mode == 6 || mode == 7;
  // Node variables are numbered in sequence over the bound roles, so a role's number depends on
  // the mode: DemandInterval is 9 in mode 1, 13 in mode 5 and 17 in mode 3. Zero stands for a role
  // that is not bound.
  int n = 1;
  NodeVarMap& m = *ctx->NodeMap;
  m = NodeVarMap{};
  m.NetworkId = n++;
  m.SkuLoc = n++;
  m.Description = n++;
  m.LeadTime = n++;
  if (!predict) {
    m.HoldingCost = n++;
    m.ServiceLevel = n++;
    m.ServiceType = n++;
  }
  m.Pbr = n++;
  if (full_policy || predict) {
    m.LeadTimeMin = n++;
    m.LeadTimeMax = n++;
    m.PolicyType = n++;
  }
  if (full_policy) m.FixedCost = n++;
  if (!stationary) {
    m.BatchSize = n++;
    m.OrderMin = n++;
    m.OrderMax = n++;
    m.NextReplenish = n++;
  }
  m.DemandInterval = n++;
  m.NetworkIdLength = 8;
  m.SkuLocLength = 16;
  m.DescriptionLength = 20;
  // An unbound type keeps length 2, enough for the two-letter default that Node fills in.
  m.PolicyTypeLength = m.PolicyType ? 4 : 2;
  m.ServiceTypeLength = m.ServiceType ? 4 : 2;

  ArcVarMap& a = *ctx->ArcMap;
  a = ArcVarMap{};
  a.NetworkId = 1;
  a.Predecessor = 2;
  a.Successor = 3;
  a.Quantity = 4;
  a.PipelineCost = 5;
  a.NetworkIdLength = 8;
  a.PredecessorLength = 16;
  a.SuccessorLength = 16;

  DemandVarMap& d = *ctx->DemandMap;
  d = DemandVarMap{};
  d.NetworkId = 1;
  d.SkuLoc = 2;
  if (!stationary) {
    d.Period = 3;
    d.PeriodDesc = 4;
  }
  // The numbers are fixed here, so modes 1 and 2 leave 3 and 4 unused.
  d.Mean = 5;
  d.Variance = 6;
  d.NetworkIdLength = 8;
  d.SkuLocLength = 16;

  InventoryVarMap& v = *ctx->InventoryMap;
  v = InventoryVarMap{};
  if (!stationary) {
    v.NetworkId = 1;
    v.SkuLoc = 2;
    v.Period = 3;
    v.Amount = 4;
    if (mode == 4 || mode == 5 || mode == 8) {
      v.ReorderLevel = 5;
      v.OrderUpToLevel = 6;
    }
    v.OrderFlag = 7;
    v.NetworkIdLength = 8;
    v.SkuLocLength = 16;
  }
}

Harness::Harness(int mode, int nodes, int arcs, int demands, int inventories) {
  // Ctx and Net point at members of this object, so the harness must stay where it was built.
  Ctx.Message = &MessageRow;
  Ctx.MessageLimit = 2147483647;
  Ctx.Mode = static_cast<int16_t>(mode);
  Ctx.NodeMap = &NodeMap;
  Ctx.ArcMap = &ArcMap;
  Ctx.DemandMap = &DemandMap;
  Ctx.InventoryMap = &InventoryMap;
  Ctx.Net = &Net;
  Ctx.Horizon = 12;
  Ctx.MinCv = 0.01;
  Ctx.MaxCv = 1.0;
  Ctx.DispersionRatio = 1.0;
  Ctx.HugeGuard = kHugeValue;
  Net.Id = const_cast<char*>("N1");
  Net.IdLength = 2;
  BindAllRoles(&Ctx);
  Allocate(nodes, arcs, demands, inventories);
}

// Count and width are raised to at least 1, so an empty table still gets a real pointer. Earlier
// blocks keep their address as the deque grows, and blocks of a former Allocate live until the
// harness ends.
char* Harness::Block(int count, int width) {
  std::vector<char>& b =
      text_.emplace_back(static_cast<std::size_t>(std::max(count, 1) * std::max(width, 1)), 'x');
  return b.data();
}

// The widths of the network's table allocation: per variable in the compact
// form (OPTISL, EVALISL), one shared name width otherwise. The buffers start
// filled with 'x' so that a copy that forgets its terminator shows.
void Harness::Allocate(int nodes, int arcs, int demands, int inventories) {
  const bool compact = Ctx.Mode == 1 || Ctx.Mode == 2;
  auto max = [](int a, int b) { return a > b ? a : b; };
  if (compact) {
    Net.NodeNameWidth = max(8, NodeMap.SkuLocLength + 1);
    Net.PredecessorWidth = max(8, ArcMap.PredecessorLength + 1);
    Net.SuccessorWidth = max(8, ArcMap.SuccessorLength + 1);
    Net.DemandNameWidth = max(8, DemandMap.SkuLocLength + 1);
    Net.PolicyTypeWidth = 0;
    Net.ServiceTypeWidth = max(2, NodeMap.ServiceTypeLength) + 1;
  } else {
    // The longest name sets the width for all four tables: lengths of 16 give 17, and raising only
    // SuccessorLength to 30 gives 31 everywhere.
    const int w = max(max(max(8, NodeMap.SkuLocLength + 1), ArcMap.SuccessorLength + 1),
                      max(ArcMap.PredecessorLength + 1, DemandMap.SkuLocLength + 1));
    Net.NodeNameWidth = Net.PredecessorWidth = Net.SuccessorWidth = Net.DemandNameWidth = w;
    Net.PolicyTypeWidth = Net.ServiceTypeWidth =
        max(2, max(NodeMap.PolicyTypeLength, NodeMap.ServiceTypeLength)) + 1;
  }
  Net.DescriptionWidth = NodeMap.Description ? NodeMap.DescriptionLength + 1 : 0;
  Net.InventoryNameWidth = max(8, InventoryMap.SkuLocLength + 1);

  // A second call discards the old records, so pointers to them must be fetched again from Net.
  nodes_.assign(static_cast<std::size_t>(nodes), NodeRecord{});
  arcs_.assign(static_cast<std::size_t>(arcs), ArcRecord{});
  demands_.assign(static_cast<std::size_t>(demands), DemandRecord{});
  inventories_.assign(static_cast<std::size_t>(inventories), InventoryRecord{});
  Net.Nodes = nodes_.data();
  Net.Arcs = arcs_.data();
  Net.Demands = demands_.data();
  Net.Inventories = inventories_.data();
  Net.NodeCount = nodes;
  Net.ArcCount = arcs;
  Net.DemandCount = demands;
  Net.InventoryCount = inventories;
  // The counts give the room in the tables; the fills start at zero because no row has been stored
  // yet.
  Net.NodeFill = Net.ArcFill = Net.DemandFill = Net.InventoryFill = 0;

  char* names = Block(nodes, Net.NodeNameWidth);
  char* services = Block(nodes, Net.ServiceTypeWidth);
  char* policies = compact ? nullptr : Block(nodes, Net.PolicyTypeWidth);
  char* descriptions = Net.DescriptionWidth ? Block(nodes, Net.DescriptionWidth) : nullptr;
  for (int i = 0; i < nodes; ++i) {
    NodeInput& in = nodes_[static_cast<std::size_t>(i)].In;
    // Row i starts i widths into the block, so with width 17 row 2 starts at byte 34. Only the
    // first byte is cleared: the text reads as empty while the rest keeps its 'x'.
    in.SkuLoc = names + i * Net.NodeNameWidth;
    in.SkuLoc[0] = '\0';
    in.ServiceType = services + i * Net.ServiceTypeWidth;
    in.ServiceType[0] = '\0';
    if (policies) {
      in.PolicyType = policies + i * Net.PolicyTypeWidth;
      in.PolicyType[0] = '\0';
    }
    if (descriptions) {
      in.Description = descriptions + i * Net.DescriptionWidth;
      in.Description[0] = '\0';
    }
    in.LotUnit = 1;
  }
  // Unlike the node texts, the arc, demand and inventory names get no terminator here, so they are
  // not strings until one is written.
  char* preds = Block(arcs, Net.PredecessorWidth);
  char* succs = Block(arcs, Net.SuccessorWidth);
  for (int i = 0; i < arcs; ++i) {
    arcs_[static_cast<std::size_t>(i)].Predecessor = preds + i * Net.PredecessorWidth;
    arcs_[static_cast<std::size_t>(i)].Successor = succs + i * Net.SuccessorWidth;
  }
  char* dnames = Block(demands, Net.DemandNameWidth);
  for (int i = 0; i < demands; ++i)
    demands_[static_cast<std::size_t>(i)].SkuLoc = dnames + i * Net.DemandNameWidth;
  char* inames = Block(inventories, Net.InventoryNameWidth);
  for (int i = 0; i < inventories; ++i)
    inventories_[static_cast<std::size_t>(i)].SkuLoc = inames + i * Net.InventoryNameWidth;
}

NodeRow Harness::Node(const std::string& sku) {
  const NodeVarMap& m = NodeMap;
  // Takes the larger of the text and the declared length, so an overlong name reaches the check
  // uncut: with length 16, "A" gets 17 bytes and a 20-character name gets 21.
  auto cap = [](const std::string& s, int length) {
    return std::max(s.size() + 1, static_cast<std::size_t>(length + 1));
  };
  NodeRow r{};
  r.NetworkId = Texts.Put("N1", 9);
  r.SkuLoc = Texts.Put(sku, cap(sku, m.SkuLocLength));
  r.Description = m.Description ? Texts.Put("desc", m.DescriptionLength + 1) : nullptr;
  // Bound roles hold a valid value; the others the row reading's defaults.
  r.LeadTime = 2;
  // When bound, 1 and 3 enclose the lead time of 2.
  r.LeadTimeMin = m.LeadTimeMin ? 1 : frame::Missing();
  r.LeadTimeMax = m.LeadTimeMax ? 3 : frame::Missing();
  r.HoldingCost = m.HoldingCost ? 1 : 0;
  r.FixedCost = 0;
  r.PolicyType = Texts.Put("BS", m.PolicyType ? m.PolicyTypeLength + 1 : 3);
  r.ServiceLevel = m.ServiceLevel ? 0.9 : 0;
  r.ServiceType = Texts.Put("RR", m.ServiceType ? m.ServiceTypeLength + 1 : 3);
  r.BatchSize = 1;
  r.OrderMin = 0;
  r.OrderMax = m.OrderMax ? 100 : kHugeValue;
  r.Pbr = 1;
  r.NextReplenish = 1;
  r.DemandInterval = 1;
  return r;
}

ArcRow Harness::Arc(const std::string& pred, const std::string& succ) {
  ArcRow r{};
  r.NetworkId = Texts.Put("N1", 9);
  // 17 is the bound length of 16 plus the terminator; it does not follow a later change to the
  // map, but a longer name still gets the room it needs.
  r.Predecessor = Texts.Put(pred, std::max(pred.size() + 1, std::size_t{17}));
  r.Successor = Texts.Put(succ, std::max(succ.size() + 1, std::size_t{17}));
  r.Quantity = 1;
  r.PipelineCost = 0;
  return r;
}

DemandRow Harness::Demand(const std::string& sku, double period, double mean, double variance) {
  DemandRow r{};
  r.NetworkId = Texts.Put("N1", 9);
  r.SkuLoc = Texts.Put(sku, std::max(sku.size() + 1, std::size_t{17}));
  r.Period = period;
  r.PeriodDesc = DemandMap.PeriodDesc ? 202401 : 0;
  r.Mean = mean;
  r.Variance = variance;
  return r;
}

InventoryRow Harness::Inventory(const std::string& sku, double period) {
  InventoryRow r{};
  r.NetworkId = Texts.Put("N1", 9);
  r.SkuLoc = Texts.Put(sku, std::max(sku.size() + 1, std::size_t{17}));
  r.Period = period;
  r.Amount = 5;
  // When both levels are bound, the reorder level of 10 stays below the order-up-to level of 20.
  r.ReorderLevel = InventoryMap.ReorderLevel ? 10 : -1;
  r.OrderUpToLevel = InventoryMap.OrderUpToLevel ? 20 : 0;
  r.OrderFlag = 1;
  return r;
}

// Each call replaces the bridges with a new set of one entry, so only the field marked last is
// described there, while bits set earlier stay in the row.
void Harness::MarkUnreadable(NodeRow& row, std::size_t field_offset) {
  // The binding's record of a variable of the other type: its value lands
  // at the start of the row's Raw block, the row's place after it.
  bridges_ = std::make_unique<TypeBridges>();
  Bridge& g = bridges_->Items[bridges_->Count++];
  g.RowOffset = static_cast<int32_t>(field_offset);
  g.RawOffset = 0;
  g.Length = 8;
  g.RoleType = TOV_NUMERIC;
  g.Name = "VAR";
  bridges_->PlaceOffset = 16;
  // The place text takes 19 bytes with its terminator, so kPlaceLength must be at least that.
  bridges_->RawSize = 16 + kPlaceLength;
  char* raw = Texts.Put(std::string(), static_cast<std::size_t>(bridges_->RawSize));
  std::memcpy(raw, "n/a     ", 8);
  std::strcpy(raw + bridges_->PlaceOffset, "line 2 of test.csv");
  Ctx.Bridges[kNodeInput] = bridges_.get();
  row.Raw = raw;
  // One bit per 8-byte field: offset 24 sets bit 3. The offset must be that of an 8-byte field
  // among the first 32.
  row.Unreadable |= 1u << (field_offset / 8);
}

}  // namespace tov::velt::test
