// simulate_packs.h - the packs of doubles the network simulation works on:
// two doubles in one SSE2 register, four in one AVX2 register, or a plain
// double, with the loads, stores, lane access and sums over lanes that
// make one text of code serve every width (simulate_block.h,
// inventory_rules.h). Everything here is private to the file that includes
// it (the AVX2 build of the period loop must lend nothing to the rest).
#ifndef TOV_VELT_COMPUTE_SIMULATE_PACKS_H
#define TOV_VELT_COMPUTE_SIMULATE_PACKS_H

#include <cstdint>

#include "velt/model.h"

namespace tov::velt {
namespace {

// Lanes are worked on in packs when several replications run side by side:
// two doubles in one SSE2 register, or four in one AVX2 register where the
// code is built for it (simulate_wide.cpp); a plain double when one
// replication runs alone. The element-wise operators, comparisons and ?: of
// the compiler's vector extension apply to all of them, so one text serves
// every width.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));
template <int B>
struct PackOf {
#if defined(__AVX2__)
  using Type = Quad;
#else
  using Type = Pair;
#endif
};
template <>
struct PackOf<1> {
  using Type = double;
};

template <typename V>
constexpr int Width() {
  return static_cast<int>(sizeof(V) / sizeof(double));
}
// A pack at any double's address. Accessed as doubles, so that a store
// through it is known not to change the simulation's array pointers.
typedef double LoosePair __attribute__((vector_size(16), aligned(8)));
typedef double LooseQuad __attribute__((vector_size(32), aligned(8)));
template <typename V>
inline V Load(const double* p) {
  if constexpr (sizeof(V) == sizeof(double))
    return *p;
  else if constexpr (sizeof(V) == sizeof(Pair))
    return *reinterpret_cast<const LoosePair*>(p);
  else
    return *reinterpret_cast<const LooseQuad*>(p);
}
template <typename V>
inline void Store(double* p, V v) {
  if constexpr (sizeof(V) == sizeof(double))
    *p = v;
  else if constexpr (sizeof(V) == sizeof(Pair))
    *reinterpret_cast<LoosePair*>(p) = v;
  else
    *reinterpret_cast<LooseQuad*>(p) = v;
}
template <typename V>
inline V Splat(double x) {
  return V{} + x;
}
inline double Element(double v, int) {
  return v;
}
template <typename V>
inline double Element(V v, int i) {
  return v[i];
}
inline void SetElement(double& v, int, double x) {
  v = x;
}
template <typename V>
inline void SetElement(V& v, int i, double x) {
  v[i] = x;
}
// The comparison mask of a pack (bool for a plain double).
template <typename V>
using MaskOf = decltype(V{} < V{});
inline bool Lane(bool m, int) {
  return m;
}
template <typename M>
inline bool Lane(M m, int i) {
  return m[i] != 0;
}
inline bool AllLanes(bool m) {
  return m;
}
template <typename M>
inline bool AllLanes(M m) {
  bool all = true;
  for (int i = 0; i < static_cast<int>(sizeof(M) / sizeof(m[0])); ++i) all = all && m[i] != 0;
  return all;
}
// A sum over the lanes of a block, taken in one order whatever the pack
// width, so that a processor with AVX2 gives the same results to the last
// bit: four running sums (of lanes 0, 4, 8, ..., of lanes 1, 5, 9, ...,
// and so on), then (s0 + s1) + (s2 + s3). A plain double is its own sum.
// Add takes the pack of lanes h .. h + W - 1.
template <typename V>
struct LaneSum {
  V s{};
  void Add(int, V x) { s += x; }
  double Total() const { return s; }
};
template <>
struct LaneSum<Pair> {
  Pair low{}, high{};  // lanes 0, 1 (mod 4) and lanes 2, 3 (mod 4)
  void Add(int h, Pair x) {
    if (h % 4 == 0)
      low += x;
    else
      high += x;
  }
  double Total() const { return (low[0] + low[1]) + (high[0] + high[1]); }
};
template <>
struct LaneSum<Quad> {
  Quad s{};
  void Add(int, Quad x) { s += x; }
  double Total() const { return (s[0] + s[1]) + (s[2] + s[3]); }
};
// The sum and the sum of squares of a value over the lanes, added to a
// statistic's running pair.
template <typename V>
struct LaneMoments {
  LaneSum<V> sum, squares;
  void Add(int h, V x) {
    sum.Add(h, x);
    squares.Add(h, x * x);
  }
  void AddTo(MomentPair& pair) const {
    pair.Mean += sum.Total();
    pair.Variance += squares.Total();
  }
};
// Counts of lanes whose mask is set: a pack's mask (all ones, -1, where
// set) counts in place; a plain double's bool in an integer.
template <typename M>
struct TallyOf {
  using Type = M;
};
template <>
struct TallyOf<bool> {
  using Type = int64_t;
};
inline void Tally(int64_t& count, bool m) {
  count += m ? 1 : 0;
}
template <typename M>
inline void Tally(M& count, M m) {
  count -= m;
}
inline int64_t Count(int64_t count) {
  return count;
}
template <typename M>
inline int64_t Count(M count) {
  int64_t n = 0;
  for (int i = 0; i < static_cast<int>(sizeof(M) / sizeof(count[0])); ++i) n += count[i];
  return n;
}

}  // namespace
}  // namespace tov::velt

#endif
