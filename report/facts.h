#pragma once
// The facts of a finished run: what both passes gathered, with the settings
// that tell how to read them, before anything is judged or rendered. The
// report model (report/model.h) is computed from this value once; the
// formats render the model.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inspection/records.h"
#include "utils/sizes.h"

// Defined with their rows in report/finding_kinds.h.
enum class FindingKind : uint8_t;
enum class Severity : uint8_t;

// When a table's spread counts as skewed, and what a partition carrying the
// requested replication number means.
struct CheckThresholds {
  enum class Level { ok, warn, crit };
  double skew_warn = 0.5;                    // tablet_cv at or above: WARNING
  double skew_crit = 1.0;                    // tablet_cv at or above: CRITICAL
  double min_size_bytes = kGigabytes.bytes;  // tables below this size are not judged
  Level replica_partitions = Level::warn;

  // A partition whose replication number is below this is under-replicated;
  // absent: not judged.
  std::optional<int64_t> min_replicas;
  // A partition's tablet size (its data over its buckets) below the minimum
  // (with more than one bucket) or above the maximum is out of range; the
  // bucket count advised for new partitions aims at the target.
  double tablet_min_bytes = 104857600.0;    // 100MB
  double tablet_max_bytes = 10737418240.0;  // 10GB
  double tablet_target_bytes = 1073741824.0;
  // The largest backend's bytes over the mean of the backends, at or above
  // which the cluster is unbalanced.
  double backend_imbalance = 1.3;
  // The severity the configuration gives a kind of finding in place of its
  // row's or its judge's (the `severity` key of [check]); a kind at most once.
  std::vector<std::pair<FindingKind, Severity>> severities;
};

struct RunReport {
  std::string frontend_host;
  int frontend_port = 0;
  // --cluster-name: what the history keys the run on and the reports call
  // the cluster; absent: the frontend's host and port.
  std::optional<std::string> cluster_name;
  std::chrono::system_clock::time_point generated_at;
  double duration_seconds = 0;
  std::optional<int64_t> replica = 1;
  // The first pass's records, in the order the pass collected them.
  std::vector<TableHealthRecord> tables;
  // The second pass's records, in the order the pass collected them.
  std::vector<ReplicaTableRecord> replica_tables;
  // Every warning of the run, in the order it was printed.
  std::vector<Problem> problems;
  // The first pass read the database listing: the run logged in and knew
  // the cluster's databases, so what it measured stands even when a later
  // listing or statement failed. False: the run measured nothing.
  bool database_listing_read = true;
  // The databases the configuration names; empty: all of them.
  std::vector<std::string> configured_databases;
  // The table filter as given on the command line.
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  // The backend listing; absent when it was not asked for, not known to the
  // frontend, or could not be read.
  std::optional<std::vector<BackendFacts>> backends;
};
