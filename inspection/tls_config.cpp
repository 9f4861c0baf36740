/*
 * Turns the TLS keys of a configuration section into connection settings, or throws ConfigError
 * with the offending key and file named. The mode is settled first, then the combinations of keys
 * are judged, and only then are the named files opened, so a contradictory section is reported
 * without touching the disk. The settings keep the paths, not the contents.
 */
#include "inspection/tls_config.h"

#include <array>
#include <optional>
#include <utility>

#include "utils/errors.h"
#include "utils/regular_file.h"

namespace {

// Serves both the lookup and the list in the error message, so a mode added here appears in both.
// Names match exactly, letter case included.
constexpr std::array<std::pair<const char*, SslMode>, 5> kModes = {{
    {"disabled", SslMode::disabled},
    {"preferred", SslMode::preferred},
    {"required", SslMode::required},
    {"verify_ca", SslMode::verify_ca},
    {"verify_identity", SslMode::verify_identity},
}};

std::optional<std::string> optional_key(const IniSection& common, const std::string& key) {
  const auto found = common.find(key);
  if (found == common.end()) return std::nullopt;
  return found->second;
}

std::string where(const std::string& key, const std::string& file_name) {
  return key + " in section [common] of " + file_name;
}

SslMode read_mode(const std::optional<std::string>& text, const std::string& file_name) {
  // Only an absent key means disabled; an empty value is present, matches no name and is refused.
  if (!text) return SslMode::disabled;
  for (const auto& [name, mode] : kModes) {
    if (*text == name) return mode;
  }
  std::string message = where("ssl_mode", file_name) + " is not one of";
  for (const auto& [name, mode] : kModes) message += std::string(" ") + name;
  // The value is not quoted back: a mistyped line may hold anything.
  throw ConfigError(message);
}

// The client library reads the file itself when the connection starts TLS;
// it is checked here first, so that a FIFO or a device there cannot block or
// flood the run, and an unreadable file is a configuration error.
void check_named_file(const std::string& key, const std::string& path,
                      const std::string& file_name) {
  // An empty path stands for a key that is absent or blank, and there is nothing to check.
  if (path.empty()) return;
  try {
    // The contents are dropped; the call is made for the exception it throws.
    read_regular_file(path, kMaxConfigFileSize);
  } catch (const FileReadError& error) {
    throw ConfigError("cannot read the file " + path + " named by " + where(key, file_name) + ": " +
                      error.what());
  }
}

}  // namespace

TlsSettings tls_settings(const IniSection& common, const std::string& file_name) {
  const std::optional<std::string> mode_text = optional_key(common, "ssl_mode");
  TlsSettings tls;
  tls.mode = read_mode(mode_text, file_name);
  tls.ca = optional_key(common, "ssl_ca").value_or("");
  tls.cert = optional_key(common, "ssl_cert").value_or("");
  tls.key = optional_key(common, "ssl_key").value_or("");

  // True when exactly one of the two is set. With only ssl_key given, the message names ssl_key
  // and asks for ssl_cert. Past this point both are set or both are empty, so testing the
  // certificate alone covers the key as well.
  if (tls.cert.empty() != tls.key.empty()) {
    throw ConfigError(where(tls.cert.empty() ? "ssl_key" : "ssl_cert", file_name) +
                      " needs its partner key " + (tls.cert.empty() ? "ssl_cert" : "ssl_key"));
  }
  const bool files_given = !tls.ca.empty() || !tls.cert.empty();
  if (files_given && tls.mode == SslMode::disabled) {
    // The message tells an explicit disabled from a missing ssl_mode, although both give the same
    // mode.
    throw ConfigError(where(tls.ca.empty() ? "ssl_cert" : "ssl_ca", file_name) +
                      " is given but ssl_mode is " + (mode_text ? "disabled" : "not set") +
                      ": set ssl_mode to preferred, required, verify_ca or verify_identity");
  }
  if (tls.mode == SslMode::verify_ca && tls.ca.empty()) {
    throw ConfigError(where("ssl_mode", file_name) +
                      " is verify_ca, which needs ssl_ca: the file of the CA that signed the "
                      "frontend's certificate");
  }
  check_named_file("ssl_ca", tls.ca, file_name);
  check_named_file("ssl_cert", tls.cert, file_name);
  check_named_file("ssl_key", tls.key, file_name);
  return tls;
}
