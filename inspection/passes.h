#pragma once
// The two health passes, each with its own configuration read, inspection
// object and connection.

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/pass_request.h"
#include "inspection/records.h"

// What the passes need of a configuration file already read as `config`:
// its [common] section with the connection settings and the databases
// key. Throws ConfigError as a pass would; returns the warnings for keys it
// does not know, which a pass prints on standard error.
std::vector<std::string> check_pass_configuration(const IniConfig& config,
                                                  const std::string& file_name);

// Prints those warnings on standard error, each a line, after flushing
// `out` (where the pass prints its lines).
void warn_unknown_keys(const std::vector<std::string>& warnings, std::ostream& out);

// First pass: configured databases, progress lines, per-table guard.
// `conf` absent (no --config) throws ConfigError.
std::vector<TableHealthRecord> get_sub_tables_info(const std::optional<std::string>& conf,
                                                   std::optional<int64_t> replica,
                                                   std::optional<int64_t> bucket, bool debug,
                                                   int jobs = 1, std::ostream& out = std::cout);

// Second pass: all databases, no progress lines, no guard.
// `jobs` > 1 measures tables over that many connections at once, with the
// same output as one connection. Both passes print their lines on `out`.
std::vector<ReplicaTableRecord> get_tables_info(const std::optional<std::string>& conf,
                                                std::optional<int64_t> replica,
                                                std::optional<int64_t> bucket, bool debug,
                                                int jobs = 1, std::ostream& out = std::cout);

// What a pass found, and the frontend it asked.
struct PassResult {
  std::string host;
  int port = 0;
  // The first pass's records.
  std::vector<TableHealthRecord> records;
  // The second pass's records.
  std::vector<ReplicaTableRecord> replica_records;
  // The warnings the pass printed, in order.
  std::vector<Problem> problems;
  // What a later pass should ask for as `jobs`: fewer than asked once some
  // further connections could not log in, since the frontend would keep
  // refusing them (or letting their logins hang).
  int usable_jobs = 1;
  // The databases the pass was asked for; empty: all of them.
  std::vector<std::string> databases;
  // The backend listing, when it was asked for and read.
  std::optional<std::vector<BackendFacts>> backends;
  // The pass read the database listing (its failure is a problem of the
  // pass's own, not a failure that ends it).
  bool database_listing_read = true;
};

// The two passes as above, with everything a run gathers.
PassResult run_first_pass(const PassRequest& request);
PassResult run_second_pass(const PassRequest& request);
