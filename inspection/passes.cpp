// Pass set-up: each pass reads the configuration afresh, builds its own
// BaseCheck (and so its own connection) and drops it when it returns. Every
// configuration failure is raised before the connection is attempted.

#include "inspection/passes.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "inspection/base_check.h"
#include "inspection/settings.h"
#include "utils/errors.h"

namespace {

// What a pass reads from the configuration file, read afresh each time.
struct PassConfiguration {
  std::string file_name;
  IniSection common;
  ConnectionSettings settings;
  std::vector<std::string> unknown_keys;  // one warning text each
};

PassConfiguration read_configuration(const std::optional<std::string>& conf) {
  if (!conf) throw ConfigError("no configuration file given: use --config FILE");
  const IniConfig config = Parser(*conf);
  PassConfiguration pass{*conf, common_section(config, *conf), {}, {}};
  pass.unknown_keys = unknown_key_warnings(pass.common, pass.file_name);
  pass.settings = connection_settings(pass.common, pass.file_name);
  return pass;
}

// Once per run (the first pass): the file is the same for both passes.
void warn_unknown_keys(const PassConfiguration& pass, std::ostream& out) {
  if (pass.unknown_keys.empty()) return;
  // Standard output first, so the lines keep their order on a shared terminal.
  out.flush();
  for (const std::string& warning : pass.unknown_keys) {
    std::cerr << "healthy_report: warning: " << warning << '\n';
  }
  std::cerr.flush();
}

PassResult result_for(const ConnectionSettings& settings) {
  PassResult result;
  result.host = settings.host;
  result.port = settings.port;
  return result;
}

// The database listing is the one catalog statement that names no database.
bool database_listing_read(const std::vector<Problem>& problems) {
  return std::none_of(problems.begin(), problems.end(), [](const Problem& problem) {
    return problem.catalog_statement && problem.database.empty();
  });
}

PassRequest plain_request(const std::optional<std::string>& conf, std::optional<int64_t> replica,
                          std::optional<int64_t> bucket, bool debug, int jobs, std::ostream& out) {
  return PassRequest{.config = conf,
                     .measurement = PassSettings{replica, bucket, debug},
                     .jobs = jobs,
                     .out = &out};
}

}  // namespace

PassResult run_first_pass(const PassRequest& request) {
  const PassConfiguration pass = read_configuration(request.config);
  warn_unknown_keys(pass, *request.out);
  const auto databases_value = pass.common.find("databases");
  if (databases_value == pass.common.end())
    throw ConfigError("no key 'databases' in section [common] of " + pass.file_name);
  const std::vector<std::string> databases = database_list(databases_value->second);
  PassResult result = result_for(pass.settings);
  result.databases = databases;
  const auto check = std::make_unique<BaseCheck>(pass.settings, request);
  result.records = check->table_healthy(databases);
  if (request.backends) result.backends = check->get_backends();
  result.problems = check->take_problems();
  result.database_listing_read = database_listing_read(result.problems);
  result.usable_jobs = check->usable_jobs();
  return result;
}

PassResult run_second_pass(const PassRequest& request) {
  const PassConfiguration pass = read_configuration(request.config);
  PassResult result = result_for(pass.settings);
  const auto check = std::make_unique<BaseCheck>(pass.settings, request);
  result.replica_records = check->replica_healthy();
  result.problems = check->take_problems();
  result.database_listing_read = database_listing_read(result.problems);
  result.usable_jobs = check->usable_jobs();
  return result;
}

std::vector<TableHealthRecord> get_sub_tables_info(const std::optional<std::string>& conf,
                                                   std::optional<int64_t> replica,
                                                   std::optional<int64_t> bucket, bool debug,
                                                   int jobs, std::ostream& out) {
  return run_first_pass(plain_request(conf, replica, bucket, debug, jobs, out)).records;
}

std::vector<ReplicaTableRecord> get_tables_info(const std::optional<std::string>& conf,
                                                std::optional<int64_t> replica,
                                                std::optional<int64_t> bucket, bool debug, int jobs,
                                                std::ostream& out) {
  return run_second_pass(plain_request(conf, replica, bucket, debug, jobs, out)).replica_records;
}
