// Builds a VELT network record directly in a network pool of the fake host,
// from small specifications, as the row checks would have stored it: names
// trimmed and upper case, defaults filled in. Nodes and arcs are stored in
// the sorted order the network checks establish (or as given, for the
// preparation sequences to sort); demand and inventory rows in the order
// given.
#ifndef TOV_TESTS_VELT_COMPUTE_TEST_NETWORK_H
#define TOV_TESTS_VELT_COMPUTE_TEST_NETWORK_H

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/frame.h"
#include "velt/compute/compute.h"
#include "velt/input/network.h"
#include "velt/model.h"

namespace tov::test {

struct NodeSpec {
  std::string Name;
  int LeadTime = 0;
  int LeadTimeMin = -1;  // -1: equal to LeadTime
  int LeadTimeMax = -1;
  double ServiceLevel = 0.95;
  int16_t Service = velt::kServiceRr;
  int Pbr = 1;
  double HoldingCost = 1.0;
  int16_t Policy = velt::kPolicyBs;
  int NextReplenish = 1;
  double DemandInterval = 1.0;
};

struct ArcSpec {
  std::string Predecessor;  // "EXTERNAL" for the outside source
  std::string Successor;
  double Quantity = 1.0;
  double PipelineCost = 0.0;
};

struct DemandSpec {
  std::string Name;
  int Period;
  double Mean;
  double Variance;
  double PeriodDesc = 0.0;
};

struct InventorySpec {
  std::string Name;
  int Period;
  double Amount = 0.0;
  double ReorderLevel = 0.0;
  double OrderUpToLevel = 0.0;
  int OrderFlag = 1;
};

class TestNetwork {
 public:
  TestNetwork(velt::StepContext* ctx, std::vector<NodeSpec> nodes, std::vector<ArcSpec> arcs,
              std::vector<DemandSpec> demands = {}, std::vector<InventorySpec> inventory = {},
              bool sorted = true)
      : ctx_(ctx) {
    if (sorted) {
      std::stable_sort(nodes.begin(), nodes.end(),
                       [](const NodeSpec& a, const NodeSpec& b) { return a.Name < b.Name; });
      std::stable_sort(arcs.begin(), arcs.end(), [](const ArcSpec& a, const ArcSpec& b) {
        return a.Predecessor != b.Predecessor ? a.Predecessor < b.Predecessor
                                              : a.Successor < b.Successor;
      });
    }
    tov_pool* pool = frame::CreatePool("network");
    Net = frame::PoolNew<velt::Network>(pool);
    Net->Pool = pool;
    Net->Id = Text("NET1");
    Net->IdLength = 4;
    ctx->Net = Net;

    Net->NodeCount = Net->NodeFill = static_cast<int32_t>(nodes.size());
    Net->Nodes = frame::PoolNew<velt::NodeRecord>(pool, nodes.size() + 1);
    Net->NodeOrder = frame::PoolNew<int32_t>(pool, nodes.size() + 1);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const NodeSpec& s = nodes[i];
      velt::NodeInput& in = Net->Nodes[i].In;
      in.SkuLoc = Text(s.Name);
      in.ServiceType = Text(s.Service == velt::kServiceFr   ? "FR"
                            : s.Service == velt::kServiceBr ? "BR"
                                                            : "RR");
      in.PolicyType = Text(s.Policy == velt::kPolicySs ? "SS" : "BS");
      in.LeadTime = s.LeadTime;
      in.LeadTimeMin = s.LeadTimeMin < 0 ? s.LeadTime : s.LeadTimeMin;
      in.LeadTimeMax = s.LeadTimeMax < 0 ? s.LeadTime : s.LeadTimeMax;
      in.ServiceLevel = s.ServiceLevel;
      in.ServiceCode = s.Service;
      in.PolicyCode = s.Policy;
      in.Pbr = s.Pbr;
      in.HoldingCost = s.HoldingCost;
      in.NextReplenish = s.NextReplenish;
      in.DemandInterval = s.DemandInterval;
      in.LotUnit = 1;
      in.OrderMax = velt::kHugeValue;
      index_.emplace(s.Name, static_cast<int32_t>(i));
    }

    Net->ArcCount = Net->ArcFill = static_cast<int32_t>(arcs.size());
    Net->Arcs = frame::PoolNew<velt::ArcRecord>(pool, arcs.size() + 1);
    for (std::size_t i = 0; i < arcs.size(); ++i) {
      Net->Arcs[i].Predecessor = Text(arcs[i].Predecessor);
      Net->Arcs[i].Successor = Text(arcs[i].Successor);
      Net->Arcs[i].Quantity = arcs[i].Quantity;
      Net->Arcs[i].PipelineCost = arcs[i].PipelineCost;
    }

    Net->DemandCount = Net->DemandFill = static_cast<int32_t>(demands.size());
    Net->Demands = frame::PoolNew<velt::DemandRecord>(pool, demands.size() + 1);
    for (std::size_t i = 0; i < demands.size(); ++i) {
      velt::DemandRecord& d = Net->Demands[i];
      d.SkuLoc = Text(demands[i].Name);
      d.Period = demands[i].Period;
      d.Mean = demands[i].Mean;
      d.Variance = demands[i].Variance;
      d.PeriodDesc = demands[i].PeriodDesc;
      d.NodeIndex = Index(demands[i].Name);
    }

    Net->InventoryCount = Net->InventoryFill = static_cast<int32_t>(inventory.size());
    Net->Inventories = frame::PoolNew<velt::InventoryRecord>(pool, inventory.size() + 1);
    for (std::size_t i = 0; i < inventory.size(); ++i) {
      velt::InventoryRecord& r = Net->Inventories[i];
      r.SkuLoc = Text(inventory[i].Name);
      r.Period = inventory[i].Period;
      r.Amount = inventory[i].Amount;
      r.ReorderLevel = inventory[i].ReorderLevel;
      r.OrderUpToLevel = inventory[i].OrderUpToLevel;
      r.OrderFlag = inventory[i].OrderFlag;
      r.NodeIndex = Index(inventory[i].Name);
    }
  }

  ~TestNetwork() {
    if (ctx_->Net == Net) ctx_->Net = nullptr;
    velt::ReleaseStreams(Net);
    frame::ReleasePool(Net->Pool);
  }

  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  // The index of a node by name, -2 when there is none. The table may have
  // been sorted since it was built: a remembered index is checked first.
  int32_t Index(const std::string& name) const {
    const auto it = index_.find(name);
    if (it != index_.end() && it->second < Net->NodeCount &&
        name == Net->Nodes[it->second].In.SkuLoc)
      return it->second;
    for (int32_t i = 0; i < Net->NodeCount; ++i)
      if (name == Net->Nodes[i].In.SkuLoc) return i;
    return velt::kNotFound;
  }
  velt::NodeRecord& Node(const std::string& name) { return Net->Nodes[Index(name)]; }

  // The network code's linking: arcs to nodes, echelon depths and groups.
  // Returns the first non-zero status.
  frame::Status Link() {
    TOV_TRY(velt::LinkArcs(ctx_));
    return velt::ComputeEchelons(ctx_);
  }

  // Sets the stationary external demand of a node directly.
  void SetDemand(const std::string& name, double mean, double variance) {
    Node(name).Ser.ExternalDemandMean = mean;
    Node(name).Ser.ExternalDemandVar = variance;
  }

  velt::Network* Net = nullptr;

 private:
  // A zero-filled name buffer with room to spare, as the tables have.
  char* Text(const std::string& s) {
    char* t = static_cast<char*>(frame::PoolAlloc(Net->Pool, s.size() + 9));
    std::memcpy(t, s.data(), s.size());
    return t;
  }

  velt::StepContext* ctx_;
  std::unordered_map<std::string, int32_t> index_;
};

}  // namespace tov::test

#endif
