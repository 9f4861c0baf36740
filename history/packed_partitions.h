#pragma once
// A table's partitions in one run, packed into one value of its row: a run
// writes a row per table instead of a row per partition.
//
// The layout: the count, then for each partition its name's length and
// bytes, its replication number, whether it has a size and the size (an
// IEEE double, little-endian), and its buckets. Whole numbers are
// variable-length: 7 bits a byte, low bits first, signed ones zigzagged.

#include <functional>
#include <string>
#include <string_view>

#include "history/run_source.h"

namespace history {

// Appends the packed form of `count` partitions, `partition(i)` each, to
// `out` (cleared first). A size that is not a finite number is packed as
// missing, and read back so.
void pack_partitions(size_t count, const std::function<PartitionView(size_t)>& partition,
                     std::string& out);

// Hands each packed partition to `take`, in order. Returns false, having
// handed over the partitions before it, at the first one that does not
// read: a damaged value never reads past its end.
bool unpack_partitions(std::string_view packed,
                       const std::function<void(const PartitionView&)>& take);

}  // namespace history
