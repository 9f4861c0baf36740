#pragma once
// Plain records of the inspection layer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/ordered_map.h"

// Database name (after the colon rule) to the database id as the cluster lists it.
using DatabaseMap = InsertionOrderedMap<std::optional<std::string>>;

// Database name to its OLAP table names in listing order; a null name is kept
// (and skipped when measuring).
using TableMap = InsertionOrderedMap<std::vector<std::optional<std::string>>>;

// What the partition listing says about one table. Sizes in bytes.
struct PartitionSummary {
  int64_t replica_counts = 0;
  double data_size = 0;
  std::vector<std::string> replica_partition;
};

// One measured table. Sizes in megabytes, rounded to two decimals.
struct TableHealthRecord {
  std::string db_name;
  std::string tb_name;
  double data_size = 0;
  int64_t replica_counts = 0;
  double mean = 0;
  double sqrt = 0;
  std::vector<std::string> replica_partitions;
  bool is_schema = false;

  bool operator==(const TableHealthRecord&) const = default;
};
