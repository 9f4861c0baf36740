/*
 * Stores rows of a name, a number and a further text in one buffer. Fixed-size entries grow from
 * the front and variable-length tails grow from the back, with the free space between them. An
 * entry holds the number and the distance from the buffer's end to its tail, so `reallocate` can
 * move the tails as one block without rewriting entries. `push_back` writes this layout and
 * `operator[]` decodes it into views of the buffer, which last only until the buffer is replaced.
 */
#include "inspection/packed_rows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// Offsets and capacity are kept in 32 bits, so a larger size must throw rather than be cut off.
uint32_t checked_size(size_t bytes) {
  if (bytes > std::numeric_limits<uint32_t>::max())
    throw std::length_error("a table's rows take more than 4 GiB");
  return static_cast<uint32_t>(bytes);
}

}  // namespace

PackedRows::PackedRows(const PackedRows& other) { *this = other; }

PackedRows& PackedRows::operator=(const PackedRows& other) {
  if (this == &other) return *this;
  const size_t bytes = other.used();
  // Allocated before any member changes, so a failed allocation leaves the target as it was. The
  // copy is exactly as large as the bytes in use, with no free middle.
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

// The counts are zeroed along with the buffer, so the source is left as an empty container that
// can be filled again.
PackedRows::PackedRows(PackedRows&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      count_(std::exchange(other.count_, 0)),
      tail_bytes_(std::exchange(other.tail_bytes_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PackedRows& PackedRows::operator=(PackedRows&& other) noexcept {
  buffer_ = std::move(other.buffer_);
  count_ = std::exchange(other.count_, 0);
  tail_bytes_ = std::exchange(other.tail_bytes_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

// `capacity` must be at least `used()`, or the two copied blocks would overlap. With no rows there
// is nothing to copy, and the buffer may be null.
void PackedRows::reallocate(size_t capacity) {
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

// `name` and `rest` must not point into this object's own buffer, because growing frees it before
// they are copied. If growing throws, the rows already stored are unchanged.
void PackedRows::push_back(std::string_view name, double number, std::string_view rest) {
  unsigned char length[5];
  size_t length_bytes = 0;
  // Writes the length seven bits at a time, lowest first, with the top bit set while more follow:
  // 300 becomes 0xAC 0x02. Five bytes are enough for 32 bits.
  for (uint32_t bits = checked_size(name.size());; bits >>= 7) {
    length[length_bytes++] = static_cast<unsigned char>((bits & 0x7f) | (bits >= 0x80 ? 0x80 : 0));
    if (bits < 0x80) break;
  }
  const size_t tail = length_bytes + name.size() + rest.size();
  const size_t needed = used() + kEntryBytes + tail;
  // Doubling keeps the copying low over many rows; it is done in size_t so that it cannot wrap at
  // 32 bits.
  if (needed > capacity_) reallocate(std::max(needed, size_t{capacity_} * 2));

  const uint32_t start = checked_size(tail_bytes_ + tail);
  unsigned char* back = buffer_.get() + capacity_ - start;
  std::memcpy(back, length, length_bytes);
  // An empty view may have a null pointer, which memcpy does not allow even for zero bytes.
  if (!name.empty()) std::memcpy(back + length_bytes, name.data(), name.size());
  if (!rest.empty()) std::memcpy(back + length_bytes + name.size(), rest.data(), rest.size());

  unsigned char* entry = buffer_.get() + count_ * kEntryBytes;
  std::memcpy(entry, &number, sizeof(double));
  std::memcpy(entry + 8, &start, sizeof(uint32_t));
  tail_bytes_ = start;
  ++count_;
}

uint32_t PackedRows::tail_start(size_t index) const {
  uint32_t start = 0;
  std::memcpy(&start, buffer_.get() + index * kEntryBytes + 8, sizeof(uint32_t));
  return start;
}

// `index` is not checked and must be below the row count.
PackedRows::Row PackedRows::operator[](size_t index) const {
  const unsigned char* entry = buffer_.get() + index * kEntryBytes;
  Row row;
  std::memcpy(&row.number, entry, sizeof(double));
  // A row's tail ends where the row before it starts.
  const uint32_t start = tail_start(index);
  // With tails of 10 and 7 bytes the starts are 10 and 17, so row 1 takes the 7 bytes between
  // those distances from the end.
  const uint32_t end = index == 0 ? 0 : tail_start(index - 1);
  const unsigned char* back = buffer_.get() + capacity_ - start;
  const unsigned char* const tail_end = back + (start - end);
  uint32_t name_length = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char byte = *back++;
    name_length |= static_cast<uint32_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) break;
  }
  const char* name = reinterpret_cast<const char*>(back);
  row.name = std::string_view(name, name_length);
  // The length of `rest` is not stored: it is whatever the tail has left after the length bytes
  // and the name.
  row.rest =
      std::string_view(name + name_length, static_cast<size_t>(tail_end - back) - name_length);
  return row;
}

void PackedRows::shrink_to_fit() {
  if (used() < capacity_) reallocate(used());
}
