/*
 * Checks the statistics drawn from a list of tablet sizes: mean, sample spread, their ratios,
 * bytes per backend and a condensed sorted profile. Sizes go one at a time into a builder, which
 * finish then consumes as an rvalue. Tests that need sizes alone use figures_of; those about
 * backends fill a builder themselves, because listing backends is chosen at construction. A figure
 * with no defined value is expected as NaN or an empty optional, not as 0.
 */
#include "inspection/tablet_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "inspection/stats.h"

namespace {

constexpr double kMegabyte = 1048576.0;

// No backend ids are passed here. The replica count is separate from the number of sizes: the
// first test gives 9 for three sizes.
TabletFigures figures_of(const std::vector<double>& sizes, int64_t replica_counts) {
  TabletFiguresBuilder builder;
  for (double size : sizes) builder.add(size);
  return std::move(builder).finish(replica_counts);
}

TEST(TabletFigures, SpreadOverMeanFromTheUnroundedSpread) {
  // 1, 2 and 3 MB: spread exactly 1 MB, mean 2 MB.
  const TabletFigures even = figures_of({kMegabyte, 2 * kMegabyte, 3 * kMegabyte}, 9);
  EXPECT_EQ(even.tablet_count, 3);
  EXPECT_EQ(even.mean_bytes, 2 * kMegabyte);
  // The deviations -1, 0 and 1 MB have a squared sum of 2, divided by n - 1 = 2. These values are
  // exact in a double, so plain equality holds.
  EXPECT_EQ(even.stddev_bytes, kMegabyte);
  EXPECT_EQ(even.cv, 0.5);
  EXPECT_EQ(even.max_to_mean, 1.5);

  // 100 and 101 bytes: the framed table's spread rounds to 0.0 MB, the
  // figure does not.
  const TabletFigures tiny = figures_of({100, 101}, 2);
  EXPECT_EQ(stats::round2(tiny.stddev_bytes / kMegabyte), 0.0);
  ASSERT_TRUE(tiny.cv.has_value());
  // Both sizes lie 0.5 from the mean 100.5, so the variance is 0.5 / 1 and the ratio about 0.007.
  // Starting from the rounded spread would give 0.
  EXPECT_DOUBLE_EQ(*tiny.cv, std::sqrt(0.5) / 100.5);
  // The same value the framed table's spread is made from.
  EXPECT_EQ(tiny.stddev_bytes, stats::sample_stddev({100, 101}));
}

TEST(TabletFigures, UndefinedFiguresAreAbsentOrNaN) {
  struct Case {
    const char* what;
    std::vector<double> sizes;
    int64_t replicas;
    bool mean_nan, stddev_nan;
    std::optional<double> cv, max_to_mean;
  };
  // A single size leaves n - 1 = 0, hence a NaN spread, unless the replica count is 1, which fixes
  // the spread at 0. The ratios need a mean above 0, so they are absent both without tablets and
  // when all sizes are 0. For 5, 50 and 500 the mean is 185.
  const std::vector<Case> cases = {
      {"no tablets", {}, 3, true, true, std::nullopt, std::nullopt},
      {"no tablets, one replica", {}, 1, true, false, std::nullopt, std::nullopt},
      {"one tablet of several replicas", {5}, 3, false, true, std::nullopt, 1.0},
      {"one replica: spread 0 whatever the sizes", {5, 50, 500}, 1, false, false, 0.0, 500 / 185.0},
      {"all sizes 0", {0, 0, 0}, 3, false, false, std::nullopt, std::nullopt},
      {"equal sizes", {7, 7}, 2, false, false, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TabletFigures f = figures_of(c.sizes, c.replicas);
    // NaN compares unequal even to itself, so only its presence is compared.
    EXPECT_EQ(std::isnan(f.mean_bytes), c.mean_nan);
    EXPECT_EQ(std::isnan(f.stddev_bytes), c.stddev_nan);
    EXPECT_EQ(f.cv.has_value(), c.cv.has_value());
    if (f.cv && c.cv) {
      EXPECT_DOUBLE_EQ(*f.cv, *c.cv);
    }
    EXPECT_EQ(f.max_to_mean.has_value(), c.max_to_mean.has_value());
    if (f.max_to_mean && c.max_to_mean) {
      EXPECT_DOUBLE_EQ(*f.max_to_mean, *c.max_to_mean);
    }
  }
  EXPECT_EQ(figures_of({}, 3).tablet_count, 0);
  EXPECT_EQ(figures_of({0, 0, 0}, 3).stddev_bytes, 0.0);
}

TEST(TabletFigures, BytesPerBackend) {
  TabletFiguresBuilder builder(/*lists_backends=*/true);
  builder.add(100, "10");
  builder.add(300, "9");
  builder.add(200, "10");
  builder.add(0, "11");
  const TabletFigures f = std::move(builder).finish(3);
  // Ids in numeric order; every backend that holds a tablet, also an empty one.
  const BackendBytes expected = {{"9", 300}, {"10", 300}, {"11", 0}};
  EXPECT_EQ(f.backend_bytes, expected);
  ASSERT_TRUE(f.backend_max_to_mean.has_value());
  // The empty backend counts in the mean: 600 bytes over three backends is 200. Without it the
  // ratio would be 300 / 300 = 1.
  EXPECT_DOUBLE_EQ(*f.backend_max_to_mean, 300 / 200.0);
}

// Left out as asked: the bytes per backend and the size profile; every other
// figure, the backend balance among them, is the same.
TEST(TabletFigures, LeavesOutWhatIsNotKept) {
  const auto figures = [](const KeptDetail& kept) {
    TabletFiguresBuilder builder(/*lists_backends=*/true);
    builder.add(100, "10");
    builder.add(300, "9");
    builder.add(200, "10");
    return std::move(builder).finish(3, kept);
  };
  const TabletFigures whole = figures({});
  // If either list were empty from the start, clearing it below would change nothing and the
  // comparisons would prove nothing.
  ASSERT_FALSE(whole.backend_bytes.empty());
  ASSERT_FALSE(whole.size_profile.empty());
  TabletFigures expected = whole;
  expected.backend_bytes.clear();
  expected.size_profile.clear();
  EXPECT_EQ(figures({.backend_bytes = false, .size_profile = false}), expected);
  expected.size_profile = whole.size_profile;
  EXPECT_EQ(figures({.backend_bytes = false}), expected);
  expected = whole;
  expected.size_profile.clear();
  EXPECT_EQ(figures({.size_profile = false}), expected);
}

// One row without an id drops the figures of all backends, since its bytes could not be assigned
// to one.
TEST(TabletFigures, NoNodeFiguresWithoutAnIdForEveryRow) {
  TabletFiguresBuilder null_id(/*lists_backends=*/true);
  null_id.add(100, "1");
  null_id.add(100, std::nullopt);
  null_id.add(100, "2");
  const TabletFigures a = std::move(null_id).finish(3);
  EXPECT_TRUE(a.backend_bytes.empty());
  EXPECT_FALSE(a.backend_max_to_mean.has_value());
  EXPECT_EQ(a.tablet_count, 3);  // the sizes still count

  TabletFiguresBuilder no_column(/*lists_backends=*/false);
  no_column.add(100, "1");
  EXPECT_TRUE(std::move(no_column).finish(3).backend_bytes.empty());

  TabletFiguresBuilder zeros(/*lists_backends=*/true);
  zeros.add(0, "1");
  zeros.add(0, "2");
  const TabletFigures z = std::move(zeros).finish(3);
  EXPECT_EQ(z.backend_bytes.size(), 2u);
  EXPECT_FALSE(z.backend_max_to_mean.has_value());

  // Ids that are not whole numbers follow the numeric ones, in byte order.
  TabletFiguresBuilder words(/*lists_backends=*/true);
  for (const char* id : {"b", "10", "a", "2"}) words.add(1, id);
  std::vector<std::string> order;
  for (const auto& entry : std::move(words).finish(3).backend_bytes)
    order.emplace_back(entry.first);
  EXPECT_EQ(order, (std::vector<std::string>{"2", "10", "a", "b"}));
}

TEST(TabletFigures, SizeProfileKeepsEvenlySpacedRanks) {
  std::vector<double> sizes(1000);
  std::iota(sizes.begin(), sizes.end(), 0.0);
  std::shuffle(sizes.begin(), sizes.end(), std::mt19937(7));
  const TabletFigures f = figures_of(sizes, 3);
  // Each size equals its rank, so a profile value shows which rank was picked: point 1 is
  // round(3.92) = 4 and point 255 is rank 999. The smallest and largest sizes are therefore both
  // kept.
  ASSERT_EQ(f.size_profile.size(), kSizeProfilePoints);
  EXPECT_EQ(f.size_profile.front(), 0.0);
  EXPECT_EQ(f.size_profile.back(), 999.0);
  for (size_t i = 0; i < kSizeProfilePoints; ++i) {
    EXPECT_EQ(f.size_profile[i], std::round(static_cast<double>(i) * 999.0 / 255.0)) << i;
  }

  // Up to the limit every size is kept, sorted.
  const TabletFigures small = figures_of({3, 1, 2}, 3);
  EXPECT_EQ(small.size_profile, (std::vector<double>{1, 2, 3}));
  // Equal sizes are not merged: the profile keeps one entry per tablet.
  std::vector<double> exactly(kSizeProfilePoints, 1.0);
  EXPECT_EQ(figures_of(exactly, 3).size_profile.size(), kSizeProfilePoints);
  EXPECT_TRUE(figures_of({}, 3).size_profile.empty());
}

}  // namespace
