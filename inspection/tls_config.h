#pragma once
// Reading the TLS keys of the `common` section.

#include <string>

#include "utils/connection_options.h"
#include "utils/ini_reader.h"

// `ssl_mode`, `ssl_ca`, `ssl_cert` and `ssl_key` from `common`. No key at
// all is a plain connection. Throws ConfigError for an unknown mode, for
// `ssl_cert` without `ssl_key` (or the reverse), for a certificate key given
// with `ssl_mode` absent or `disabled`, for `verify_ca` without `ssl_ca`, and
// for a named file that is not a readable regular file of at most
// kMaxConfigFileSize bytes (a FIFO is refused without waiting for a writer).
TlsSettings tls_settings(const IniSection& common, const std::string& file_name);
