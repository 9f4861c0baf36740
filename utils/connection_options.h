#pragma once
// Options of a connection to the frontend beyond the login: TLS (the
// `ssl_*` keys of the configuration) and the longest wait for an answer.

#include <string>

enum class SslMode {
  disabled,         // plain connection (also when no key is given)
  preferred,        // TLS when the frontend offers it, plain otherwise
  required,         // TLS or no connection; the certificate is not checked
  verify_ca,        // TLS, and the certificate is signed by `ca`
  verify_identity,  // as verify_ca, and the certificate names the host
};

struct TlsSettings {
  SslMode mode = SslMode::disabled;
  std::string ca;    // file of trusted CA certificates; empty: none given
  std::string cert;  // client certificate and its key, both or neither
  std::string key;
};

// The server's certificate is checked, so a clear-text password could only
// reach the frontend it was meant for.
inline bool verifies_frontend(const TlsSettings& tls) {
  return tls.mode == SslMode::verify_ca || tls.mode == SslMode::verify_identity;
}

// The connection must be encrypted before anything is sent on it: no login,
// no password, no statement over a plain connection.
inline bool requires_tls(const TlsSettings& tls) {
  return tls.mode == SslMode::required || verifies_frontend(tls);
}

// The longest wait, in seconds, for the frontend's next bytes, also while
// reaching the frontend and logging in.
constexpr int kDefaultTimeoutSeconds = 300;
