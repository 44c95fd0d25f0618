// priority.cpp - first-pass order and the heap of the priority list.
#include "gantor/priority.h"

#include <algorithm>
#include <cstddef>

namespace tov::gantor {

namespace {

// Sorts one chain (positions first, first + gap, ...; m elements) of a
// exactly as an insertion sort that moves only past strictly greater keys
// would.
void SortChain(int32_t* a, int32_t first, int32_t gap, int32_t m, KeyArray ratio,
               ChainEntry* work) {
  // Insertion sort while its moves stay within a budget of a merge sort's
  // work; a chain still unsorted then is finished by a sort on (key,
  // position), which is the same stable order.
  int64_t budget = 64;
  for (int32_t t = m; t > 1; t >>= 1) budget += 2 * static_cast<int64_t>(m);
  int64_t moves = 0;
  int32_t done = 1;
  for (; done < m && moves <= budget; ++done) {
    const std::ptrdiff_t i = first + static_cast<std::ptrdiff_t>(done) * gap;
    const int32_t v = a[i];
    const double key = ratio[v];
    std::ptrdiff_t j = i;
    while (j - gap >= first && ratio[a[j - gap]] > key) {
      a[j] = a[j - gap];
      j -= gap;
      ++moves;
    }
    a[j] = v;
  }
  if (done >= m) return;
  // The stable order of the current chain equals that of the original one:
  // the sorted prefix kept equal keys in their original order.
  for (int32_t p = 0; p < m; ++p) {
    const int32_t v = a[first + static_cast<std::ptrdiff_t>(p) * gap];
    work[p] = ChainEntry{ratio[v], p, v};
  }
  std::sort(work, work + m, [](const ChainEntry& x, const ChainEntry& y) {
    return x.Key < y.Key || (x.Key == y.Key && x.Position < y.Position);
  });
  for (int32_t p = 0; p < m; ++p)
    a[first + static_cast<std::ptrdiff_t>(p) * gap] = work[p].ItemIndex;
}

void Swap(PriorityList& list, int32_t i, int32_t j) {
  const HeapEntry t = list.Heap[i];
  list.Heap[i] = list.Heap[j];
  list.Heap[j] = t;
  list.Position[list.Heap[i].ItemIndex] = i;
  list.Position[list.Heap[j].ItemIndex] = j;
}

void SiftUp(PriorityList& list, int32_t i) {
  while (i > 0) {
    const int32_t parent = (i - 1) / 2;
    if (!Before(list.Heap[i], list.Heap[parent])) break;
    Swap(list, i, parent);
    i = parent;
  }
}

void SiftDown(PriorityList& list, int32_t i) {
  for (;;) {
    const int32_t l = 2 * i + 1;
    if (l >= list.Size) break;
    int32_t best = l;
    if (l + 1 < list.Size && Before(list.Heap[l + 1], list.Heap[l])) best = l + 1;
    if (!Before(list.Heap[best], list.Heap[i])) break;
    Swap(list, i, best);
    i = best;
  }
}

// Restores the heap order around entry i after its key changed.
void Resettle(PriorityList& list, int32_t i) {
  const int32_t k = list.Heap[i].ItemIndex;
  SiftUp(list, i);
  SiftDown(list, list.Position[k]);
}

}  // namespace

void ShellListOrder(KeyArray ratio, int32_t n, int32_t* order, ChainEntry* work) {
  if (n <= 0) return;
  // Sort the identity permutation in place of order, then reverse it.
  int32_t* a = order;
  for (int32_t i = 0; i < n; ++i) a[i] = i;
  for (int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (int32_t first = 0; first < gap; ++first) {
      const int32_t m = (n - first + gap - 1) / gap;
      if (m > 1) SortChain(a, first, gap, m, ratio, work);
    }
  }
  std::reverse(a, a + n);
}

void BuildList(PriorityList& list, const int32_t* order, int32_t count, KeyArray ratio) {
  // A list in order is already a heap: every parent precedes its children.
  for (int32_t p = 0; p < count; ++p) {
    const int32_t k = order[p];
    list.Heap[p] = HeapEntry{ratio[k], p, k};
    list.Position[k] = p;
  }
  list.Size = count;
  list.NextFront = -1;
}

void BuildKeyedList(PriorityList& list, int32_t n, KeyArray key) {
  for (int32_t k = 0; k < n; ++k) {
    list.Heap[k] = HeapEntry{key[k], k, k};
    list.Position[k] = k;
  }
  list.Size = n;
  list.NextFront = -1;
  for (int32_t i = n / 2 - 1; i >= 0; --i) SiftDown(list, i);
}

void RemoveItem(PriorityList& list, int32_t k) {
  const int32_t i = list.Position[k];
  const int32_t last = list.Size - 1;
  if (i != last) Swap(list, i, last);
  list.Position[k] = -1;
  list.Size = last;
  if (i < list.Size) Resettle(list, i);
}

void MoveItem(PriorityList& list, int32_t k, double ratio) {
  const int32_t i = list.Position[k];
  list.Heap[i].Ratio = ratio;
  list.Heap[i].Sequence = list.NextFront--;
  Resettle(list, i);
}

void UpdateKey(PriorityList& list, int32_t k, double ratio) {
  const int32_t i = list.Position[k];
  list.Heap[i].Ratio = ratio;
  Resettle(list, i);
}

}  // namespace tov::gantor
