#pragma once
// Every partition of one table, packed into one allocation. A large catalog
// keeps the partitions of each of its tables for the findings and the
// history: as a vector of entries each holding its own string they cost
// about twice what their figures and names take.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <utility>

#include "inspection/packed_rows.h"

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

// The partitions in listing order, packed: each partition's size is its
// row's number, its replication number and buckets its rest.
class PartitionList {
 public:
  using const_iterator = PackedIterator<PartitionList, PartitionFacts>;

  PartitionList() = default;
  PartitionList(std::initializer_list<PartitionFacts> partitions);

  // Copies the name; the list owns what it holds.
  void push_back(const PartitionFacts& partition);
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  PartitionFacts operator[](size_t index) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  void clear() { rows_.clear(); }
  // Gives back what appending left unused.
  void shrink_to_fit() { rows_.shrink_to_fit(); }

  friend bool operator==(const PartitionList& a, const PartitionList& b);
  // For test failures: each partition as {name, replicas, buckets, bytes}.
  friend std::ostream& operator<<(std::ostream& out, const PartitionList& list);

 private:
  PackedRows rows_;
};

// A partition whose replication number is the requested one, with its
// DataSize in bytes (absent where its row is not known). Read from a
// ReplicaPartitionList, the name views the list's own bytes.
struct ReplicaPartition {
  std::string_view name{};
  std::optional<double> data_bytes{};

  bool operator==(const ReplicaPartition&) const = default;
};

// Such partitions in listing order, packed: the size is a row's number, and
// a row with a rest has none.
class ReplicaPartitionList {
 public:
  using const_iterator = PackedIterator<ReplicaPartitionList, ReplicaPartition>;

  ReplicaPartitionList() = default;
  ReplicaPartitionList(std::initializer_list<ReplicaPartition> partitions);

  // Copies the name.
  void push_back(const ReplicaPartition& partition);
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  ReplicaPartition operator[](size_t index) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  void clear() { rows_.clear(); }
  void shrink_to_fit() { rows_.shrink_to_fit(); }

  friend bool operator==(const ReplicaPartitionList& a, const ReplicaPartitionList& b);
  friend std::ostream& operator<<(std::ostream& out, const ReplicaPartitionList& list);

 private:
  PackedRows rows_;
};

// A table's bytes on each backend that holds some of its tablets, by backend
// id, packed: the id is a row's name, the bytes its number.
class BackendBytes {
 public:
  using Entry = std::pair<std::string_view, double>;
  using const_iterator = PackedIterator<BackendBytes, Entry>;

  BackendBytes() = default;
  BackendBytes(std::initializer_list<Entry> entries);

  // Copies the id.
  void push_back(std::string_view id, double bytes) { rows_.push_back(id, bytes, {}); }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  Entry operator[](size_t index) const {
    const PackedRows::Row row = rows_[index];
    return {row.name, row.number};
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  void clear() { rows_.clear(); }
  void shrink_to_fit() { rows_.shrink_to_fit(); }

  friend bool operator==(const BackendBytes& a, const BackendBytes& b);
  friend std::ostream& operator<<(std::ostream& out, const BackendBytes& list);

 private:
  PackedRows rows_;
};
