/*
 * Turns a sequence of partitions into one compact byte string and back. Packing asks the caller's
 * callback for one partition at a time and appends its fields; unpacking walks the bytes with a
 * cursor and gives each partition to another callback once all its fields have been read. Both
 * sides must keep the same field order and number encodings, since the bytes carry no field tags.
 */
#include "history/packed_partitions.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace history {

namespace {

// Sets the high bit on each byte that has another after it: 300 becomes 0xAC 0x02, and zero still
// takes one byte.
void put_unsigned(uint64_t value, std::string& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Moves the sign to the lowest bit so that small negative numbers stay short: -3 becomes 5 and 3
// becomes 6.
void put_signed(int64_t value, std::string& out) {
  const auto bits = static_cast<uint64_t>(value);
  put_unsigned((bits << 1) ^ (value < 0 ? ~uint64_t{0} : 0), out);
}

void put_double(double value, std::string& out) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i, bits >>= 8) out.push_back(static_cast<char>(bits & 0xff));
}

// Reads off the front of the packed text; every read says whether it could.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Ten bytes is the longest form of 64 bits, so a tenth byte that still announces another ends
  // the read with false.
  bool take_unsigned(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (text_.empty()) return false;
      const auto byte = static_cast<uint8_t>(text_.front());
      text_.remove_prefix(1);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  bool take_signed(int64_t& value) {
    uint64_t bits = 0;
    if (!take_unsigned(bits)) return false;
    // The second operand is all ones for an odd value and zero for an even one: 5 gives 2 with
    // every bit flipped, which is -3.
    value = static_cast<int64_t>((bits >> 1) ^ (~(bits & 1) + 1));
    return true;
  }

  bool take_double(double& value) {
    if (text_.size() < 8) return false;
    uint64_t bits = 0;
    // Starting from the last byte leaves the first one lowest, matching put_double whatever the
    // machine's byte order.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<uint8_t>(text_[i]);
    text_.remove_prefix(8);
    value = std::bit_cast<double>(bits);
    return true;
  }

  bool take_text(uint64_t size, std::string_view& value) {
    // Must come before remove_prefix, which is undefined for a size beyond the text.
    if (size > text_.size()) return false;
    value = text_.substr(0, size);
    text_.remove_prefix(size);
    return true;
  }

  bool take_byte(uint8_t& value) {
    if (text_.empty()) return false;
    value = static_cast<uint8_t>(text_.front());
    text_.remove_prefix(1);
    return true;
  }

 private:
  std::string_view text_;
};

}  // namespace

void pack_partitions(size_t count, const std::function<PartitionView(size_t)>& partition,
                     std::string& out) {
  out.clear();
  put_unsigned(count, out);
  for (size_t i = 0; i < count; ++i) {
    const PartitionView p = partition(i);
    put_unsigned(p.name.size(), out);
    out.append(p.name);
    put_signed(p.replication_num, out);
    // A size that is not a finite number is kept as missing.
    const bool sized = p.data_size_bytes && std::isfinite(*p.data_size_bytes);
    out.push_back(sized ? 1 : 0);
    if (sized) put_double(*p.data_size_bytes, out);
    put_signed(p.buckets, out);
  }
}

// Names given to `take` point into `packed`, so they last only as long as its bytes. Nothing is
// reserved from the stored count; a count that is too large just ends at a failed read.
bool unpack_partitions(std::string_view packed,
                       const std::function<void(const PartitionView&)>& take) {
  Reader reader(packed);
  uint64_t count = 0;
  if (!reader.take_unsigned(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    PartitionView partition;
    uint64_t name_size = 0;
    uint8_t has_size = 0;
    if (!reader.take_unsigned(name_size) || !reader.take_text(name_size, partition.name) ||
        !reader.take_signed(partition.replication_num) || !reader.take_byte(has_size))
      return false;
    if (has_size != 0) {
      double size = 0;
      if (has_size != 1 || !reader.take_double(size)) return false;
      // Written by other means, it may be an infinity: read as missing.
      if (std::isfinite(size)) partition.data_size_bytes = size;
    }
    if (!reader.take_signed(partition.buckets)) return false;
    take(partition);
  }
  return true;
}

}  // namespace history
