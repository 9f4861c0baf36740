#pragma once
// Stable sorting of large vectors without a buffer of their elements.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

// Sorts `items` by `before` (a strict weak order), equal items keeping their
// order, as std::stable_sort does. Their places are sorted instead of the
// items, and each item is then moved once along the cycles of the
// permutation: std::stable_sort would hold up to all of them again in its
// buffer, which on a large catalog is tens of megabytes.
template <class T, class Before>
void stable_order(std::vector<T>& items, Before before) {
  std::vector<uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0U);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (before(items[a], items[b])) return true;
    if (before(items[b], items[a])) return false;
    return a < b;
  });
  // The item at `order[k]` goes to k.
  for (uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    T held = std::move(items[start]);
    uint32_t at = start;
    while (order[at] != start) {
      const uint32_t from = order[at];
      items[at] = std::move(items[from]);
      order[at] = at;
      at = from;
    }
    items[at] = std::move(held);
    order[at] = at;
  }
}
