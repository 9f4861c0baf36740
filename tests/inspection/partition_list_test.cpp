#include "inspection/partition_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Every partition reads back as it was put in, by place and in order,
// whatever its name and numbers, also after the buffer grew many times.
TEST(PartitionList, ReadsBackWhatWasPutIn) {
  const std::string long_name(300, 'x');
  const std::vector<PartitionFacts> rows = {
      {"p1", 3, 8, 1.5e9},
      {"", 0, 0, 0},
      {long_name, 1, 1, 1},
      {std::string_view("a\0b", 3), -1, -64, -0.5},
      {"extremes", kMin, kMax, std::numeric_limits<double>::infinity()},
      {"more", kMax, kMin, 1e308},
      {"p\xC3\xA9", 127, 128, 2},
  };
  PartitionList list;
  std::vector<PartitionFacts> expected;
  for (int round = 0; round < 50; ++round) {
    for (const PartitionFacts& row : rows) {
      list.push_back(row);
      expected.push_back(row);
    }
  }
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[i], expected[i]) << i;
  size_t at = 0;
  for (const PartitionFacts partition : list) EXPECT_EQ(partition, expected[at++]);
  EXPECT_EQ(at, expected.size());

  list.shrink_to_fit();
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[i], expected[i]) << i;
}

TEST(PartitionList, CopiesAndMovesKeepTheirOwnBytes) {
  PartitionList original;
  for (int i = 0; i < 20; ++i) original.push_back({"p" + std::to_string(i), i, 2 * i, i * 1e6});
  const PartitionList copy = original;
  PartitionList assigned;
  assigned.push_back({"old", 1, 1, 1});
  assigned = original;
  EXPECT_EQ(copy, original);
  EXPECT_EQ(assigned, original);

  // Appending to the original changes neither copy, and a name read from a
  // copy stays its own.
  const std::string_view name = copy[19].name;
  original.push_back({"p20", 20, 40, 20e6});
  EXPECT_EQ(name, "p19");
  EXPECT_NE(copy, original);

  PartitionList moved = std::move(original);
  EXPECT_EQ(moved.size(), 21u);
  EXPECT_EQ(moved[20].name, "p20");
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved, PartitionList{});
}

TEST(PartitionList, NotANumberIsKeptAsItCame) {
  const PartitionList list = {{"nan", 1, 1, std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_TRUE(std::isnan(list[0].data_bytes));
}

}  // namespace
