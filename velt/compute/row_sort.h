// The stable sort of a network's row tables (demand and inventory rows).
//
// Rows usually arrive in order, so a sorted table is detected in one pass;
// otherwise a bottom-up merge sort uses a scratch table from the network
// pool. When the pool cannot give one, a heap sort stands in: O(n log n)
// and no memory, made stable by the rows' positions, which it keeps in
// their NodeIndex while it runs. The result is the same order either way
// (equal keys in the order they had). A sort must not fail, so it needs
// rows not yet linked to their nodes: linking sets NodeIndex afterwards,
// and the heap sort leaves it kNotFound.
#ifndef TOV_VELT_COMPUTE_ROW_SORT_H
#define TOV_VELT_COMPUTE_ROW_SORT_H

#include <cstdint>
#include <cstring>

#include "frame/frame.h"
#include "velt/model.h"

namespace tov::velt {

namespace row_sort {

// Row i goes before row j: by key, equal keys by position.
template <typename Row, typename Less>
bool Before(const Row& a, const Row& b, Less& less) {
  if (less(a, b)) return true;
  if (less(b, a)) return false;
  return a.NodeIndex < b.NodeIndex;
}

template <typename Row, typename Less>
void SiftDown(Row* rows, int32_t root, int32_t count, Less& less) {
  for (;;) {
    // 64-bit child index: 2 root + 1 must not overflow near 2^31 rows.
    const int64_t l = 2 * static_cast<int64_t>(root) + 1;
    if (l >= count) return;
    int32_t big = static_cast<int32_t>(l);
    if (l + 1 < count && Before(rows[big], rows[l + 1], less)) big = static_cast<int32_t>(l + 1);
    if (!Before(rows[root], rows[big], less)) return;
    const Row t = rows[root];
    rows[root] = rows[big];
    rows[big] = t;
    root = big;
  }
}

template <typename Row, typename Less>
void HeapSort(Row* rows, int32_t n, Less& less) {
  for (int32_t i = 0; i < n; ++i) rows[i].NodeIndex = i;
  for (int32_t i = n / 2 - 1; i >= 0; --i) SiftDown(rows, i, n, less);
  for (int32_t end = n - 1; end > 0; --end) {
    const Row t = rows[0];
    rows[0] = rows[end];
    rows[end] = t;
    SiftDown(rows, 0, end, less);
  }
  for (int32_t i = 0; i < n; ++i) rows[i].NodeIndex = kNotFound;
}

}  // namespace row_sort

template <typename Row, typename Less>
void StableSortRows(tov_pool* pool, Row* rows, int32_t n, Less less) {
  if (rows == nullptr || n < 2) return;
  bool sorted = true;
  for (int32_t i = 1; i < n && sorted; ++i) sorted = !less(rows[i], rows[i - 1]);
  if (sorted) return;
  Row* scratch = frame::PoolNew<Row>(pool, static_cast<std::size_t>(n));
  if (scratch == nullptr) {
    row_sort::HeapSort(rows, n, less);
    return;
  }
  Row* from = rows;
  Row* to = scratch;
  // 64-bit bounds: doubling a run length must not overflow near 2^31 rows.
  for (int64_t width = 1; width < n; width *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * width) {
      const int64_t mid = lo + width < n ? lo + width : n;
      const int64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      int64_t i = lo, j = mid, k = lo;
      // Taking from the left run on ties keeps equal keys in input order.
      while (i < mid && j < hi) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    Row* t = from;
    from = to;
    to = t;
  }
  if (from != rows) std::memcpy(rows, from, sizeof(Row) * static_cast<std::size_t>(n));
}

}  // namespace tov::velt

#endif
