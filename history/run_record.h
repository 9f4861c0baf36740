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

// At most this many runs of one table are read back for charts and
// forecasts, the run at hand included.
constexpr size_t kSeriesLimit = 90;

// Which runs compare with each other: the same cluster (its name when one is
// given, else the frontend's host and port), the same configured databases
// (empty: every database) and the same table patterns.
struct RunKey {
  std::string frontend_host;
  int frontend_port = 0;
  std::vector<std::string> databases;
  // --cluster-name; absent: the cluster is its frontend's host and port.
  std::optional<std::string> cluster_name = std::nullopt;
  // --include and --exclude, as given.
  std::vector<std::string> include = {};
  std::vector<std::string> exclude = {};

  bool operator==(const RunKey&) const = default;
};

struct PartitionFigures {
  std::string name;
  int64_t replication_num = 0;
  // Absent when the listing's figure was not a finite number.
  std::optional<double> data_size_bytes;
  int64_t buckets = 0;

  bool operator==(const PartitionFigures&) const = default;
};

// One table's figures as the report showed them; sizes in bytes.
struct TableFigures {
  std::string database;
  std::string table;
  // Absent when the figure was not a finite number.
  std::optional<double> data_size_bytes;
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
  // The backend a backend finding names.
  std::optional<std::string> backend = std::nullopt;
  // The start of the oldest run of the finding's unbroken chain of runs
  // that had it; absent in runs recorded before it was kept.
  std::optional<Seconds> first_seen = std::nullopt;

  bool operator==(const Finding&) const = default;
};

// A finding kind the run judged, and the settings it judged it with, as one
// comparable text ("skew_warn=1.5 skew_crit=2 min_size=0"). Runs compare a
// kind only when they judged it with the same settings.
struct JudgedKind {
  std::string kind;
  std::string settings;

  bool operator==(const JudgedKind&) const = default;
};

struct RunRecord {
  Seconds started_at{};
  RunKey key;
  // complete, partial or failed, as the report's status says.
  std::string status;
  double duration_seconds = 0;
  // The kinds the run judged, each once; absent for a run recorded before
  // they were kept, which counts as judged with the comparing run's settings.
  std::optional<std::vector<JudgedKind>> judged;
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
  std::optional<std::vector<JudgedKind>> judged;
  int64_t table_count = 0;
  int64_t finding_count = 0;
};

// A table by its database and name.
struct TableName {
  std::string database;
  std::string table;
  bool operator==(const TableName&) const = default;
};

// One table's figures in one recorded run.
struct SeriesPoint {
  Seconds at{};
  double data_size_bytes = 0;  // finite: a missing figure makes no point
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
