#include "report/stable_order.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Item = std::pair<int, std::string>;

bool by_key(const Item& a, const Item& b) { return a.first < b.first; }

// Items with many equal keys, in an order that makes long permutation
// cycles: the result must be what std::stable_sort gives.
TEST(StableOrder, SameAsAStableSortWithEqualKeysKeptInOrder) {
  const std::vector<std::vector<int>> key_lists = {
      {},
      {7},
      {1, 1, 1, 1},
      {3, 2, 1, 0},
      {2, 0, 2, 1, 0, 1, 2, 0, 1, 1, 0, 2},
      {5, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4},
  };
  for (const std::vector<int>& keys : key_lists) {
    std::vector<Item> items;
    for (size_t i = 0; i < keys.size(); ++i)
      items.emplace_back(keys[i], "item " + std::to_string(i));
    std::vector<Item> expected = items;
    std::stable_sort(expected.begin(), expected.end(), by_key);
    stable_order(items, by_key);
    EXPECT_EQ(items, expected) << keys.size() << " keys";
  }
}

}  // namespace
