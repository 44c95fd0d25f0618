// simulate_passes.h - the passes of orders planned first (OrdersFirst,
// simulation.h): the members of the period loop's Block (simulate_block.h)
// that run a network whose orders do not depend on its suppliers' stock.
// Every order of every node over a pass of replications first, echelon 1
// upwards, from the demand alone; then each node over all periods of the
// pass, from the top echelon down: what its supplier shipped it, its
// receipts, its shipments to its successors (in the serving order where
// the supplier runs short), its external demand and its statistics.
// Included by simulate_block.h; private to the file that includes it.
#ifndef TOV_VELT_COMPUTE_SIMULATE_PASSES_H
#define TOV_VELT_COMPUTE_SIMULATE_PASSES_H

#include <algorithm>
#include <cstring>

#include "velt/compute/simulate_block.h"

namespace tov::velt {
namespace {

// A short supplier whose successors are at least one in kPickShare of
// their group's nodes picks them out of the serving order by a scan of it;
// fewer are sorted by their places in it.
constexpr int32_t kPickShare = 8;

// Sorts the n slots of `served` by their places place[slot] (all
// different). A few at a time, each slot goes straight to its place among
// them, the count of those placed before it (comparisons without branches,
// in packs).
inline void SortByRank(int32_t* served, int32_t n, const int32_t* place) {
  constexpr int32_t kFew = 32;
  if (n > kFew) {
    std::sort(served, served + n, [&](int32_t x, int32_t y) { return place[x] < place[y]; });
    return;
  }
  int32_t key[kFew], slot[kFew];
  for (int32_t i = 0; i < n; ++i) {
    slot[i] = served[i];
    key[i] = place[served[i]];
  }
  for (int32_t i = 0; i < n; ++i) {
    int32_t before = 0;
    for (int32_t j = 0; j < n; ++j) before += key[j] < key[i];
    served[before] = slot[i];
  }
}

template <int B, bool Continued>
inline void Block<B, Continued>::RunOrdersFirst() {
  if constexpr (Continued) {
    using P = NodePack;
    constexpr int N = Width<P>();
    for (int32_t g = 0; g < s_.Groups; ++g)
      for (int32_t k = s_.GroupFirst[g]; k < s_.GroupFirst[g + 1];) {
        if (k % N == 0 && k + N <= s_.GroupFirst[g + 1]) {
          PlanOrders<P>(k);
          k += N;
        } else {
          PlanOrders<double>(k++);
        }
      }
    for (int32_t g = s_.Groups - 1; g >= s_.LowestGroup; --g)
      for (int32_t k = s_.GroupFirst[g]; k < s_.GroupFirst[g + 1];) {
        if (k % N == 0 && k + N <= s_.GroupFirst[g + 1] && LeafPack<N>(k)) {
          PassLeaves<P>(k);
          k += N;
        } else {
          PassNode(k++);
        }
      }
    // The groups not simulated: their successors' orders are summed anew
    // by the next pass's plans.
    const int64_t span = static_cast<int64_t>(count_) * periods_;
    for (int32_t k = 0; k < s_.GroupFirst[s_.LowestGroup]; ++k)
      if (s_.SuccBegin[k] != s_.SuccBegin[k + 1])
        for (int64_t u = 0; u < span; ++u) s_.DemandRow[RowCell(k, u)] = 0.0;
  }
}

template <int B, bool Continued>
template <int N>
inline bool Block<B, Continued>::LeafPack(int32_t k) const {
  if (s_.SuccBegin[k] != s_.SuccBegin[k + N]) return false;
  for (int i = 0; i < N; ++i)
    if (s_.Supplier[k + i] < 0) return false;
  return true;
}

template <int B, bool Continued>
inline const double* Block<B, Continued>::SampleRow(int32_t k) const {
  const double* samples = s_.Params[k].ExternalSamples;
  return samples != nullptr ? samples + static_cast<int64_t>(first_) * periods_ : s_.ZeroRow;
}

template <int B, bool Continued>
inline void Block<B, Continued>::FetchRows(int32_t k, int n) const {
  const int64_t bytes = static_cast<int64_t>(count_) * periods_ * 8;
  for (int32_t j = k; j < k + n && j < s_.Slots; ++j)
    if (const double* row = s_.Params[j].ExternalSamples) {
      const char* at = reinterpret_cast<const char*>(row + static_cast<int64_t>(first_) * periods_);
      for (int64_t b = 0; b < bytes + 63; b += 64) __builtin_prefetch(at + b);
    }
}

template <int B, bool Continued>
template <typename P>
inline void Block<B, Continued>::PlanOrders(int32_t k) {
  constexpr int N = Width<P>();
  const double* rows[N];
  for (int i = 0; i < N; ++i) rows[i] = SampleRow(k + i);
  FetchRows(k + 4 * N, N);
  const bool shared = s_.Supplier[k] >= 0 && s_.SupplierRun[k] >= N;
  // Without successors nothing is ordered from the pack.
  const bool supplies = s_.SuccBegin[k] != s_.SuccBegin[k + N];
  const P low = Load<P>(s_.MinOrder + k), high = Load<P>(s_.MaxOrder + k);
  P position = Load<P>(s_.Position + k);
  int64_t u = 0;
  for (int32_t c = 0; c < count_; ++c) {
    const double* levels = LevelsOf(k);
    // A fresh start: due and the scheduled receipts within the lead
    // time; those of later periods enter the position as they come within
    // it.
    if (fresh_) position = Load<P>(s_.StartDue + k) + Load<P>(s_.StartWindow + k);
    const double* entering = fresh_ ? AmountsOf(k) + kSumPack : nullptr;
    for (int32_t t = 0; t < periods_; ++t, ++u, levels += 2 * kSumPack) {
      const P trigger = Load<P>(levels), upto = Load<P>(levels + kSumPack);
      // Orders of plain slots need no batches.
      const P order = OrderOf(OrdersNothing(trigger, position), upto - position,
                              [&](P x) { return WithinOrderLimits(x, low, high); });
      const int64_t at = RowCell(k, u);
      Store(s_.OrderRow + at, order);
      // What the node gets when its supplier holds enough and nothing is
      // due to it: its order as it is (its supplier's pass rewrites both
      // where that fails; PassNode those of a node supplied from outside).
      Store(s_.ShipRow + at, order > kZero ? order : P{});
      Store(s_.DueRow + at, P{});
      P sample;
      for (int i = 0; i < N; ++i) {
        SetElement(sample, i, rows[i][u]);
        AuditOrder(k + i, c, Element(order, i));
      }
      if (shared) {
        double& demand = s_.DemandRow[RowCell(s_.Supplier[k], u)];
        double sum = demand;
        for (int i = 0; i < N; ++i) sum += Element(order, i);
        demand = sum;
      } else {
        for (int i = 0; i < N; ++i) {
          const int32_t supplier = s_.Supplier[k + i];
          if (supplier >= 0) s_.DemandRow[RowCell(supplier, u)] += Element(order, i);
        }
      }
      position = (position + (order - (supplies ? Load<P>(s_.DemandRow + at) : P{}))) - sample;
      if (fresh_) position = position + Load<P>(entering + static_cast<int64_t>(t) * 2 * kSumPack);
    }
  }
  Store(s_.Position + k, position);
}

template <int B, bool Continued>
inline void Block<B, Continued>::PassNode(int32_t k) {
  const int32_t lead = s_.Lead[k];
  const double* const sample = SampleRow(k);
  FetchRows(k + 16, 1);
  SlotParams& params = s_.Params[k];
  const bool external = params.ExternalSamples != nullptr;
  const bool outside = s_.Supplier[k] == kOutside;
  const double* const carry = s_.Carry + static_cast<int64_t>(k) * s_.CarryWidth;
  // The first replication's opening stock arrives in its first period.
  const double opening = s_.Base == 0 ? s_.Pipeline[s_.Rings[k].First] : 0.0;
  const int32_t succ_first = s_.SuccBegin[k], succ_last = s_.SuccBegin[k + 1];
  const int32_t window_periods = params.DemandWindow;
  double stock = s_.OnHand[k], backlog = s_.ExtBacklog[k], window = s_.Window[k];
  double due = s_.DueIn[k], owed = s_.Owed[k];
  // How many successors are owed something (DueIn above 0).
  int32_t owing = 0;
  for (int32_t j = succ_first; j < succ_last; ++j) owing += s_.DueIn[s_.ServeOrder[j]] != 0.0;
  const double* const amounts = fresh_ ? AmountsOf(k) : nullptr;
  int64_t u = 0;
  for (int32_t c = 0; c < count_; ++c) {
    if (fresh_) {
      // Nothing on hand, backordered or owed; what AMOUNT schedules.
      stock = backlog = 0.0;
      due = s_.StartDue[k];
      window = s_.StartWindow[k];
      owing = 0;
      for (int32_t j = succ_first; j < succ_last; ++j) {
        const int32_t s = s_.ServeOrder[j];
        s_.DueIn[s] = s_.StartDue[s];
        owing += s_.DueIn[s] != 0.0;
      }
    } else if (c > 0) {
      OpenLedger(k, c, stock, due, backlog);
    }
    double demanded = 0.0;  // over the node's demand window
    for (int32_t t = 0; t < periods_; ++t, ++u) {
      const int64_t at = RowCell(k, u);
      const double order = s_.OrderRow[at];
      if (outside) {
        // EXTERNAL ships every request as it is.
        const double x = order + due;
        const double ship = x > kZero ? x : 0.0, rest = x > kZero ? 0.0 : due;
        AuditRequest(k, c, due + order - rest, ship);
        s_.ShipRow[at] = ship;
        due = rest;
      } else {
        due = s_.DueRow[at];
      }
      window += s_.ShipRow[at];
      double received;
      if (fresh_) {
        // Shipments of this replication, and the scheduled receipts.
        received = (t >= lead ? s_.ShipRow[RowCell(k, u - lead)] : 0.0) + amounts[t * 2 * kSumPack];
      } else {
        const double arriving = u >= lead ? s_.ShipRow[RowCell(k, u - lead)] : carry[u];
        received = (u == 0 ? arriving + opening : arriving) + 0.0;
      }
      AuditReceipt(k, c, received);
      const double in_transit =
          Receive(received, fresh_ ? amounts[t * 2 * kSumPack + kSumPack] : 0.0, stock, window);
      // The successors' orders; summed anew by their next plans.
      double total = s_.DemandRow[at];
      s_.DemandRow[at] = 0.0;
      if (succ_first == succ_last) {
        owed = 0.0;
      } else if (owing == 0 && stock >= total) {
        // Nothing owed and stock for every order: each successor gets its
        // order, as its plan wrote down.
        if constexpr (kAudit)
          for (int32_t j = succ_first; j < succ_last; ++j) {
            const double ship = s_.ShipRow[RowCell(s_.ServeOrder[j], u)];
            s_.OnHand[k] = stock -= ship;
            AuditRequest(s_.ServeOrder[j], c, s_.OrderRow[RowCell(s_.ServeOrder[j], u)], ship);
            AuditShipment(k, c, ship);
          }
        else
          stock -= total;
        owed = 0.0;
      } else {
        s_.OnHand[k] = stock;
        // The upper groups' successors first, as the period loop ships.
        for (int32_t j = succ_first; j < succ_last;) {
          const int32_t g = s_.SlotGroup[s_.ServeOrder[j]];
          int32_t end = j + 1;
          while (end < succ_last && s_.SlotGroup[s_.ServeOrder[end]] == g) ++end;
          ShipRound(k, c, t, j, end, g);
          j = end;
        }
        stock = s_.OnHand[k];
        owed = 0.0;
        owing = 0;
        for (int32_t j = succ_first; j < succ_last; ++j) {
          const double x = s_.DueIn[s_.ServeOrder[j]];
          owed += x;
          owing += x != 0.0;
        }
      }
      if (external) {
        const double before = stock;
        const double net = ServeDemand(stock, backlog, sample[u]);
        AuditDemand(k, c, sample[u], before, net);
        total = sample[u] + total;
      }
      const double b = BackordersOf(backlog, owed, stock);
      const double d = total;
      if (t < window_periods) demanded += d;
      AuditBackorders(backlog, due, owed);
      AddToSums(SumsOf(k, t), stock, b, due, d, order, received, in_transit);
    }
    if (window_periods > 0) {
      params.WindowDemand.Mean += demanded;
      params.WindowDemand.Variance += demanded * demanded;
    }
    CloseLedger(k, c, stock, due, backlog);
  }
  s_.OnHand[k] = stock;
  s_.ExtBacklog[k] = backlog;
  s_.Window[k] = window;
  s_.DueIn[k] = due;
  s_.Owed[k] = owed;
  if (!fresh_) KeepCarry(k, lead);
}

template <int B, bool Continued>
inline void Block<B, Continued>::KeepCarry(int32_t k, int32_t lead) {
  double* const carry = s_.Carry + static_cast<int64_t>(k) * s_.CarryWidth;
  const int64_t end = static_cast<int64_t>(count_) * periods_;
  for (int32_t j = 0; j < lead; ++j) carry[j] = s_.ShipRow[RowCell(k, end - lead + j)];
}

template <int B, bool Continued>
template <typename P>
inline void Block<B, Continued>::PassLeaves(int32_t k) {
  constexpr int N = Width<P>();
  const double* rows[N];
  int32_t lead[N];
  double opening[N];
  const double* carry[N];
  FetchRows(k + 4 * N, N);
  for (int i = 0; i < N; ++i) {
    rows[i] = SampleRow(k + i);
    lead[i] = s_.Lead[k + i];
    opening[i] = s_.Base == 0 ? s_.Pipeline[s_.Rings[k + i].First] : 0.0;
    carry[i] = s_.Carry + static_cast<int64_t>(k + i) * s_.CarryWidth;
  }
  const auto external = Load<P>(s_.External + k) != 0.0;
  P stock = Load<P>(s_.OnHand + k), backlog = Load<P>(s_.ExtBacklog + k);
  P window = Load<P>(s_.Window + k), due = Load<P>(s_.DueIn + k);
  const double* const amounts = fresh_ ? AmountsOf(k) : nullptr;
  int64_t u = 0;
  for (int32_t c = 0; c < count_; ++c) {
    if (fresh_) {
      stock = backlog = P{};
      window = Load<P>(s_.StartWindow + k);
    } else if (c > 0) {
      for (int i = 0; i < N; ++i)
        OpenLedger(k + i, c, Element(stock, i), Element(due, i), Element(backlog, i));
    }
    double demanded[N] = {};  // over each node's demand window
    for (int32_t t = 0; t < periods_; ++t, ++u) {
      const int64_t at = RowCell(k, u);
      due = Load<P>(s_.DueRow + at);
      window += Load<P>(s_.ShipRow + at);
      P arriving, sample;
      for (int i = 0; i < N; ++i) {
        double a;
        if (fresh_)
          a = t >= lead[i] ? s_.ShipRow[RowCell(k + i, u - lead[i])] : 0.0;
        else
          a = u >= lead[i] ? s_.ShipRow[RowCell(k + i, u - lead[i])] : carry[i][u];
        SetElement(arriving, i, !fresh_ && u == 0 ? a + opening[i] : a);
        SetElement(sample, i, rows[i][u]);
      }
      // Fresh starts add the scheduled receipts (continued runs + 0.0).
      const P received =
          arriving + (fresh_ ? Load<P>(amounts + static_cast<int64_t>(t) * 2 * kSumPack) : P{});
      if constexpr (kAudit)
        for (int i = 0; i < N; ++i) AuditReceipt(k + i, c, Element(received, i));
      const P in_transit = Receive(
          received,
          fresh_ ? Load<P>(amounts + static_cast<int64_t>(t) * 2 * kSumPack + kSumPack) : P{},
          stock, window);
      P served = stock, left = backlog;
      const P net = ServeDemand(served, left, sample);
      if constexpr (kAudit)
        for (int i = 0; i < N; ++i)
          if (Lane(external, i))
            AuditDemand(k + i, c, Element(sample, i), Element(stock, i), Element(net, i));
      stock = external ? served : stock;
      backlog = external ? left : backlog;
      const P d = external ? sample + 0.0 : P{};
      // Leaves owe no successor.
      const P b = BackordersOf(backlog, P{}, stock);
      if (t < s_.WindowPeriods)
        for (int i = 0; i < N; ++i)
          if (t < s_.Params[k + i].DemandWindow) demanded[i] += Element(d, i);
      if constexpr (kAudit)
        for (int i = 0; i < N; ++i) AuditBackorders(Element(backlog, i), Element(due, i), 0.0);
      AddToSums(SumsOf(k, t), stock, b, due, d, Load<P>(s_.OrderRow + at), received, in_transit);
    }
    for (int i = 0; i < N; ++i) {
      SlotParams& params = s_.Params[k + i];
      if (params.DemandWindow > 0) {
        params.WindowDemand.Mean += demanded[i];
        params.WindowDemand.Variance += demanded[i] * demanded[i];
      }
      CloseLedger(k + i, c, Element(stock, i), Element(due, i), Element(backlog, i));
    }
  }
  Store(s_.OnHand + k, stock);
  Store(s_.ExtBacklog + k, backlog);
  Store(s_.Window + k, window);
  Store(s_.DueIn + k, due);
  Store(s_.Owed + k, P{});
  if (!fresh_)
    for (int i = 0; i < N; ++i) KeepCarry(k + i, lead[i]);
}

template <int B, bool Continued>
inline void Block<B, Continued>::ShipRound(int32_t k, int32_t c, int32_t t, int32_t a, int32_t b,
                                           int32_t g) {
  const int64_t u = static_cast<int64_t>(c) * periods_ + t;
  double claimed = 0.0;
  for (int32_t j = a; j < b; ++j) {
    const int32_t s = s_.ServeOrder[j];
    const int64_t at = RowCell(s, u);
    const double low = s_.MinOrder[s], high = s_.MaxOrder[s];
    double ship, claim, rest;
    PlanRequests(
        s_.DueIn[s], s_.OrderRow[at], [&](double x) { return WithinOrderLimits(x, low, high); },
        /*orders_settled=*/true, ship, claim, rest);
    s_.ShipRow[at] = ship;
    s_.DueRow[at] = rest;
    claimed += claim;
  }
  if (s_.OnHand[k] >= claimed) {
    double left = s_.OnHand[k];
    for (int32_t j = a; j < b; ++j) {
      const int32_t s = s_.ServeOrder[j];
      const int64_t at = RowCell(s, u);
      const double ship = s_.ShipRow[at];
      left -= ship;
      if constexpr (kAudit) {
        s_.OnHand[k] = left;
        AuditRequest(s, c, s_.DueIn[s] + s_.OrderRow[at] - s_.DueRow[at], ship);
        AuditShipment(k, c, ship);
      }
      s_.DueIn[s] = s_.DueRow[at];
    }
    s_.OnHand[k] = left;
    return;
  }
  int32_t* const served = s_.ShortList;
  const int32_t n = b - a;
  for (int32_t j = a; j < b; ++j) {
    served[j - a] = s_.ServeOrder[j];
    s_.ShipRow[RowCell(s_.ServeOrder[j], u)] = 0.0;
  }
  const int32_t lo = s_.GroupFirst[g], count = s_.GroupFirst[g + 1] - lo;
  if (count > 1 && n > 1) {
    if (n * kPickShare >= count) {
      // Much of the group: k's successors (those whose supplier is k)
      // picked out of the serving order in one scan.
      if (const int32_t* serve = PassOrder(g, c, t)) {
        int32_t m = 0;
        for (int32_t i = 0; i < count && m < n; ++i) {
          const int32_t s = lo + serve[i];
          if (s_.Supplier[s] == k) served[m++] = s;
        }
      }
    } else if (const int32_t* rank = RankRow(g, c, t)) {
      SortByRank(served, n, rank - lo);
    }
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t s = served[i];
    const double x = s_.DueIn[s];
    if (x > kZero) ShipShortTo(k, s, c, u, x);
  }
  for (int32_t i = 0; i < n; ++i) {
    const int32_t s = served[i];
    const double x = s_.OrderRow[RowCell(s, u)] + s_.DueIn[s];
    if (x > kZero) ShipShortTo(k, s, c, u, x);
  }
  for (int32_t i = 0; i < n; ++i) s_.DueRow[RowCell(served[i], u)] = s_.DueIn[served[i]];
}

template <int B, bool Continued>
inline void Block<B, Continued>::ShipShortTo(int32_t k, int32_t s, int32_t c, int64_t u, double x) {
  const double ship = ShipmentOf(s_.Params[s].Terms, x, s_.OnHand[k]);
  s_.OnHand[k] -= ship;
  AuditShipment(k, c, ship);
  AuditRequest(s, c, x, ship);
  s_.DueIn[s] = StillDue(x, ship);
  if (ship > 0.0) s_.ShipRow[RowCell(s, u)] += ship;
}

template <int B, bool Continued>
inline const int32_t* Block<B, Continued>::PassOrder(int32_t g, int32_t c, int32_t t) {
  const bool given = net_->Groups[g].ProcessingOrder != nullptr;
  if (s_.PermRows == nullptr && !given) return nullptr;
  if (s_.PermRows == nullptr) return ServingRow(g, c, t, s_.ServeRow + s_.GroupFirst[g], true);
  if (!given && s_.WordsFirst[g] < 0) return nullptr;
  const int32_t lo = s_.GroupFirst[g], count = s_.GroupFirst[g + 1] - lo;
  const int64_t v = static_cast<int64_t>(c) * periods_ + t;
  int32_t* const row = s_.PermRows + static_cast<int64_t>(lo) * span_ + v * count;
  int32_t& stamp = s_.PermStamp[static_cast<int64_t>(g) * span_ + v];
  if (stamp != first_ + c + 1) {
    ServingRow(g, c, t, row, true);
    stamp = first_ + c + 1;
  }
  return row;
}

template <int B, bool Continued>
inline const int32_t* Block<B, Continued>::RankRow(int32_t g, int32_t c, int32_t t) {
  const int32_t lo = s_.GroupFirst[g], count = s_.GroupFirst[g + 1] - lo;
  const int64_t v = static_cast<int64_t>(c) * periods_ + t;
  int32_t* const rank = s_.RankRows + static_cast<int64_t>(lo) * span_ + v * count;
  int32_t& stamp = s_.RankStamp[static_cast<int64_t>(g) * span_ + v];
  if (stamp != first_ + c + 1) {
    const int32_t* serve = PassOrder(g, c, t);
    if (serve == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) rank[serve[i]] = i;
    stamp = first_ + c + 1;
  }
  return rank;
}

template <int B, bool Continued>
inline void Block<B, Continued>::OpenLedgers() {
  if constexpr (kAudit) {
    std::memset(s_.Audit->Ledger, 0,
                sizeof(double) * kLedgerFields * static_cast<std::size_t>(s_.Slots) *
                    static_cast<std::size_t>(count_));
    for (int32_t k = 0; k < s_.Slots; ++k) {
      if (!fresh_) {
        OpenLedger(k, 0, s_.OnHand[k], s_.DueIn[k], s_.ExtBacklog[k]);
        continue;
      }
      for (int32_t c = 0; c < count_; ++c) OpenLedger(k, c, 0.0, s_.StartDue[k], 0.0);
    }
  }
}

}  // namespace
}  // namespace tov::velt

#endif
