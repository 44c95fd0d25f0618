// simulate_audit.h - the conservation audit of the network simulation,
// built into the test build only (TOV_SIM_AUDIT; normal builds leave it
// out and the period loop calls empty members instead). Every node and
// replication keeps a ledger of what it started with, received, shipped,
// ordered and was asked for; closed, the ledger must balance: stock in
// equals stock out, every order is shipped or still due, all demand is
// served or backordered. The worst imbalances, the lowest supplier stock
// after a shipment and the lowest backorder seen go to SimAudit
// (simulation.h). Members of the period loop's Block (simulate_block.h),
// included by it; private to the file that includes it.
#ifndef TOV_VELT_COMPUTE_SIMULATE_AUDIT_H
#define TOV_VELT_COMPUTE_SIMULATE_AUDIT_H

#include <cmath>
#include <cstring>

#include "velt/compute/simulate_block.h"

#if defined(TOV_SIM_AUDIT)
namespace tov::velt {
namespace {

template <int B, bool Continued>
inline double* Block<B, Continued>::Ledger(int32_t k, int l) const {
  const int64_t at = Continued ? static_cast<int64_t>(l) * s_.Slots + k : Cell(k, l);
  return s_.Audit->Ledger + at * kLedgerFields;
}

template <int B, bool Continued>
inline void Block<B, Continued>::Audit(int32_t k, bool open) {
  for (int l = 0; l < B; ++l) {
    const int64_t c = Cell(k, l);
    if (open) {
      std::memset(Ledger(k, l), 0, sizeof(double) * kLedgerFields);
      OpenLedger(k, l, s_.OnHand[c], s_.DueIn[c], s_.ExtBacklog[c]);
    } else {
      CloseLedger(k, l, s_.OnHand[c], s_.DueIn[c], s_.ExtBacklog[c]);
    }
  }
}

template <int B, bool Continued>
inline void Block<B, Continued>::OpenLedger(int32_t k, int l, double on_hand, double due,
                                            double backlog) {
  double* e = Ledger(k, l);
  e[kStartOnHand] = on_hand;
  e[kStartDue] = due;
  e[kStartBacklog] = backlog;
}

template <int B, bool Continued>
inline void Block<B, Continued>::CloseLedger(int32_t k, int l, double on_hand, double due,
                                             double backlog) {
  SimAudit& a = *s_.Audit;
  const double* e = Ledger(k, l);
  const double stock = e[kStartOnHand] + e[kReceived] - e[kShippedDown] - e[kTaken] - on_hand;
  const double orders = e[kStartDue] + e[kOrdered] + e[kOverShipped] - e[kShippedIn] - due;
  const double demand = e[kDemand] - e[kTaken] - (backlog - e[kStartBacklog]);
  auto worst = [](double& kept, double imbalance, double scale) {
    const double relative = std::fabs(imbalance) / scale;
    if (!(relative <= kept)) kept = relative;
  };
  worst(a.MaxStockImbalance, stock, 1.0 + e[kReceived] + e[kStartOnHand]);
  worst(a.MaxOrderImbalance, orders, 1.0 + e[kOrdered] + e[kStartDue]);
  worst(a.MaxDemandImbalance, demand, 1.0 + e[kDemand] + e[kStartBacklog]);
  a.Received += e[kReceived];
  a.Shipped += e[kShippedDown];
  a.Taken += e[kTaken];
  a.NodeReplications += 1;
}

template <int B, bool Continued>
inline void Block<B, Continued>::AuditShipment(int32_t supplier, int l, double quantity) {
  Ledger(supplier, l)[kShippedDown] += quantity;
  const double left = s_.OnHand[Continued ? supplier : Cell(supplier, l)];
  const double floor = left / (1.0 + std::fabs(quantity));
  if (floor < s_.Audit->LowestSupplierStock) s_.Audit->LowestSupplierStock = floor;
}

template <int B, bool Continued>
inline void Block<B, Continued>::AuditRequest(int32_t k, int l, double x, double ship) {
  double* e = Ledger(k, l);
  e[kShippedIn] += ship;
  if (ship > x) e[kOverShipped] += ship - x;
}

template <int B, bool Continued>
inline void Block<B, Continued>::AuditDemand(int32_t k, int l, double d, double on_hand,
                                             double net) {
  double* e = Ledger(k, l);
  e[kDemand] += d;
  e[kTaken] += on_hand - (net > 0.0 ? net : 0.0);
}

template <int B, bool Continued>
inline void Block<B, Continued>::AuditBackorders(double backlog, double due, double owed) {
  double& low = s_.Audit->LowestBackorder;
  if (backlog < low) low = backlog;
  if (due < low) low = due;
  if (owed < low) low = owed;
}

}  // namespace
}  // namespace tov::velt
#endif

#endif
