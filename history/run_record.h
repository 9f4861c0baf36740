#pragma once
// What the history keeps of one run: plain values, filled from the report's
// model by the command and read back for comparison and forecasts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace history {

using Seconds = std::chrono::sys_seconds;

// Which runs compare with each other: the same frontend and the same
// configured databases (empty: every database).
struct RunKey {
  std::string frontend_host;
  int frontend_port = 0;
  std::vector<std::string> databases;

  bool operator==(const RunKey&) const = default;
};

struct PartitionFigures {
  std::string name;
  int64_t replication_num = 0;
  double data_size_bytes = 0;
  int64_t buckets = 0;

  bool operator==(const PartitionFigures&) const = default;
};

// One table's figures as the report showed them; sizes in bytes.
struct TableFigures {
  std::string database;
  std::string table;
  double data_size_bytes = 0;
  int64_t replica_count = 0;
  int64_t tablet_count = 0;
  std::optional<double> mean_bytes;
  std::optional<double> spread_bytes;
  std::optional<double> cv;
  std::optional<double> max_to_mean;
  // In the partition listing's order; the last is the newest.
  std::vector<PartitionFigures> partitions;

  bool operator==(const TableFigures&) const = default;
};

struct Finding {
  std::string kind;
  std::string severity;
  std::string database;
  std::string table;
  std::optional<std::string> partition;
  std::optional<double> value;
  std::optional<double> threshold;
  std::string text;

  bool operator==(const Finding&) const = default;
};

struct RunRecord {
  Seconds started_at{};
  RunKey key;
  // complete, partial or failed, as the report's status says.
  std::string status;
  double duration_seconds = 0;
  std::vector<TableFigures> tables;
  std::vector<Finding> findings;
};

// A recorded run without its tables, as listed and as compared against.
struct RunSummary {
  int64_t id = 0;
  Seconds started_at{};
  RunKey key;
  std::string status;
  double duration_seconds = 0;
  int64_t table_count = 0;
  int64_t finding_count = 0;
};

// One table's figures in one recorded run.
struct SeriesPoint {
  Seconds at{};
  double data_size_bytes = 0;
  std::optional<double> cv;

  bool operator==(const SeriesPoint&) const = default;
};

// A table by its database and name, as the caller holds them.
struct TableRef {
  std::string_view database;
  std::string_view table;

  bool operator==(const TableRef&) const = default;
};

struct TableRefHash {
  size_t operator()(const TableRef& name) const {
    const size_t database = std::hash<std::string_view>()(name.database);
    return database ^ (std::hash<std::string_view>()(name.table) + 0x9e3779b97f4a7c15ULL +
                       (database << 6) + (database >> 2));
  }
};

}  // namespace history
