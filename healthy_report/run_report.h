#pragma once
// Everything a finished run knows, gathered apart from how it is rendered:
// the framed tables, JSON, Prometheus, the check verdict and HTML all read
// this one value.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/records.h"
#include "utils/sizes.h"

// When a table's spread counts as skewed, and what a partition carrying the
// requested replication number means. Shared by the check mode and the HTML
// report.
struct CheckThresholds {
  enum class Level { ok, warn, crit };
  double skew_warn = 0.5;                    // tablet_cv at or above: WARNING
  double skew_crit = 1.0;                    // tablet_cv at or above: CRITICAL
  double min_size_bytes = kGigabytes.bytes;  // tables below this size are not judged
  Level replica_partitions = Level::warn;
};

struct RunReport {
  std::string frontend_host;
  int frontend_port = 0;
  std::chrono::system_clock::time_point generated_at;
  double duration_seconds = 0;
  std::optional<int64_t> replica = 1;
  // The first pass's records in the overview table's order (sorted).
  std::vector<TableHealthRecord> tables;
  // The second pass's records in the partition table's order (sorted).
  std::vector<TableHealthRecord> replica_tables;
  // Every warning of the run, in the order it was printed.
  std::vector<Problem> problems;
};
