#pragma once
// The web configuration of the HTTP service: a YAML file in the format that
// metrics exporters share, with TLS, basic authentication and extra response
// headers. Only the keys below are read; any other key is refused by its
// path (tls_server_config.foo), so that a misspelt setting never goes unseen.
//
//   tls_server_config:
//     cert_file: server.crt        # relative names: to the file's folder
//     key_file: server.key
//     client_auth_type: RequireAndVerifyClientCert
//     client_ca_file: clients.crt
//     min_version: TLS12           # TLS10, TLS11, TLS12 (default), TLS13
//   basic_auth_users:
//     prometheus: $2y$10$...       # bcrypt
//   http_server_config:
//     headers:
//       Strict-Transport-Security: max-age=31536000

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/errors.h"

namespace service {

// The web configuration cannot be used; the message names the file and what
// is wrong. A RunError, so that a service refusing it at start ends with
// status 1.
class WebConfigError : public RunError {
 public:
  using RunError::RunError;
};

// What a TLS client has to show, named as in the shared format.
enum class ClientAuth {
  no_client_cert,
  request_client_cert,
  require_any_client_cert,
  verify_client_cert_if_given,
  require_and_verify_client_cert,
};

enum class TlsVersion { tls10, tls11, tls12, tls13 };

struct TlsSettings {
  // Absolute paths (relative ones resolved against the web configuration's
  // folder).
  std::string cert_file;
  std::string key_file;
  ClientAuth client_auth = ClientAuth::no_client_cert;
  // Empty when not given.
  std::string client_ca_file;
  TlsVersion min_version = TlsVersion::tls12;

  // The files' contents (PEM), read when the configuration was loaded.
  std::string cert_pem;
  std::string key_pem;
  std::string client_ca_pem;

  bool operator==(const TlsSettings&) const = default;
};

// One file the configuration was read from, as it stood then: a renewed
// certificate or an edited file shows as a different identity.
struct FileIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

struct WebConfig {
  // No TLS when absent.
  std::optional<TlsSettings> tls;
  // User name and bcrypt hash, in the file's order; no authentication when
  // empty.
  std::vector<std::pair<std::string, std::string>> basic_auth_users;
  // Added to every response, in the file's order.
  std::vector<std::pair<std::string, std::string>> headers;
  // The web configuration file and the files it names.
  std::vector<FileIdentity> sources;
};

// Parses the YAML text of a web configuration whose file is in `folder`
// (relative file names are resolved against it). Neither reads nor checks
// the files it names. `name` is the file's name in messages.
// Throws WebConfigError naming the key that is unknown, missing or wrong.
WebConfig parse_web_config(std::string_view yaml, const std::string& folder,
                           const std::string& name);

// Reads the web configuration at `path`: it must belong to the running user
// or root and no other user may write it; the key file it names must not be
// readable by group or others. Reads the certificate, key and client CA
// files, and records every file's identity.
// Throws WebConfigError naming the file and the rule it breaks.
WebConfig load_web_config(const std::string& path);

// Whether any of the files a configuration was read from changed (or
// vanished, or appeared at a name that was absent) since.
bool web_config_sources_changed(const std::vector<FileIdentity>& sources);

// The priority string for GnuTLS that allows `min_version` and every later
// version.
std::string tls_priorities(TlsVersion min_version);

}  // namespace service
