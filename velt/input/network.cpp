// Reading networks from the inputs, the network tables, and linking the
// network model: arcs and demand rows to SKU-locations, the supply tree,
// echelon levels and groups.
#include "velt/input/network.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "velt/compute/compute.h"
#include "velt/compute/step_context.h"
#include "velt/input/messages.h"
#include "velt/run_modes.h"

namespace tov::velt {

namespace {

// Nine bytes with the terminator: GenerateArcs copies all of them, while LookupSkuLoc compares
// only the eight letters.
const char kExternalName[] = "EXTERNAL";

// The cast is chosen by the input number alone, so row must really be a record of that input;
// every number not listed is taken as inventory.
char*& NetworkIdOf(int which, void* row) {
  switch (which) {
    case kNodeInput:
      return static_cast<NodeRow*>(row)->NetworkId;
    case kArcInput:
      return static_cast<ArcRow*>(row)->NetworkId;
    case kDemandInput:
      return static_cast<DemandRow*>(row)->NetworkId;
    default:
      return static_cast<InventoryRow*>(row)->NetworkId;
  }
}

// Takes the element at the cursor for a new row; the cursor moves on, and a
// new element is added when the list has none left.
Status TakeElement(StepContext* ctx, int which, RowList& list, RowLink** out) {
  // The element handed out is the one at the cursor; what may be allocated is the element after
  // it. The cursor thus never becomes null, provided the list starts with one element.
  RowLink* e = list.Cursor;
  if (e->Next == nullptr) {
    auto* link = frame::PoolNew<RowLink>(ctx->Pool);
    void* row = link ? NewRowRecord(ctx, which) : nullptr;
    // The new link is not yet attached, so a failure leaves the list as it was. Links come from
    // the step's pool and are used again for later networks.
    if (row == nullptr) return OutOfMemory(ctx);
    link->Row = row;
    e->Next = link;
  }
  list.Cursor = e->Next;
  *out = e;
  return frame::kOk;
}

// The identifier shared by the rows of a group.
struct GroupId {
  // Points into a row's buffer and owns nothing, so it holds only until that row is overwritten.
  const char* Text = nullptr;
  int32_t Length = 0;
};

// Two absent identifiers are equal, and an absent one differs from any text. The length test keeps
// memcmp away from a null pointer.
bool SameId(const GroupId& a, const GroupId& b) {
  return a.Length == b.Length &&
         (a.Length == 0 || std::memcmp(a.Text, b.Text, static_cast<std::size_t>(a.Length)) == 0);
}

int32_t IdVariable(const StepContext* ctx, int which) {
  switch (which) {
    case kNodeInput:
      return ctx->NodeMap->NetworkId;
    case kArcInput:
      return ctx->ArcMap->NetworkId;
    case kDemandInput:
      return ctx->DemandMap->NetworkId;
    default:
      return ctx->InventoryMap->NetworkId;
  }
}

// Reads the rows of one input that belong to the next network: the pending
// row first, then rows while their trimmed identifier is the group's. When
// another process computes the network (SkimNetwork), only the first row of
// the group and the one that starts the next group are kept; of the others
// only the network identifier is read.
Status ReadGroup(StepContext* ctx, int which, InputBlock* input, RowList& list, int32_t* count,
                 GroupId* id) {
  *count = 0;
  *id = GroupId{};
  // The rows of the previous network are overwritten from the head on.
  list.Cursor = list.Head;
  if (list.Pending != nullptr) {
    // The pending row moves to the head before anything else is read, because the element it sits
    // in is soon filled again. It is never the head itself, since it was read after at least one
    // row of its own group.
    CopyRow(ctx, which, list.Head->Row, list.Pending->Row);
    list.Pending = nullptr;
    RowLink* unused = nullptr;
    // Uses up the head, so that the next row read goes into the second element.
    TOV_TRY(TakeElement(ctx, which, list, &unused));
    const char* text = NetworkIdOf(which, list.Head->Row);
    *id = GroupId{text, static_cast<int32_t>(std::strlen(text))};
    *count = 1;
  }
  // Both arrays are indexed by the input number, so their order must follow the input constants.
  const char* dataset[4] = {"NODEDATA", "ARCDATA", "DEMANDDATA", "INVENTORYDATA"};
  void* buffers[4] = {ctx->NodeBuffer, ctx->ArcBuffer, ctx->DemandBuffer, ctx->InventoryBuffer};
  // Generated arcs are made from the stored node rows; converted values
  // need the whole row.
  const bool skim = ctx->SkimNetwork != 0 && ctx->Bridges[which] == nullptr &&
                    !(which == kNodeInput && ctx->SingleEchelon != 0);
  // When skimming, the loop ends after the first row, and does not run at all if a pending row
  // already supplied it.
  while (*count == 0 || !skim) {
    if (ReadInputRow(ctx, which) != 0) return frame::kOk;
    RowLink* e = nullptr;
    TOV_TRY(TakeElement(ctx, which, list, &e));
    CopyRow(ctx, which, e->Row, buffers[which]);
    char* text = NetworkIdOf(which, e->Row);
    // Trimming comes before the comparison, so identifiers that differ only in blanks around them
    // belong to one group.
    const int32_t length = TrimText(text);
    if (length == 0) {
      const tov_msg_arg a = frame::TextArg("NETWORKID");
      MessageKeys keys{dataset[which], nullptr, nullptr, nullptr, frame::Missing()};
      // Reported against the data set only, as the identifier that would name the network is what
      // is missing.
      return ReportDataMessage(ctx, Context::DataSet, keys, 1024, 1, &a);
    }
    const GroupId row_id{text, length};
    if (*count == 0) {
      *id = row_id;
    } else if (!SameId(*id, row_id)) {
      // This row has been taken from the input and cannot be read again. With rows A, A, B the
      // count is 2 and B waits here to open the next group.
      list.Pending = e;
      return frame::kOk;
    }
    *count += 1;
  }
  // Another process computes the network: where the host knows where the
  // next run of identifiers begins, the reader moves there; else of the
  // network's further rows only the identifier is read. The row that starts
  // the next network is kept whole.
  // The row read last (the next network's first) kept as the list's pending
  // element.
  const auto keep_next = [&]() -> Status {
    RowLink* e = nullptr;
    TOV_TRY(TakeElement(ctx, which, list, &e));
    CopyRow(ctx, which, e->Row, buffers[which]);
    // The buffer may hold the identifier with its blanks again after a full unpack, so the stored
    // copy is trimmed here.
    TrimText(NetworkIdOf(which, e->Row));
    list.Pending = e;
    return frame::kOk;
  };
  // On this path the count stays at 1, while the loop below counts each row. For a skimmed network
  // the count therefore says only that there are rows, not how many.
  if (frame::SkipRun(input->Reader, IdVariable(ctx, which)) == 0) {
    if (frame::ReadNextRow(&input->Read, input->Reader) != 0) return frame::kOk;
    return keep_next();
  }
  while (true) {
    if (frame::ReadNextRowOnly(&input->Read) != 0 ||
        frame::UnpackVariable(input->Reader, IdVariable(ctx, which)) != 0)
      return frame::kOk;
    // The buffer is written again by the next unpack: trimmed in place.
    char* text = NetworkIdOf(which, buffers[which]);
    const int32_t length = TrimText(text);
    if (length == 0) {
      const tov_msg_arg a = frame::TextArg("NETWORKID");
      MessageKeys keys{dataset[which], nullptr, nullptr, nullptr, frame::Missing()};
      return ReportDataMessage(ctx, Context::DataSet, keys, 1024, 1, &a);
    }
    if (SameId(*id, GroupId{text, length})) {
      *count += 1;
      continue;
    }
    // So far only the identifier was unpacked; the other values in the buffer are not this row's
    // until the whole row is unpacked, which must come before the copy.
    if (frame::UnpackRow(input->Reader) != 0) return frame::kOk;
    return keep_next();
  }
}

// One arc from "EXTERNAL" to every node row of the group.
Status GenerateArcs(StepContext* ctx, int32_t nodes, GroupId* id) {
  // The arcs go into the list that ReadGroup would otherwise fill, so later steps need not know
  // that they were generated. Three node rows give three arcs, each with quantity 1 and no
  // pipeline cost.
  RowList& list = ctx->ArcRows;
  list.Cursor = list.Head;
  RowLink* node = ctx->NodeRows.Head;
  for (int32_t i = 0; i < nodes; ++i, node = node->Next) {
    RowLink* e = nullptr;
    TOV_TRY(TakeElement(ctx, kArcInput, list, &e));
    const auto* n = static_cast<const NodeRow*>(node->Row);
    auto* a = static_cast<ArcRow*>(e->Row);
    std::memcpy(a->NetworkId, n->NetworkId, std::strlen(n->NetworkId) + 1);
    std::memcpy(a->Predecessor, kExternalName, sizeof kExternalName);
    // Copies the full width of the variable and its terminator, whatever the length of the name,
    // so Successor must have room for SkuLocLength + 1 bytes.
    std::memcpy(a->Successor, n->SkuLoc, static_cast<std::size_t>(ctx->NodeMap->SkuLocLength) + 1);
    a->Quantity = 1;
    a->PipelineCost = 0;
  }
  // The identifier equals that of the node rows, so the comparison in ReadNetwork holds. With no
  // nodes it stays absent, just as theirs does.
  if (nodes > 0) *id = GroupId{static_cast<const ArcRow*>(list.Head->Row)->NetworkId, 0};
  if (id->Text != nullptr) id->Length = static_cast<int32_t>(std::strlen(id->Text));
  return frame::kOk;
}

// Texts of count records of width bytes each, carved from one block.
char* TextBlock(StepContext* ctx, int32_t count, int32_t width) {
  // Room for at least one text, so that a null result means a failed allocation even when the
  // count is 0. Text i starts at i * width, and the block goes away with the network's pool.
  const std::size_t n =
      static_cast<std::size_t>(count > 0 ? count : 1) * static_cast<std::size_t>(width);
  return static_cast<char*>(frame::PoolAlloc(ctx->Net->Pool, n));
}

int32_t Max(int32_t a, int32_t b) {
  return a > b ? a : b;
}

}  // namespace

void UpperCaseText(char* text, int64_t length) {
  if (length > 0) frame::UpperCase(text, length);
}

// Trims in place and returns the new length. For two blanks, AB and one blank, n drops from 5 to
// 4, start becomes 2, and AB moves to the front with length 2. A text of blanks alone becomes
// empty.
int32_t TrimText(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  std::size_t start = 0;
  while (start < n && text[start] == ' ') ++start;
  if (start > 0) std::memmove(text, text + start, n - start);
  text[n - start] = '\0';
  return static_cast<int32_t>(n - start);
}

// The network record, its identifier and its tables share one pool, so releasing that pool frees
// them together. ctx->Net is set last, and a failure leaves no half-built network behind.
Network* StartNetwork(StepContext* ctx) {
  tov_pool* pool = frame::CreatePool("network");
  if (pool == nullptr) {
    ReportOutOfMemory(ctx);
    return nullptr;
  }
  auto* net = frame::PoolNew<Network>(pool);
  // This size bounds the copies of the identifier in ReadNetwork, which do not check the length
  // again.
  char* id = net ? static_cast<char*>(frame::PoolAlloc(
                       pool, static_cast<std::size_t>(ctx->NodeMap->NetworkIdLength) + 1))
                 : nullptr;
  dist::RngState* stream = id ? CreateNetworkStream(ctx) : nullptr;
  // Each allocation is tried only if the one before succeeded, so a null stream stands for a
  // failure of any of them.
  if (stream == nullptr) {
    frame::ReleasePool(pool);
    ReportOutOfMemory(ctx);
    return nullptr;
  }
  net->Pool = pool;
  net->Id = id;
  net->NetworkStream = stream;
  ctx->Net = net;
  return net;
}

Status ReadNetwork(StepContext* ctx) {
  Network* net = ctx->Net;
  GroupId node_id, arc_id, demand_id, inventory_id;
  const Status nodes =
      ReadGroup(ctx, kNodeInput, &ctx->NodeInput, ctx->NodeRows, &net->NodeCount, &node_id);
  // Known as soon as the node rows name it, so that a network whose reading
  // runs out of memory can still be named in its failure row.
  if (node_id.Length > 0) {
    std::memcpy(net->Id, node_id.Text, static_cast<std::size_t>(node_id.Length));
    net->Id[node_id.Length] = '\0';
    net->IdLength = node_id.Length;
  }
  TOV_TRY(nodes);
  if (ctx->SingleEchelon != 0) {
    TOV_TRY(GenerateArcs(ctx, net->NodeCount, &arc_id));
    // GenerateArcs makes exactly one arc for each node row.
    net->ArcCount = net->NodeCount;
  } else {
    TOV_TRY(ReadGroup(ctx, kArcInput, &ctx->ArcInput, ctx->ArcRows, &net->ArcCount, &arc_id));
  }
  TOV_TRY(ReadGroup(ctx, kDemandInput, &ctx->DemandInput, ctx->DemandRows, &net->DemandCount,
                    &demand_id));
  if (ctx->InventoryInput.Handle != nullptr)
    TOV_TRY(ReadGroup(ctx, kInventoryInput, &ctx->InventoryInput, ctx->InventoryRows,
                      &net->InventoryCount, &inventory_id));
  // No rows in any input means there is no further network. The status is still kOk, so the end
  // shows only in the counts.
  if (net->NodeCount == 0 && net->ArcCount == 0 && net->DemandCount == 0 &&
      net->InventoryCount == 0)
    return frame::kOk;

  const char* other = nullptr;
  // Each input delivers its own next group, so the inputs must name their networks in the same
  // order. If the nodes are at N2 and the arcs at N1, ARCDATA is named. An input without rows for
  // the network counts as disagreeing too, and only the first one found is reported.
  if (!SameId(node_id, arc_id))
    other = "ARCDATA";
  else if (!SameId(node_id, demand_id))
    other = "DEMANDDATA";
  else if (ctx->InventoryInput.Handle != nullptr && !SameId(node_id, inventory_id))
    other = "INVENTORYDATA";
  if (other != nullptr) {
    const tov_msg_arg args[2] = {frame::TextArg("NODEDATA"), frame::TextArg(other)};
    return ReportUnkeyedMessage(ctx, 1026, 2, args);
  }
  // At least one input had rows and the identifiers agree, so node_id has text here.
  std::memcpy(net->Id, node_id.Text, static_cast<std::size_t>(node_id.Length));
  net->Id[node_id.Length] = '\0';
  net->IdLength = node_id.Length;
  return frame::kOk;
}

Status AllocateTables(StepContext* ctx) {
  Network* net = ctx->Net;
  const NodeVarMap* nm = ctx->NodeMap;
  const bool compact = RunModeOf(ctx).CompactTables;
  const int32_t nodes = net->NodeCount, arcs = net->ArcCount, demands = net->DemandCount;
  tov_pool* pool = net->Pool;

  // Compact tables give each name column its own width; the others share the largest. With lengths
  // 12 for nodes, 20 for predecessors, 10 for successors and 12 for demands, the compact widths
  // are 13, 21, 11 and 13, and the shared width is 21.
  if (compact) {
    net->NodeNameWidth = Max(8, nm->SkuLocLength + 1);
    net->PredecessorWidth = Max(8, ctx->ArcMap->PredecessorLength + 1);
    net->SuccessorWidth = Max(8, ctx->ArcMap->SuccessorLength + 1);
    net->DemandNameWidth = Max(8, ctx->DemandMap->SkuLocLength + 1);
    net->PolicyTypeWidth = 0;
    net->ServiceTypeWidth = Max(2, nm->ServiceTypeLength) + 1;
  } else {
    const int32_t w =
        Max(Max(Max(8, nm->SkuLocLength + 1), ctx->ArcMap->SuccessorLength + 1),
            Max(ctx->ArcMap->PredecessorLength + 1, ctx->DemandMap->SkuLocLength + 1));
    net->NodeNameWidth = net->PredecessorWidth = net->SuccessorWidth = net->DemandNameWidth = w;
    net->PolicyTypeWidth = net->ServiceTypeWidth =
        Max(2, Max(nm->PolicyTypeLength, nm->ServiceTypeLength)) + 1;
  }
  // Width 0 records that the input has no description variable; no block is made for it then.
  net->DescriptionWidth = nm->Description != 0 ? nm->DescriptionLength + 1 : 0;

  // At least one element is asked for, so that an empty table is not taken for a failed
  // allocation.
  net->Nodes = frame::PoolNew<NodeRecord>(pool, static_cast<std::size_t>(Max(nodes, 1)));
  net->Arcs = frame::PoolNew<ArcRecord>(pool, static_cast<std::size_t>(Max(arcs, 1)));
  net->Demands = frame::PoolNew<DemandRecord>(pool, static_cast<std::size_t>(Max(demands, 1)));
  net->NodeOrder = frame::PoolNew<int32_t>(pool, static_cast<std::size_t>(Max(nodes, 1)));
  if (!net->Nodes || !net->Arcs || !net->Demands || !net->NodeOrder) return OutOfMemory(ctx);
  if (!compact) {
    net->PerNode = frame::PoolNew<double>(pool, static_cast<std::size_t>(Max(nodes, 1)));
    if (net->PerNode == nullptr) return OutOfMemory(ctx);
  }

  char* names = TextBlock(ctx, nodes, net->NodeNameWidth);
  char* services = TextBlock(ctx, nodes, net->ServiceTypeWidth);
  char* policies = compact ? nullptr : TextBlock(ctx, nodes, net->PolicyTypeWidth);
  char* descriptions =
      net->DescriptionWidth ? TextBlock(ctx, nodes, net->DescriptionWidth) : nullptr;
  // Null is an error only for blocks that were wanted: compact tables have no policy texts, and
  // descriptions are optional.
  if (!names || !services || (!compact && !policies) || (net->DescriptionWidth && !descriptions))
    return OutOfMemory(ctx);
  for (int32_t i = 0; i < nodes; ++i) {
    NodeInput& in = net->Nodes[i].In;
    // The index is widened before it is multiplied: 10 million names of 257 bytes reach offsets
    // beyond the 32-bit range.
    in.SkuLoc = names + static_cast<std::ptrdiff_t>(i) * net->NodeNameWidth;
    in.ServiceType = services + static_cast<std::ptrdiff_t>(i) * net->ServiceTypeWidth;
    if (policies) in.PolicyType = policies + static_cast<std::ptrdiff_t>(i) * net->PolicyTypeWidth;
    if (descriptions)
      in.Description = descriptions + static_cast<std::ptrdiff_t>(i) * net->DescriptionWidth;
    in.LotUnit = 1;
  }

  char* preds = TextBlock(ctx, arcs, net->PredecessorWidth);
  char* succs = TextBlock(ctx, arcs, net->SuccessorWidth);
  char* dnames = TextBlock(ctx, demands, net->DemandNameWidth);
  if (!preds || !succs || !dnames) return OutOfMemory(ctx);
  for (int32_t i = 0; i < arcs; ++i) {
    net->Arcs[i].Predecessor = preds + static_cast<std::ptrdiff_t>(i) * net->PredecessorWidth;
    net->Arcs[i].Successor = succs + static_cast<std::ptrdiff_t>(i) * net->SuccessorWidth;
  }
  for (int32_t i = 0; i < demands; ++i)
    net->Demands[i].SkuLoc = dnames + static_cast<std::ptrdiff_t>(i) * net->DemandNameWidth;

  if (!compact && ctx->InventoryInput.Handle != nullptr) {
    const int32_t inv = net->InventoryCount;
    net->InventoryNameWidth = Max(8, ctx->InventoryMap->SkuLocLength + 1);
    net->Inventories = frame::PoolNew<InventoryRecord>(pool, static_cast<std::size_t>(Max(inv, 1)));
    // A null result covers a failure of either the table or its names.
    char* inames = net->Inventories ? TextBlock(ctx, inv, net->InventoryNameWidth) : nullptr;
    if (inames == nullptr) return OutOfMemory(ctx);
    for (int32_t i = 0; i < inv; ++i)
      net->Inventories[i].SkuLoc =
          inames + static_cast<std::ptrdiff_t>(i) * net->InventoryNameWidth;
  }
  return frame::kOk;
}

Status ReleaseNetwork(StepContext* ctx) {
  Network* net = ctx->Net;
  if (net == nullptr) return frame::kOk;
  // Cleared before anything is released, so nothing can reach the dying network through ctx, and a
  // second call returns at once.
  ctx->Net = nullptr;
  // The streams must go first, because net itself lives in the pool released next.
  ReleaseStreams(net);
  if (frame::ReleasePool(net->Pool) != 0) LogNote(301);
  if (ctx->Message != nullptr) ctx->Message->MessageNo = 0;
  return frame::kOk;
}

// Only the cursors move. Pending stays as it is, or the first row of the next network would be
// lost.
void RewindRowLists(StepContext* ctx) {
  for (RowList* l : {&ctx->NodeRows, &ctx->ArcRows, &ctx->DemandRows, &ctx->InventoryRows})
    l->Cursor = l->Head;
}

RowLink* FirstRow(RowList& list) {
  return list.Head;
}

// Changes name to upper case in place. Names before index first are not found even if present, so
// a caller may pass a later start only when it knows the order of its names; a negative first
// means 0.
int32_t LookupSkuLoc(const Network* net, char* name, int32_t first) {
  const std::size_t length = std::strlen(name);
  UpperCaseText(name, static_cast<int64_t>(length));
  if (length == 8 && std::memcmp(name, kExternalName, 8) == 0) return kExternal;
  // The table is sorted by name (unsigned bytes, a prefix first) and the names
  // are unique, so a binary search finds what a scan from first would.
  int32_t lo = first < 0 ? 0 : first, hi = net->NodeCount;
  // The range from lo up to but not including hi is still open. Looking for D among A, C, E, G
  // tests E, then C, and ends with lo and hi both at 2: not found.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = std::strcmp(net->Nodes[mid].In.SkuLoc, name);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return kNotFound;
}

// Only neighbours are compared, so equal arcs must stand next to each other. Three equal rows give
// two messages, and the scan goes on to report all pairs before returning the error.
Status CheckDuplicateArcs(StepContext* ctx) {
  Network* net = ctx->Net;
  Status kept = frame::kOk;
  for (int32_t i = 1; i < net->ArcCount; ++i) {
    const ArcRecord& a = net->Arcs[i - 1];
    const ArcRecord& b = net->Arcs[i];
    if (std::strcmp(a.Predecessor, b.Predecessor) == 0 &&
        std::strcmp(a.Successor, b.Successor) == 0) {
      MessageKeys keys{"ARCDATA", nullptr, b.Predecessor, b.Successor, frame::Missing()};
      kept = ReportDataMessage(ctx, Context::Arc, keys, 1004);
    }
  }
  return kept;
}

namespace {

Status ReportNetwork(StepContext* ctx, const char* dataset, int number, int argc,
                     const tov_msg_arg* args) {
  MessageKeys keys{dataset, nullptr, nullptr, nullptr, frame::Missing()};
  return ReportDataMessage(ctx, Context::Network, keys, number, argc, args);
}

// Longest path from every demand-facing node up its suppliers; a level
// beyond the node count means the supply links have a cycle. Walks with an
// explicit stack (networks can be deep) and revisits a supplier only when its
// level grows, which gives the same levels as following every path.
Status EchelonDepth(StepContext* ctx, int32_t* levels) {
  Network* net = ctx->Net;
  const int32_t n = net->NodeCount;
  struct Frame {
    int32_t Node;
    int32_t Next;  // next predecessor to visit
  };
  // A push is refused once top + 1 exceeds n, so the highest index used is n.
  auto* stack = frame::PoolNew<Frame>(net->Pool, static_cast<std::size_t>(n) + 2);
  if (stack == nullptr) return OutOfMemory(ctx);
  net->MaxEchelon = 1;
  for (int32_t start = 0; start < n; ++start) {
    // Only nodes that supply no other node start a walk; the others are reached as suppliers.
    if (net->Nodes[start].In.SuccessorCount != 0) continue;
    // Relies on the levels starting at zero.
    if (levels[start] < 1) levels[start] = 1;
    int32_t top = 0;
    stack[0] = Frame{start, 0};
    while (top >= 0) {
      Frame& f = stack[top];
      const NodeInput& v = net->Nodes[f.Node].In;
      if (f.Next >= v.PredecessorCount) {
        --top;
        continue;
      }
      const int32_t p = v.Predecessors[f.Next++];
      if (p < 0) continue;  // "EXTERNAL"
      // A supplier seen at the same or a higher level has nothing to gain from this path. If W
      // supplies D directly and also through X, it may first get level 2; the path over X then
      // raises it to 3 and its own suppliers are walked again.
      if (levels[p] >= levels[f.Node] + 1) continue;
      levels[p] = levels[f.Node] + 1;
      // Without a cycle a path holds each node at most once, so with 3 nodes level 3 is the
      // highest possible and 4 proves a cycle.
      if (levels[p] > n || top + 1 > n) {
        ReportNetwork(ctx, "ARCDATA", 1001, 0, nullptr);
        return frame::kDataError;
      }
      net->MaxEchelon = std::max(net->MaxEchelon, levels[p]);
      stack[++top] = Frame{p, 0};
    }
  }
  return frame::kOk;
}

}  // namespace

// Works in two passes over the arcs: the first resolves names and counts neighbours, the second
// fills lists of exactly that size. Structural checks follow, and the echelon levels come last
// because they need the finished lists.
Status LinkArcs(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t n = net->NodeCount;
  for (int32_t i = 0; i < n; ++i) {
    net->Nodes[i].In.SuccessorCount = 0;
    net->Nodes[i].In.PredecessorCount = 0;
  }
  Status kept = frame::kOk;
  int32_t pred = kNotFound, succ = kNotFound;
  for (int32_t i = 0; i < net->ArcCount; ++i) {
    ArcRecord& a = net->Arcs[i];
    const bool same_pred = i > 0 && std::strcmp(a.Predecessor, net->Arcs[i - 1].Predecessor) == 0;
    // With arcs sorted by predecessor, a new name lies after the last one found: after index 4 the
    // search starts at 5. After EXTERNAL or an unknown name it starts at 0.
    if (!same_pred) pred = LookupSkuLoc(net, a.Predecessor, i == 0 || pred < 0 ? 0 : pred + 1);
    if (pred == kNotFound) {
      const tov_msg_arg args[2] = {frame::TextArg("PREDECESSOR"), frame::TextArg(a.Predecessor)};
      kept = ReportNetwork(ctx, "ARCDATA", 1036, 2, args);
    }
    // Within one predecessor the successors must be sorted and free of duplicates. A repeated pair
    // would be searched for after its own index and come back as unknown, so duplicates need
    // ruling out beforehand.
    succ = LookupSkuLoc(net, a.Successor, same_pred && succ >= 0 ? succ + 1 : 0);
    if (succ == kNotFound) {
      const tov_msg_arg args[2] = {frame::TextArg("SUCCESSOR"), frame::TextArg(a.Successor)};
      kept = ReportNetwork(ctx, "ARCDATA", 1036, 2, args);
    }
    // An arc with one unknown end counts for neither node. The loop goes on so that all unknown
    // names are reported in one run.
    if (pred == kNotFound || succ == kNotFound) {
      a.PredecessorIndex = a.SuccessorIndex = kNotFound;
      continue;
    }
    a.PredecessorIndex = pred;
    a.SuccessorIndex = succ;
    if (pred >= 0) net->Nodes[pred].In.SuccessorCount += 1;
    net->Nodes[succ].In.PredecessorCount += 1;
  }
  // Past this point no arc is marked kNotFound, which the indexing below depends on.
  TOV_TRY(kept);

  // Index and quantity lists, filled in arc order.
  for (int32_t i = 0; i < n; ++i) {
    NodeInput& in = net->Nodes[i].In;
    const auto s = static_cast<std::size_t>(std::max(in.SuccessorCount, 1));
    const auto p = static_cast<std::size_t>(std::max(in.PredecessorCount, 1));
    in.Successors = frame::PoolNew<int32_t>(net->Pool, s);
    in.SuccessorQty = frame::PoolNew<double>(net->Pool, s);
    in.Predecessors = frame::PoolNew<int32_t>(net->Pool, p);
    in.PredecessorQty = frame::PoolNew<double>(net->Pool, p);
    if (!in.Successors || !in.SuccessorQty || !in.Predecessors || !in.PredecessorQty)
      return OutOfMemory(ctx);
    // The counts now serve as fill positions and are back at their totals when the second pass
    // ends.
    in.SuccessorCount = 0;
    in.PredecessorCount = 0;
  }
  int32_t external_arcs = 0;
  for (int32_t i = 0; i < net->ArcCount; ++i) {
    const ArcRecord& a = net->Arcs[i];
    NodeInput& s = net->Nodes[a.SuccessorIndex].In;
    if (a.PredecessorIndex >= 0) {
      NodeInput& p = net->Nodes[a.PredecessorIndex].In;
      p.Successors[p.SuccessorCount] = a.SuccessorIndex;
      p.SuccessorQty[p.SuccessorCount++] = a.Quantity;
    } else {
      // EXTERNAL has no node record and so no successor list, but it is still entered among the
      // predecessors of the node it supplies.
      ++external_arcs;
    }
    s.Predecessors[s.PredecessorCount] = a.PredecessorIndex;
    s.PredecessorQty[s.PredecessorCount++] = a.Quantity;
  }

  bool any_leaf = false;
  for (int32_t i = 0; i < n; ++i) {
    NodeInput& in = net->Nodes[i].In;
    // Provisional: the levels from EchelonDepth replace it further down.
    in.Echelon = in.SuccessorCount > 0 ? 2 : 1;
    any_leaf = any_leaf || in.SuccessorCount == 0;
    if (in.PredecessorCount == 0) {
      const tov_msg_arg a = frame::TextArg(in.SkuLoc);
      kept = ReportNetwork(ctx, "NODEDATA", 1029, 1, &a);
    } else if (in.PredecessorCount > 1) {
      for (int32_t k = 0; k < in.PredecessorCount; ++k) {
        // EXTERNAL may be a node's only supplier but not one of several.
        if (in.Predecessors[k] != kExternal) continue;
        const tov_msg_arg a = frame::TextArg(in.SkuLoc);
        kept = ReportNetwork(ctx, "NODEDATA", 1013, 1, &a);
      }
    }
  }
  TOV_TRY(kept);
  // Every node supplies another, so there must be a cycle. EchelonDepth would not notice, as it
  // would have no node to start from.
  if (!any_leaf && n > 0) return ReportNetwork(ctx, "ARCDATA", 1001, 0, nullptr);

  auto* levels = frame::PoolNew<int32_t>(net->Pool, static_cast<std::size_t>(std::max(n, 1)));
  if (levels == nullptr) return OutOfMemory(ctx);
  TOV_TRY(EchelonDepth(ctx, levels));
  for (int32_t i = 0; i < n; ++i) net->Nodes[i].In.Echelon = levels[i];

  for (int32_t i = 0; i < net->ArcCount; ++i)
    net->Nodes[net->Arcs[i].SuccessorIndex].In.InboundPipelineCost += net->Arcs[i].PipelineCost;

  // With SINGLEECHELON=YES every SKU-location is supplied by EXTERNAL alone:
  // a network of several is a set of independent stocking points, each
  // evaluated on its own, and not the tree the count below asks for.
  if (ctx->SingleEchelon == 0 && net->ArcCount - external_arcs != n - 1) {
    const Status s = ReportNetwork(ctx, "ARCDATA", 1038, 0, nullptr);
    // With 5 nodes, 2 arcs from EXTERNAL and 3 others, 3 is not 4 but equals 5 - 2, so the rows
    // form two trees and the hint names both roots.
    if (external_arcs > 1 && net->ArcCount - external_arcs == n - external_arcs) {
      // Every SKU-location has one supplier, and several are supplied from
      // outside: the rows hold several trees under one NETWORKID.
      char roots[160];
      int32_t used = 0, named = 0;
      roots[0] = '\0';
      for (int32_t i = 0; i < net->ArcCount; ++i) {
        if (net->Arcs[i].PredecessorIndex != kExternal) continue;
        const char* name = net->Nodes[net->Arcs[i].SuccessorIndex].In.SkuLoc;
        const int w = std::snprintf(roots + used, sizeof roots - static_cast<std::size_t>(used),
                                    "%s%s", named > 0 ? ", " : "", name != nullptr ? name : "");
        // The last 8 bytes are kept back so that the ellipsis and its terminator fit. It is
        // written at used, over the name that came too close to the end.
        if (w < 0 || used + w >= static_cast<int32_t>(sizeof roots) - 8) {
          std::snprintf(roots + used, sizeof roots - static_cast<std::size_t>(used), ", ...");
          break;
        }
        used += w;
        ++named;
      }
      const tov_msg_arg h[2] = {frame::IntArg(external_arcs), frame::TextArg(roots)};
      // Must directly follow the report above: LogHint takes the latest counted message as the one
      // the hint belongs to.
      LogHint(ctx, 324, 2, h);
    }
    return s;
  }
  return frame::kOk;
}

Status ComputeEchelons(StepContext* ctx) {
  return GroupEchelons(ctx);
}

// Needs the levels and MaxEchelon that LinkArcs sets. Nodes are counted per level, the lists are
// allocated, then filled in index order; the counting relies on new groups starting at zero.
Status GroupEchelons(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t n = net->NodeCount;
  const int32_t groups = net->MaxEchelon;
  net->Groups =
      frame::PoolNew<EchelonGroup>(net->Pool, static_cast<std::size_t>(std::max(groups, 1)));
  if (net->Groups == nullptr) return OutOfMemory(ctx);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t level = net->Nodes[i].In.Echelon;
    if (level >= 1 && level <= groups) net->Groups[level - 1].Count += 1;
  }
  for (int32_t g = 0; g < groups; ++g) {
    net->Groups[g].Nodes = frame::PoolNew<int32_t>(
        net->Pool, static_cast<std::size_t>(std::max(net->Groups[g].Count, 1)));
    if (net->Groups[g].Nodes == nullptr) return OutOfMemory(ctx);
    // Reset to serve as the fill position in the next loop.
    net->Groups[g].Count = 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t level = net->Nodes[i].In.Echelon;
    if (level < 1 || level > groups) continue;
    EchelonGroup& g = net->Groups[level - 1];
    g.Nodes[g.Count++] = i;
  }
  // Levels 2, 1, 3, 1 for nodes 0 to 3 give the order 1, 3, 0, 2, so customers come before their
  // suppliers.
  int32_t k = 0;
  for (int32_t g = 0; g < groups; ++g)
    for (int32_t j = 0; j < net->Groups[g].Count; ++j)
      net->NodeOrder[k++] = net->Groups[g].Nodes[j];
  // Nodes outside the level range go to the end, so NodeOrder holds each node exactly once.
  for (int32_t i = 0; i < n; ++i)
    if (net->Nodes[i].In.Echelon < 1 || net->Nodes[i].In.Echelon > groups) net->NodeOrder[k++] = i;
  net->NodeFill = k;
  return frame::kOk;
}

Status LinkDemandRows(StepContext* ctx) {
  Network* net = ctx->Net;
  Status kept = frame::kOk;
  int32_t index = kNotFound;
  for (int32_t i = 0; i < net->DemandCount; ++i) {
    DemandRecord& d = net->Demands[i];
    // Rows with the same name share one lookup. The search resumes after the last index found,
    // which requires the demand rows to be sorted by name.
    if (i == 0 || std::strcmp(d.SkuLoc, net->Demands[i - 1].SkuLoc) != 0)
      index = LookupSkuLoc(net, d.SkuLoc, i == 0 || index < 0 ? 0 : index + 1);
    d.NodeIndex = index;
    if (index < 0) {
      // "EXTERNAL" is refused by the row check; anything else is unknown.
      const tov_msg_arg args[2] = {frame::TextArg("SKULOC"), frame::TextArg(d.SkuLoc)};
      // Every row of an unknown name is reported, not just the first, and the last error is
      // returned after all rows have been seen.
      kept = ReportNetwork(ctx, "DEMANDDATA", 1036, 2, args);
      d.NodeIndex = kNotFound;
    }
  }
  return kept;
}

}  // namespace tov::velt
