#include "inspection/partition_list.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace {

// Whole numbers at the back take 7 bits a byte, low bits first, the sign
// folded into the lowest bit: a replication number or a bucket count is one
// or two bytes.
constexpr size_t kMaxNumberBytes = 10;

uint64_t folded(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

int64_t unfolded(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

size_t put_number(int64_t value, unsigned char* out) {
  uint64_t bits = folded(value);
  size_t length = 0;
  while (bits >= 0x80) {
    out[length++] = static_cast<unsigned char>(bits | 0x80);
    bits >>= 7;
  }
  out[length++] = static_cast<unsigned char>(bits);
  return length;
}

int64_t take_number(const unsigned char*& in) {
  uint64_t bits = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = *in++;
    bits |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) break;
  }
  return unfolded(bits);
}

uint32_t checked_size(size_t bytes) {
  if (bytes > std::numeric_limits<uint32_t>::max())
    throw std::length_error("a table's partitions take more than 4 GiB");
  return static_cast<uint32_t>(bytes);
}

}  // namespace

PartitionList::PartitionList(std::initializer_list<PartitionFacts> partitions) {
  for (const PartitionFacts& partition : partitions) push_back(partition);
  shrink_to_fit();
}

PartitionList::PartitionList(const PartitionList& other) { *this = other; }

PartitionList& PartitionList::operator=(const PartitionList& other) {
  if (this == &other) return *this;
  const size_t bytes = other.used();
  std::unique_ptr<unsigned char[]> copy(bytes ? new unsigned char[bytes] : nullptr);
  if (bytes) {
    std::memcpy(copy.get(), other.buffer_.get(), other.count_ * kEntryBytes);
    std::memcpy(copy.get() + bytes - other.tail_bytes_,
                other.buffer_.get() + other.capacity_ - other.tail_bytes_, other.tail_bytes_);
  }
  buffer_ = std::move(copy);
  count_ = other.count_;
  tail_bytes_ = other.tail_bytes_;
  capacity_ = static_cast<uint32_t>(bytes);
  return *this;
}

PartitionList::PartitionList(PartitionList&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      count_(std::exchange(other.count_, 0)),
      tail_bytes_(std::exchange(other.tail_bytes_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PartitionList& PartitionList::operator=(PartitionList&& other) noexcept {
  buffer_ = std::move(other.buffer_);
  count_ = std::exchange(other.count_, 0);
  tail_bytes_ = std::exchange(other.tail_bytes_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

void PartitionList::reallocate(size_t capacity) {
  const uint32_t new_capacity = checked_size(capacity);
  std::unique_ptr<unsigned char[]> grown(new_capacity ? new unsigned char[new_capacity] : nullptr);
  if (count_) {
    std::memcpy(grown.get(), buffer_.get(), count_ * kEntryBytes);
    std::memcpy(grown.get() + new_capacity - tail_bytes_, buffer_.get() + capacity_ - tail_bytes_,
                tail_bytes_);
  }
  buffer_ = std::move(grown);
  capacity_ = new_capacity;
}

void PartitionList::push_back(const PartitionFacts& partition) {
  unsigned char numbers[2 * kMaxNumberBytes];
  size_t number_bytes = put_number(partition.replication_num, numbers);
  number_bytes += put_number(partition.buckets, numbers + number_bytes);
  const size_t tail = partition.name.size() + number_bytes;
  const size_t needed = used() + kEntryBytes + tail;
  if (needed > capacity_) reallocate(std::max(needed, size_t{capacity_} * 2));

  const uint32_t tail_start = checked_size(tail_bytes_ + tail);
  unsigned char* back = buffer_.get() + capacity_ - tail_start;
  if (!partition.name.empty()) std::memcpy(back, partition.name.data(), partition.name.size());
  std::memcpy(back + partition.name.size(), numbers, number_bytes);

  unsigned char* entry = buffer_.get() + count_ * kEntryBytes;
  const uint32_t name_length = checked_size(partition.name.size());
  std::memcpy(entry, &partition.data_bytes, sizeof(double));
  std::memcpy(entry + 8, &tail_start, sizeof(uint32_t));
  std::memcpy(entry + 12, &name_length, sizeof(uint32_t));
  tail_bytes_ = tail_start;
  ++count_;
}

PartitionFacts PartitionList::operator[](size_t index) const {
  const unsigned char* entry = buffer_.get() + index * kEntryBytes;
  PartitionFacts partition;
  uint32_t tail_start = 0;
  uint32_t name_length = 0;
  std::memcpy(&partition.data_bytes, entry, sizeof(double));
  std::memcpy(&tail_start, entry + 8, sizeof(uint32_t));
  std::memcpy(&name_length, entry + 12, sizeof(uint32_t));
  const unsigned char* back = buffer_.get() + capacity_ - tail_start;
  partition.name = std::string_view(reinterpret_cast<const char*>(back), name_length);
  const unsigned char* numbers = back + name_length;
  partition.replication_num = take_number(numbers);
  partition.buckets = take_number(numbers);
  return partition;
}

void PartitionList::shrink_to_fit() {
  if (used() < capacity_) reallocate(used());
}

bool operator==(const PartitionList& a, const PartitionList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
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
