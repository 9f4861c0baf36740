// Pass set-up: each pass reads the configuration afresh, builds its own
// BaseCheck (and so its own connection) and drops it when it returns. Every
// configuration failure is raised before the connection is attempted.

#include "inspection/passes.h"

#include <memory>

#include "inspection/base_check.h"
#include "utils/errors.h"

namespace {

// What a pass reads from the configuration file, read afresh each time.
struct PassConfiguration {
  std::string file_name;
  IniSection common;
  ConnectionSettings settings;
};

PassConfiguration read_configuration(const std::optional<std::string>& conf, int timeout_seconds) {
  if (!conf) throw ConfigError("no configuration file given: use --config FILE");
  const IniConfig config = Parser(*conf);
  PassConfiguration pass{*conf, common_section(config, *conf), {}};
  pass.settings = connection_settings(pass.common, pass.file_name);
  pass.settings.timeout_seconds = timeout_seconds;
  return pass;
}

std::unique_ptr<BaseCheck> connect(const ConnectionSettings& settings, int jobs) {
  auto check = std::make_unique<BaseCheck>(settings);
  check->set_jobs(jobs);
  return check;
}

}  // namespace

std::vector<TableHealthRecord> get_sub_tables_info(const std::optional<std::string>& conf,
                                                   std::optional<int64_t> replica,
                                                   std::optional<int64_t> bucket, bool debug,
                                                   int jobs, int timeout_seconds) {
  const PassConfiguration pass = read_configuration(conf, timeout_seconds);
  const auto databases_value = pass.common.find("databases");
  if (databases_value == pass.common.end())
    throw ConfigError("no key 'databases' in section [common] of " + pass.file_name);
  const std::vector<std::string> databases = database_list(databases_value->second);
  return connect(pass.settings, jobs)->table_healthy(replica, bucket, databases, debug);
}

std::vector<TableHealthRecord> get_tables_info(const std::optional<std::string>& conf,
                                               std::optional<int64_t> replica,
                                               std::optional<int64_t> bucket, bool debug,
                                               int jobs, int timeout_seconds) {
  const PassConfiguration pass = read_configuration(conf, timeout_seconds);
  return connect(pass.settings, jobs)->replica_healthy(replica, bucket, debug);
}
