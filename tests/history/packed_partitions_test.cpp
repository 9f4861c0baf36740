/*
 * Sends lists of partitions through packing and unpacking, checking that values survive and that
 * broken bytes are reported. Two helpers turn the callback interfaces into plain functions, so a
 * test can chain them. Damage is made by cutting or patching packed bytes at fixed offsets, which
 * ties those tests to the byte layout.
 */
#include "history/packed_partitions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using history::PartitionView;

struct Partition {
  std::string name;
  int64_t replication_num = 0;
  std::optional<double> data_size_bytes;
  int64_t buckets = 0;
  bool operator==(const Partition&) const = default;
};

std::string packed(const std::vector<Partition>& partitions) {
  // The buffer starts non-empty, so a packer that appended instead of replacing would fail the
  // round trip.
  std::string out = "left over";
  history::pack_partitions(
      partitions.size(),
      [&](size_t i) {
        const Partition& p = partitions[i];
        return PartitionView{p.name, p.replication_num, p.data_size_bytes, p.buckets};
      },
      out);
  return out;
}

std::pair<bool, std::vector<Partition>> unpacked(std::string_view bytes) {
  std::vector<Partition> partitions;
  const bool whole = history::unpack_partitions(bytes, [&](const PartitionView& p) {
    // The name is copied into an owned string, since callers pass temporary bytes that are gone
    // when the result is compared.
    partitions.push_back({std::string(p.name), p.replication_num, p.data_size_bytes, p.buckets});
  });
  return {whole, partitions};
}

TEST(PackedPartitions, EveryValueComesBackAsItWent) {
  // A 300-character name has a length too large for one byte, and 0.0 must stay distinct from a
  // missing size.
  const std::vector<std::vector<Partition>> cases = {
      {},
      {{"p1", 3, 5e9, 16}},
      {{"", 0, std::nullopt, 0}, {"p'2\0\xff"s, -1, 0.0, -7}},
      {{std::string(300, 'x'), std::numeric_limits<int64_t>::max(),
        std::numeric_limits<double>::max(), std::numeric_limits<int64_t>::min()},
       {"tiny", 1, std::numeric_limits<double>::denorm_min(), 1}},
  };
  for (const auto& partitions : cases) {
    const auto [whole, back] = unpacked(packed(partitions));
    EXPECT_TRUE(whole);
    EXPECT_EQ(back, partitions);
  }
}

TEST(PackedPartitions, ASizeThatIsNotANumberIsMissing) {
  const auto [whole, back] =
      unpacked(packed({{"a", 1, std::numeric_limits<double>::infinity(), 1},
                       {"b", 1, std::numeric_limits<double>::quiet_NaN(), 1}}));
  EXPECT_TRUE(whole);
  EXPECT_EQ(back, (std::vector<Partition>{{"a", 1, std::nullopt, 1}, {"b", 1, std::nullopt, 1}}));
  // Written by other means: an infinity where a size is packed.
  std::string infinite = packed({{"c", 1, 1.0, 1}});
  // Five one-byte fields come first, so the size fills bytes 5 to 12, lowest byte first.
  infinite.replace(5, 8, "\x00\x00\x00\x00\x00\x00\xf0\x7f"s);
  EXPECT_EQ(unpacked(infinite).second, (std::vector<Partition>{{"c", 1, std::nullopt, 1}}));
}

// A damaged value hands over what reads before the damage and never reads
// past its end.
TEST(PackedPartitions, ADamagedValueStopsWhereItBreaks) {
  const std::string two = packed({{"p1", 3, 5e9, 16}, {"p2", 2, std::nullopt, 8}});
  // Each cut loses part of the second partition, so at most the first comes back. Size 0 is damage
  // too: even an empty list packs to at least one byte.
  for (size_t size = 0; size < two.size(); ++size) {
    const auto [whole, back] = unpacked(std::string_view(two).substr(0, size));
    EXPECT_FALSE(whole) << size;
    EXPECT_LE(back.size(), 1u) << size;
  }
  std::string bad_flag = packed({{"p", 1, 1.0, 1}});
  bad_flag[4] = 7;  // count, name size, name, replication: then the size flag
  EXPECT_FALSE(unpacked(bad_flag).first);
  // A length past the end, and a number that never ends.
  EXPECT_FALSE(unpacked("\x01\x7f"s).first);
  EXPECT_FALSE(unpacked(std::string(20, '\xff')).first);
}

}  // namespace
