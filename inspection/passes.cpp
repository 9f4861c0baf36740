// Pass set-up: each pass reads the configuration afresh, builds its own
// BaseCheck (and so its own connection) and drops it when it returns. Every
// configuration failure is raised before the connection is attempted.

#include "inspection/passes.h"

#include "inspection/base_check.h"
#include "utils/errors.h"

namespace {

const std::string& config_file(const std::optional<std::string>& conf) {
  if (!conf) throw ConfigError("no configuration file given: use --config FILE");
  return *conf;
}

const std::string& databases_value(const IniSection& common, const std::string& file_name) {
  const auto found = common.find("databases");
  if (found == common.end())
    throw ConfigError("no key 'databases' in section [common] of " + file_name);
  return found->second;
}

}  // namespace

std::vector<TableHealthRecord> get_sub_tables_info(const std::optional<std::string>& conf,
                                                   std::optional<int64_t> replica,
                                                   std::optional<int64_t> bucket, bool debug,
                                                   int jobs) {
  const std::string& file_name = config_file(conf);
  const IniConfig config = Parser(file_name);
  const IniSection& common = common_section(config, file_name);
  const ConnectionSettings settings = connection_settings(common, file_name);
  const std::vector<std::string> databases = database_list(databases_value(common, file_name));
  BaseCheck check(settings.host, settings.port, settings.user, settings.password,
                  settings.database);
  check.set_jobs(jobs);
  return check.table_healthy(replica, bucket, databases, debug);
}

std::vector<TableHealthRecord> get_tables_info(const std::optional<std::string>& conf,
                                               std::optional<int64_t> replica,
                                               std::optional<int64_t> bucket, bool debug,
                                               int jobs) {
  const std::string& file_name = config_file(conf);
  const IniConfig config = Parser(file_name);
  const ConnectionSettings settings =
      connection_settings(common_section(config, file_name), file_name);
  BaseCheck check(settings.host, settings.port, settings.user, settings.password,
                  settings.database);
  check.set_jobs(jobs);
  return check.replica_healthy(replica, bucket, debug);
}
