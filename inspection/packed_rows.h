#pragma once
// Rows of a name, a number and a few more bytes, packed into one allocation.
// A large catalog keeps such rows for each of its tables (their partitions,
// their bytes per backend): as vectors of entries each holding its own
// string they cost two to three times what their names and figures take.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

class PackedRows {
 public:
  // Views of the rows' own bytes: valid while the rows are neither changed
  // nor destroyed.
  struct Row {
    std::string_view name;
    double number = 0;
    std::string_view rest;
  };

  PackedRows() = default;
  PackedRows(const PackedRows& other);
  PackedRows& operator=(const PackedRows& other);
  PackedRows(PackedRows&& other) noexcept;
  PackedRows& operator=(PackedRows&& other) noexcept;
  ~PackedRows() = default;

  // Copies the name and the rest.
  void push_back(std::string_view name, double number, std::string_view rest);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Row operator[](size_t index) const;
  void clear() { *this = PackedRows(); }
  // Gives back what appending left unused.
  void shrink_to_fit();

 private:
  size_t used() const { return count_ * kEntryBytes + tail_bytes_; }
  void reallocate(size_t capacity);
  uint32_t tail_start(size_t index) const;

  // Each row has a fixed entry at the front of the buffer (its number as an
  // IEEE double, and where its tail starts counted back from the buffer's
  // end) and its tail at the back: its name's length (7 bits a byte, low
  // bits first), its name and its rest. Both ends grow towards the middle,
  // so reading a row by its place costs the same for every place.
  static constexpr size_t kEntryBytes = 12;

  std::unique_ptr<unsigned char[]> buffer_;
  uint32_t count_ = 0;
  uint32_t tail_bytes_ = 0;
  uint32_t capacity_ = 0;
};

// Walks a list of packed rows by place, handing out each row's value.
template <class List, class Value>
class PackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Value;

  PackedIterator(const List* list, size_t index) : list_(list), index_(index) {}
  Value operator*() const { return (*list_)[index_]; }
  PackedIterator& operator++() {
    ++index_;
    return *this;
  }
  bool operator==(const PackedIterator& other) const { return index_ == other.index_; }

 private:
  const List* list_;
  size_t index_;
};
