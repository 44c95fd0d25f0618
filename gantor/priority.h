// priority.h - the priority list of GANTOR's greedy allocation.
//
// The list holds items in decreasing order of their priority ratio. Its
// order among equal ratios is fixed by two rules:
//   1. first pass: the items' ratios, in input order, are sorted increasingly
//      by a Shell sort with the gaps floor(n/2), halved down to 1, that moves
//      an element only past strictly greater ones; the list is that array
//      read from its back;
//   2. afterwards, when the item that received the last unit gets its new
//      ratio, it is moved to the place ahead of every item with an equal
//      ratio.
//
// Representation. Each item carries a tie-break sequence number: its
// position in the first-pass list, or, when it is moved, a number below
// every number given so far. The list is then exactly the items sorted by
// (ratio decreasing, sequence increasing): sorted order puts the moved item
// after all larger ratios and, having the smallest sequence, before all
// equal ones, which is rule 2. The list is kept as a binary heap on that key
// (PriorityList), so the head is found in O(1) and a moved or removed item
// costs O(log n); items that can never take a unit again are removed.
//
// The first-pass order is computed exactly (ShellListOrder) without the
// quadratic worst case of the Shell sort itself: one pass with gap g is an
// insertion sort of each chain i, i+g, i+2g, ..., and an insertion sort that
// moves an element only past strictly greater ones is a stable sort, whose
// result is unique. Each chain is therefore insertion-sorted while that is
// cheap and otherwise sorted by (ratio, position in the chain), which gives
// the same order; the whole costs O(n log^2 n) at worst.
//
// Failure: nothing here allocates or fails; the caller supplies the arrays.
// Ratios must not be NaN.
#ifndef TOV_GANTOR_PRIORITY_H
#define TOV_GANTOR_PRIORITY_H

#include <cstddef>
#include <cstdint>

namespace tov::gantor {

// One element of ShellListOrder's work array.
struct ChainEntry {
  double Key;
  int32_t Position;
  int32_t ItemIndex;
};

// Where the keys are: the key of item k is the double at byte offset
// k * Stride from First (so that a field of a record array can be used).
struct KeyArray {
  const double* First;
  std::ptrdiff_t Stride;
  double operator[](int32_t k) const {
    return *reinterpret_cast<const double*>(reinterpret_cast<const char*>(First) +
                                            static_cast<std::ptrdiff_t>(k) * Stride);
  }
};

// Writes to order[0..n-1] the item indices 0..n-1 in first-pass list order
// (rule 1) for the ratios of items 0..n-1. work holds n entries.
void ShellListOrder(KeyArray ratio, int32_t n, int32_t* order, ChainEntry* work);

// A heap entry: the key of an item.
struct HeapEntry {
  double Ratio;
  int64_t Sequence;
  int32_t ItemIndex;
};

// The priority list. The caller supplies Heap (n entries) and Position (n
// int32 per item) and calls Build; afterwards Position[k] is item k's place
// in the heap or -1 when it is not in the list.
struct PriorityList {
  HeapEntry* Heap;
  int32_t* Position;
  int32_t Size;
  int64_t NextFront;  // sequence number of the next moved item
};

// True when a comes before b in the list.
inline bool Before(const HeapEntry& a, const HeapEntry& b) {
  return a.Ratio > b.Ratio || (a.Ratio == b.Ratio && a.Sequence < b.Sequence);
}

// Builds the list from a first-pass order (order[0] the head) of count
// items with their ratios; positions of items not in order must be set to
// -1 by the caller beforehand.
void BuildList(PriorityList& list, const int32_t* order, int32_t count, KeyArray ratio);
// Builds a list of the items 0..n-1 keyed by key, their sequence numbers
// being their indices: a list used to find the item with the largest key.
void BuildKeyedList(PriorityList& list, int32_t n, KeyArray key);
// The head item, or -1 when the list is empty.
inline int32_t Head(const PriorityList& list) {
  return list.Size > 0 ? list.Heap[0].ItemIndex : -1;
}
// Removes item k (which must be in the list).
void RemoveItem(PriorityList& list, int32_t k);
// Gives item k (in the list) the new ratio and moves it ahead of every item
// with an equal ratio (rule 2).
void MoveItem(PriorityList& list, int32_t k, double ratio);
// Changes item k's key without the rule-2 sequence (for a list used only to
// find a maximum): the sequence stays.
void UpdateKey(PriorityList& list, int32_t k, double ratio);

}  // namespace tov::gantor

#endif
