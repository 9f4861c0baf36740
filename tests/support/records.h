#pragma once
// Records of measured tables for the tests in-process: a table is built from
// the few figures a test is about, every other figure as an empty record
// has it, so that each test shows only what it depends on.
//
//   TableHealthRecord orders = records::Table("shop", "orders")
//                                  .data_bytes(2 * records::kGiB)
//                                  .tablets(8)
//                                  .cv(0.6);

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inspection/records.h"

namespace records {

inline constexpr double kMiB = 1048576.0;
inline constexpr double kGiB = 1073741824.0;

// One row of a table's partition listing; the name is copied once the row
// joins a record.
inline PartitionFacts partition(std::string_view name, int64_t replication_num, int64_t buckets,
                                double bytes) {
  return PartitionFacts{name, replication_num, buckets, bytes};
}

class Table {
 public:
  Table(std::string database, std::string table) {
    record_.db_name = std::move(database);
    record_.tb_name = std::move(table);
  }

  // The table's data in bytes, as the partition listing sums it.
  Table& data_bytes(double bytes) {
    record_.data_size_bytes = bytes;
    return *this;
  }
  // The framed overview's size column: megabytes rounded to two decimals.
  Table& data_megabytes(double megabytes) {
    record_.data_size = megabytes;
    return *this;
  }
  Table& replica_count(int64_t count) {
    record_.replica_counts = count;
    return *this;
  }
  // Rows of the tablet listing.
  Table& tablets(int64_t count) {
    record_.figures.tablet_count = count;
    return *this;
  }
  Table& cv(std::optional<double> cv) {
    record_.figures.cv = cv;
    return *this;
  }
  // The partition listing; the table's data is their sum.
  Table& partitions(std::vector<PartitionFacts> partitions) {
    record_.data_size_bytes = 0;
    for (const PartitionFacts& partition : partitions)
      record_.data_size_bytes += partition.data_bytes;
    record_.partitions.clear();
    for (const PartitionFacts& partition : partitions) record_.partitions.push_back(partition);
    return *this;
  }
  // The second pass: the partitions carrying the requested replication number.
  Table& replica_partitions(std::vector<std::string> names) {
    record_.replica_partitions = std::move(names);
    return *this;
  }
  // The spread of the tablet sizes: their mean, standard deviation and
  // largest over the mean, in bytes.
  Table& tablet_spread(double mean_bytes, double stddev_bytes, std::optional<double> max_to_mean) {
    record_.figures.mean_bytes = mean_bytes;
    record_.figures.stddev_bytes = stddev_bytes;
    record_.figures.max_to_mean = max_to_mean;
    return *this;
  }
  // The table's bytes on each backend, and the largest over their mean.
  Table& backend_bytes(std::vector<std::pair<std::string, double>> bytes,
                       std::optional<double> max_to_mean = std::nullopt) {
    record_.figures.backend_bytes.clear();
    for (const auto& [id, value] : bytes) record_.figures.backend_bytes.push_back(id, value);
    record_.figures.backend_max_to_mean = max_to_mean;
    return *this;
  }
  // Tablet replicas in a state other than NORMAL, and those states.
  Table& replicas_not_normal(int64_t count, std::vector<std::string> states) {
    record_.figures.replicas_not_normal = count;
    record_.figures.states_not_normal = std::move(states);
    return *this;
  }

  // The record, for the figures this builder has no setter for.
  TableHealthRecord& record() { return record_; }
  operator TableHealthRecord() const { return record_; }

 private:
  TableHealthRecord record_;
};

// A table of the second pass, as it would have read `table`: its names,
// `is_schema` and its `replica_partitions`, each with the size of its row in
// `partitions` (searched on from the last one found, wrapping round once),
// unknown where there is none.
inline ReplicaTableRecord second_pass_record(const TableHealthRecord& table) {
  ReplicaTableRecord record;
  record.db_name = table.db_name;
  record.tb_name = table.tb_name;
  record.is_schema = table.is_schema;
  const PartitionList& rows = table.partitions;
  size_t cursor = 0;
  for (const std::string& name : table.replica_partitions) {
    ReplicaPartition partition{name, std::nullopt};
    for (size_t step = 0; step < rows.size(); ++step) {
      const size_t at = (cursor + step) % rows.size();
      if (rows[at].name != name) continue;
      partition.data_bytes = rows[at].data_bytes;
      cursor = at + 1;
      break;
    }
    record.replica_partitions.push_back(std::move(partition));
  }
  return record;
}

// The same for each of `tables`, in order.
inline std::vector<ReplicaTableRecord> second_pass_records(
    const std::vector<TableHealthRecord>& tables) {
  std::vector<ReplicaTableRecord> records;
  for (const TableHealthRecord& table : tables) records.push_back(second_pass_record(table));
  return records;
}

// A row of the backend listing.
inline BackendFacts backend(std::string id, std::optional<std::string> host,
                            std::optional<bool> alive, std::optional<double> data_bytes) {
  BackendFacts row;
  row.id = std::move(id);
  row.host = std::move(host);
  row.alive = alive;
  row.data_bytes = data_bytes;
  return row;
}

}  // namespace records
