#pragma once
// What the model counts of a run, for the verdict and the formats.

#include <cstddef>
#include <optional>

// Counts of the distinct tables and problems.
struct Tally {
  size_t tables = 0;
  size_t skewed_tables = 0;
  size_t replica_partitions = 0;  // in the configured databases
  size_t unreadable_tables = 0;
  size_t failed_statements = 0;
  size_t missing_databases = 0;
  double total_bytes = 0;
  std::optional<double> max_tablet_cv;  // over the tables whose spread is judged
  bool connection_lost = false;
  bool catalog_failed = false;
};
