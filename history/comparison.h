#pragma once
// What changed between a recorded run and the run at hand.

#include <optional>
#include <string>
#include <vector>

#include "history/run_record.h"

namespace history {

struct TableChange {
  std::string database;
  std::string table;
  // Absent when either run's size was not a number.
  std::optional<double> data_size_bytes_change;
  // Absent when the two runs started in the same second.
  std::optional<double> data_size_bytes_per_day;
  // Absent when either run has no spread figure for the table.
  std::optional<double> tablet_cv_change;
};

struct TableName {
  std::string database;
  std::string table;
  bool operator==(const TableName&) const = default;
};

struct PartitionChange {
  std::string database;
  std::string table;
  std::string partition;
  int64_t replication_num = 0;
  bool operator==(const PartitionChange&) const = default;
};

struct Changes {
  // The compared (earlier) run's start.
  Seconds since{};
  // Tables present in both runs, in the current run's order.
  std::vector<TableChange> tables;
  std::vector<TableName> appeared;
  std::vector<TableName> disappeared;
  // Partitions below the replica floor now that were not (or did not exist)
  // in the earlier run; empty without a floor.
  std::vector<PartitionChange> newly_under_floor;
  // Partitions now at the requested replication number that were not.
  std::vector<PartitionChange> newly_at_requested;
  // Findings by kind, database, table and partition: the figure may move
  // without making a finding new.
  std::vector<Finding> new_findings;
  std::vector<Finding> resolved_findings;
};

struct ReplicaRules {
  std::optional<int64_t> min_replicas;
  std::optional<int64_t> requested_replication;
};

Changes compare_runs(const RunRecord& earlier, const RunRecord& current, const ReplicaRules& rules);

}  // namespace history
