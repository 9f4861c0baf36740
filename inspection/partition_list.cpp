/*
 * Translates partition and backend facts to and from the rows of PackedRows. Appending a
 * PartitionFacts encodes its two whole numbers into the row's rest, and indexing decodes them in
 * the same order, so both sides must change together. A ReplicaPartition uses the rest only to
 * mark a missing size. Comparison and printing go through indexing, so they work on decoded values
 * rather than on the packed bytes.
 */
#include "inspection/partition_list.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace {

// Whole numbers at the back take 7 bits a byte, low bits first, the sign
// folded into the lowest bit: a replication number or a bucket count is one
// or two bytes.
constexpr size_t kMaxNumberBytes = 10;

// Moves the sign to the lowest bit so that small negative numbers stay short too: 3 becomes 6, -1
// becomes 1 and -3 becomes 5.
uint64_t folded(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

// Undoes the folding: 5 is halved to 2, and its set low bit gives a mask of all ones, which turns
// 2 into -3.
int64_t unfolded(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

size_t put_number(int64_t value, char* out) {
  uint64_t bits = folded(value);
  size_t length = 0;
  // A set high bit says that more bytes follow. 300 is folded to 600 and stored as the two bytes
  // 0xD8 0x04.
  while (bits >= 0x80) {
    out[length++] = static_cast<char>(bits | 0x80);
    bits >>= 7;
  }
  out[length++] = static_cast<char>(bits);
  return length;
}

// Moves `in` past the number, so a second call reads the next one. There is no length check: the
// loop relies on put_number leaving the last byte's high bit clear.
int64_t take_number(const char*& in) {
  uint64_t bits = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    bits |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) break;
  }
  return unfolded(bits);
}

}  // namespace

PartitionList::PartitionList(std::initializer_list<PartitionFacts> partitions) {
  for (const PartitionFacts& partition : partitions) push_back(partition);
  shrink_to_fit();
}

void PartitionList::push_back(const PartitionFacts& partition) {
  // 64 bits need at most ten groups of seven, so two numbers of any value fit without a check in
  // put_number.
  char numbers[2 * kMaxNumberBytes];
  size_t length = put_number(partition.replication_num, numbers);
  length += put_number(partition.buckets, numbers + length);
  rows_.push_back(partition.name, partition.data_bytes, std::string_view(numbers, length));
}

PartitionFacts PartitionList::operator[](size_t index) const {
  const PackedRows::Row row = rows_[index];
  const char* numbers = row.rest.data();
  PartitionFacts partition;
  partition.name = row.name;
  partition.data_bytes = row.number;
  partition.replication_num = take_number(numbers);
  partition.buckets = take_number(numbers);
  return partition;
}

bool operator==(const PartitionList& a, const PartitionList& b) {
  // With both ends given, lists of different length are unequal even when one starts with the
  // other. A NaN size makes a list unequal to itself.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::ostream& operator<<(std::ostream& out, const PartitionList& list) {
  out << '[';
  for (size_t i = 0; i < list.size(); ++i) {
    const PartitionFacts partition = list[i];
    out << (i ? ", " : "") << '{' << partition.name << ", " << partition.replication_num << ", "
        << partition.buckets << ", " << partition.data_bytes << '}';
  }
  return out << ']';
}

BackendBytes::BackendBytes(std::initializer_list<Entry> entries) {
  for (const auto& [id, bytes] : entries) push_back(id, bytes);
  shrink_to_fit();
}

bool operator==(const BackendBytes& a, const BackendBytes& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::ostream& operator<<(std::ostream& out, const BackendBytes& list) {
  out << '[';
  for (size_t i = 0; i < list.size(); ++i)
    out << (i ? ", " : "") << '{' << list[i].first << ", " << list[i].second << '}';
  return out << ']';
}

ReplicaPartitionList::ReplicaPartitionList(std::initializer_list<ReplicaPartition> partitions) {
  for (const ReplicaPartition& partition : partitions) push_back(partition);
  shrink_to_fit();
}

void ReplicaPartitionList::push_back(const ReplicaPartition& partition) {
  constexpr std::string_view kNoSize("-", 1);
  // An absent size is stored as 0, so the one-byte rest is what tells it apart from a known size
  // of 0.
  rows_.push_back(partition.name, partition.data_bytes.value_or(0),
                  partition.data_bytes ? std::string_view() : kNoSize);
}

ReplicaPartition ReplicaPartitionList::operator[](size_t index) const {
  const PackedRows::Row row = rows_[index];
  ReplicaPartition partition;
  partition.name = row.name;
  if (row.rest.empty()) partition.data_bytes = row.number;
  return partition;
}

bool operator==(const ReplicaPartitionList& a, const ReplicaPartitionList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::ostream& operator<<(std::ostream& out, const ReplicaPartitionList& list) {
  out << '[';
  for (size_t i = 0; i < list.size(); ++i) {
    const ReplicaPartition partition = list[i];
    out << (i ? ", " : "") << '{' << partition.name << ", ";
    if (partition.data_bytes) {
      out << *partition.data_bytes;
    } else {
      out << "none";
    }
    out << '}';
  }
  return out << ']';
}
