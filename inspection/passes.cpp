// Pass set-up: each pass reads the configuration afresh (unless its caller
// hands in the file as it read it), builds its own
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

// Throws ConfigError when the first pass could not use the section.
const std::string& databases_value(const PassConfiguration& pass) {
  const auto value = pass.common.find("databases");
  if (value == pass.common.end())
    throw ConfigError("no key 'databases' in section [common] of " + pass.file_name);
  return value->second;
}

PassConfiguration configuration_of(const IniConfig& config, const std::string& file_name) {
  PassConfiguration pass{file_name, common_section(config, file_name), {}, {}};
  pass.unknown_keys = unknown_key_warnings(pass.common, pass.file_name);
  pass.settings = connection_settings(pass.common, pass.file_name);
  return pass;
}

// The file as the request's caller read it, or read now. Unknown keys of a
// file the caller read are the caller's to warn of.
PassConfiguration read_configuration(const PassRequest& request) {
  if (!request.config) throw ConfigError("no configuration file given: use --config FILE");
  if (request.read_config) {
    PassConfiguration pass = configuration_of(*request.read_config, *request.config);
    pass.unknown_keys.clear();
    return pass;
  }
  return configuration_of(Parser(*request.config), *request.config);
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

void warn_unknown_keys(const std::vector<std::string>& warnings, std::ostream& out) {
  if (warnings.empty()) return;
  // Standard output first, so the lines keep their order on a shared terminal.
  out.flush();
  for (const std::string& warning : warnings) {
    std::cerr << "healthy_report: warning: " << warning << '\n';
  }
  std::cerr.flush();
}

std::vector<std::string> check_pass_configuration(const IniConfig& config,
                                                  const std::string& file_name) {
  const PassConfiguration pass = configuration_of(config, file_name);
  databases_value(pass);
  return pass.unknown_keys;
}

PassResult run_first_pass(const PassRequest& request) {
  const PassConfiguration pass = read_configuration(request);
  // Once per run (the first pass): the file is the same for both passes.
  warn_unknown_keys(pass.unknown_keys, *request.out);
  const std::vector<std::string> databases = database_list(databases_value(pass));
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
  const PassConfiguration pass = read_configuration(request);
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
