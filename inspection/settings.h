#pragma once
// The `common` section of a configuration: connection settings and the
// database list.

#include <string>
#include <string_view>
#include <vector>

#include "utils/connection_settings.h"
#include "utils/ini_reader.h"

// The `common` section of a configuration; throws ConfigError when missing.
IniSection common_section(const IniConfig& config, const std::string& file_name);

// One warning text per key of `common` that the tool does not read, naming
// the key and the known key closest to it; throws ConfigError for such a
// key that begins with "ssl_", since a mistyped TLS key lowers protection.
// Keys lent by a DEFAULT section count as keys of `common`.
std::vector<std::string> unknown_key_warnings(const IniSection& common,
                                              const std::string& file_name);

// Host, port, user, password and the TLS keys (see tls_settings) from
// `common`, with the default database
// "_statistics_" that every pass connects to; throws ConfigError naming a
// missing key or a port that is not a whole number in 1..65535.
ConnectionSettings connection_settings(const IniSection& common, const std::string& file_name);

// The `databases` value cut at every comma, pieces exactly as written; the
// empty value means all databases and gives the empty list.
std::vector<std::string> database_list(std::string_view value);
