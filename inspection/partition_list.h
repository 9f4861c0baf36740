#pragma once
// Every partition of one table, packed into one allocation. A large catalog
// keeps the partitions of each of its tables for the findings and the
// history: as a vector of entries each holding its own string they cost
// about twice what their figures and names take.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string_view>

// One row of a table's partition listing, as far as the judgement needs it.
// `data_bytes` is 0 where DataSize is null or empty; `name` is empty where
// PartitionName is missing or null. Read from a PartitionList, the name views
// the list's own bytes and lives as long as the list is neither changed nor
// destroyed.
struct PartitionFacts {
  std::string_view name;
  int64_t replication_num = 0;
  int64_t buckets = 0;
  double data_bytes = 0;

  bool operator==(const PartitionFacts&) const = default;
};

// The partitions in listing order. Each has a fixed entry at the front of the
// buffer (its size, and where its name and whole numbers are) and its name
// and whole numbers, variable-length, at the back; both ends grow towards the
// middle, so reading a partition by its place costs the same for every place.
class PartitionList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = PartitionFacts;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = PartitionFacts;

    const_iterator(const PartitionList* list, size_t index) : list_(list), index_(index) {}
    PartitionFacts operator*() const { return (*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const PartitionList* list_;
    size_t index_;
  };

  PartitionList() = default;
  PartitionList(std::initializer_list<PartitionFacts> partitions);
  PartitionList(const PartitionList& other);
  PartitionList& operator=(const PartitionList& other);
  PartitionList(PartitionList&& other) noexcept;
  PartitionList& operator=(PartitionList&& other) noexcept;
  ~PartitionList() = default;

  // Copies the name; the list owns what it holds.
  void push_back(const PartitionFacts& partition);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  PartitionFacts operator[](size_t index) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }
  void clear() { *this = PartitionList(); }
  // Gives back what appending left unused.
  void shrink_to_fit();

  friend bool operator==(const PartitionList& a, const PartitionList& b);
  // For test failures: each partition as {name, replicas, buckets, bytes}.
  friend std::ostream& operator<<(std::ostream& out, const PartitionList& list);

 private:
  size_t used() const { return count_ * kEntryBytes + tail_bytes_; }
  void reallocate(size_t capacity);

  // Its bytes as an IEEE double, then where its tail starts counted back from
  // the buffer's end, then its name's length.
  static constexpr size_t kEntryBytes = 16;

  std::unique_ptr<unsigned char[]> buffer_;
  uint32_t count_ = 0;
  uint32_t tail_bytes_ = 0;
  uint32_t capacity_ = 0;
};
