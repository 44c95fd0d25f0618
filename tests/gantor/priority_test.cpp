// The priority list of GANTOR's greedy phase against a straightforward
// reference: a literal Shell sort for the first pass and a list in which the
// item that received a unit is erased and inserted again ahead of every item
// with an equal ratio. Ratios come from small sets so that ties abound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gantor/priority.h"

namespace {

using tov::gantor::BuildKeyedList;
using tov::gantor::BuildList;
using tov::gantor::ChainEntry;
using tov::gantor::Head;
using tov::gantor::HeapEntry;
using tov::gantor::KeyArray;
using tov::gantor::MoveItem;
using tov::gantor::PriorityList;
using tov::gantor::RemoveItem;
using tov::gantor::ShellListOrder;
using tov::gantor::UpdateKey;

// The first-pass list as specified: the index array sorted increasingly by
// a Shell sort (gaps n/2, halved to 1, moving only past strictly greater
// keys), read backwards.
std::vector<int32_t> ReferenceShellList(const std::vector<double>& ratio) {
  const int n = static_cast<int>(ratio.size());
  std::vector<int32_t> a(n);
  for (int i = 0; i < n; ++i) a[i] = i;
  for (int gap = n / 2; gap > 0; gap /= 2) {
    for (int i = gap; i < n; ++i) {
      for (int j = i; j >= gap && ratio[a[j - gap]] > ratio[a[j]]; j -= gap)
        std::swap(a[j], a[j - gap]);
    }
  }
  std::reverse(a.begin(), a.end());
  return a;
}

std::vector<int32_t> FastShellList(const std::vector<double>& ratio) {
  const int32_t n = static_cast<int32_t>(ratio.size());
  std::vector<int32_t> order(n);
  std::vector<ChainEntry> work(n);
  ShellListOrder(KeyArray{ratio.data(), sizeof(double)}, n, order.data(), work.data());
  return order;
}

std::vector<double> TiedRatios(std::mt19937& rng, int n, int distinct) {
  std::uniform_int_distribution<int> pick(0, distinct - 1);
  std::vector<double> r(n);
  for (double& x : r) x = 0.125 * pick(rng);
  return r;
}

TEST(GantorPriority, FirstPassMatchesTheShellSortOnTiedRandomRatios) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 64, 100, 127, 128, 255, 1000}) {
    for (int distinct : {1, 2, 3, 5, 40}) {
      for (int rep = 0; rep < 4; ++rep) {
        const std::vector<double> r = TiedRatios(rng, n, distinct);
        ASSERT_EQ(FastShellList(r), ReferenceShellList(r)) << "n=" << n << " distinct=" << distinct;
      }
    }
  }
}

// Inputs that make the Shell sort's own insertion passes quadratic (large
// keys on the even places, small ones on the odd places, n a power of two),
// so the chains are finished by the (key, position) sort.
TEST(GantorPriority, FirstPassMatchesTheShellSortOnItsWorstCases) {
  std::mt19937 rng(11);
  for (int n : {1024, 4096}) {
    for (int distinct : {2, 6, 1000}) {
      std::vector<double> r(n);
      std::uniform_int_distribution<int> pick(0, distinct - 1);
      for (int i = 0; i < n; ++i) r[i] = (i % 2 == 0 ? 1000.0 : 0.0) + pick(rng);
      ASSERT_EQ(FastShellList(r), ReferenceShellList(r)) << "n=" << n;
      std::vector<double> descending(n);
      for (int i = 0; i < n; ++i) descending[i] = (n - i) / (distinct > 2 ? 3 : 700);
      ASSERT_EQ(FastShellList(descending), ReferenceShellList(descending)) << "n=" << n;
    }
  }
}

TEST(GantorPriority, EqualRatiosInTwoAndThreeItemListsComeFromTheBack) {
  // With every ratio equal nothing moves, so the list is the input reversed.
  EXPECT_EQ(FastShellList({0.5, 0.5}), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(FastShellList({0.5, 0.5, 0.5}), (std::vector<int32_t>{2, 1, 0}));
  // Decreasing order with the ties: [2, 1, 2, 1] -> gap 2 sorts (2, 2) and
  // (1, 1) without moves, gap 1 gives 1(1) 1(3) 2(0) 2(2); read backwards.
  EXPECT_EQ(FastShellList({2, 1, 2, 1}), (std::vector<int32_t>{2, 0, 3, 1}));
}

// The reference list of the greedy phase.
struct ReferenceList {
  std::vector<int32_t> items;  // head first
  std::vector<double> ratio;

  // Erases k and inserts it before the first item whose ratio is not
  // greater than its new one: ahead of every equal ratio.
  void Move(int32_t k, double r) {
    items.erase(std::find(items.begin(), items.end(), k));
    ratio[k] = r;
    auto at = std::find_if(items.begin(), items.end(), [&](int32_t j) { return ratio[j] <= r; });
    items.insert(at, k);
  }
};

// One simulated greedy phase: each item may take a number of units (its
// MaxStock) and costs a price; the budget is shared. The chosen item is the
// first in list order that can still take a unit. The heap drops items that
// can never take a unit again; the reference walks past them.
void SimulatePhase(std::mt19937& rng, int n, int distinct) {
  std::uniform_int_distribution<int> cap(0, 6), price(1, 4), pick(0, distinct - 1);
  std::vector<int> room(n), cost(n);
  for (int k = 0; k < n; ++k) {
    room[k] = cap(rng);
    cost[k] = price(rng);
  }
  std::vector<double> ratio = TiedRatios(rng, n, distinct);
  int budget = 3 * n;

  ReferenceList ref{ReferenceShellList(ratio), ratio};
  std::vector<int32_t> order = FastShellList(ratio);
  PriorityList list{};
  std::vector<HeapEntry> heap(n);
  std::vector<int32_t> position(n, -1);
  list.Heap = heap.data();
  list.Position = position.data();
  BuildList(list, order.data(), n, KeyArray{ratio.data(), sizeof(double)});

  auto able = [&](int32_t k) { return room[k] > 0 && cost[k] <= budget; };
  for (int unit = 0;; ++unit) {
    int32_t expected = -1;
    for (int32_t k : ref.items)
      if (able(k)) {
        expected = k;
        break;
      }
    int32_t k = Head(list);
    while (k >= 0 && !able(k)) {
      RemoveItem(list, k);
      k = Head(list);
    }
    ASSERT_EQ(k, expected) << "unit " << unit << " n=" << n;
    if (k < 0) break;
    --room[k];
    budget -= cost[k];
    const double next = 0.125 * pick(rng);
    ref.Move(k, next);
    MoveItem(list, k, next);
  }
}

TEST(GantorPriority, HeapChoosesLikeTheReferenceListThroughWholePhases) {
  std::mt19937 rng(2026);
  for (int n : {1, 2, 3, 5, 8, 13, 50, 200}) {
    for (int distinct : {1, 2, 4, 16}) {
      for (int rep = 0; rep < 10; ++rep) SimulatePhase(rng, n, distinct);
    }
  }
}

TEST(GantorPriority, KeyedListFindsTheLargestKeyAfterUpdates) {
  std::mt19937 rng(5);
  const int n = 300;
  std::vector<double> key(n);
  std::uniform_real_distribution<double> u(0, 1);
  for (double& x : key) x = std::floor(u(rng) * 20) / 20;
  PriorityList list{};
  std::vector<HeapEntry> heap(n);
  std::vector<int32_t> position(n);
  list.Heap = heap.data();
  list.Position = position.data();
  BuildKeyedList(list, n, KeyArray{key.data(), sizeof(double)});
  for (int step = 0; step < 2000; ++step) {
    ASSERT_EQ(list.Heap[0].Ratio, *std::max_element(key.begin(), key.end())) << step;
    const int k = static_cast<int>(u(rng) * n);
    key[k] = std::floor(u(rng) * 20) / 20;
    UpdateKey(list, k, key[k]);
  }
}

}  // namespace
