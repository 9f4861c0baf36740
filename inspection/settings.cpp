// Reading the `common` section: connection settings and the database list.

#include "inspection/settings.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "inspection/tls_config.h"
#include "utils/errors.h"
#include "utils/text.h"
#include "utils/whole_number.h"

namespace {

constexpr const char* kCommon = "common";

// Checks only that the key is present: an empty value passes. The reference points into `common`
// and lasts no longer than that section's entry.
const std::string& required_key(const IniSection& common, const std::string& key,
                                const std::string& file_name) {
  const auto found = common.find(key);
  if (found == common.end()) {
    throw ConfigError("no key '" + key + "' in section [" + kCommon + "] of " + file_name);
  }
  return found->second;
}

// Every key of `common` that the tool reads.
constexpr std::array<std::string_view, 9> kKnownKeys = {
    "fe_host",  "fe_query_port", "user",     "password", "databases",
    "ssl_mode", "ssl_ca",        "ssl_cert", "ssl_key",
};

std::string_view closest_known_key(std::string_view key) { return closest_name(key, kKnownKeys); }

}  // namespace

// Known keys are passed over first, so "ssl_cert" is accepted while "ssl_certs" ends the reading
// with ConfigError, dropping the warnings gathered so far. Another unknown key, such as "usr",
// only adds a warning.
std::vector<std::string> unknown_key_warnings(const IniSection& common,
                                              const std::string& file_name) {
  std::vector<std::string> warnings;
  for (const auto& [key, value] : common) {
    if (std::find(kKnownKeys.begin(), kKnownKeys.end(), key) != kKnownKeys.end()) continue;
    // The messages quote the key and leave out its value, which under a misspelt password key
    // would be a secret.
    const std::string named =
        "unknown key '" + printable_line(key) + "' in section [" + kCommon + "] of " + file_name;
    const std::string guess = "(did you mean '" + std::string(closest_known_key(key)) + "'?)";
    // A mistyped TLS key would silently lower the protection asked for.
    if (key.rfind("ssl_", 0) == 0) {
      throw ConfigError(named + ": a TLS key the tool does not know is refused " + guess);
    }
    warnings.push_back(named + " is not read " + guess);
  }
  return warnings;
}

IniSection common_section(const IniConfig& config, const std::string& file_name) {
  if (!config.contains(kCommon))
    throw ConfigError("no [" + std::string(kCommon) + "] section in " + file_name);
  // Returned by value, so the caller's section does not depend on how long `config` lives.
  return config.at(kCommon);
}

// Keys are looked up one after another, so with several missing the error names the first in this
// order.
ConnectionSettings connection_settings(const IniSection& common, const std::string& file_name) {
  ConnectionSettings settings;
  settings.host = required_key(common, "fe_host", file_name);
  const std::string& port_text = required_key(common, "fe_query_port", file_name);
  const auto port = parse_whole_number(port_text);
  // The range is tested before the cast to int, so narrowing cannot turn an oversized number into
  // a valid port: 0 and 65536 are both refused.
  if (!port || *port < 1 || *port > 65535) {
    throw ConfigError("fe_query_port in section [" + std::string(kCommon) + "] of " + file_name +
                      " is not a port number (a whole number from 1 to 65535): '" +
                      printable_line(port_text) + "'");
  }
  settings.port = static_cast<int>(*port);
  settings.user = required_key(common, "user", file_name);
  settings.password = required_key(common, "password", file_name);
  settings.tls = tls_settings(common, file_name);
  // The connection's database is fixed here; the `databases` key is not consulted, and
  // database_list cuts its value separately.
  settings.database = "_statistics_";
  return settings;
}

std::vector<std::string> database_list(std::string_view value) {
  // Only the empty value means all databases; every other value is cut at
  // each comma with the pieces kept exactly, empty ones included.
  std::vector<std::string> names;
  // Without this return the loop would yield one empty name instead of an empty list.
  if (value.empty()) return names;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    // No trimming and no merging: "a,,b" gives "a", "" and "b", and "a, b" keeps the space before
    // b.
    names.emplace_back(value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    // After a trailing comma `start` equals the length, which find and substr both accept, so "a,"
    // ends with an empty name.
    start = comma + 1;
  }
  return names;
}
