#pragma once
// Where and as whom a connection to the frontend logs in, and how.

#include <string>

#include "utils/connection_options.h"

struct ConnectionSettings {
  std::string host;  // empty means this machine
  int port = 9030;
  std::string user;
  std::string password;
  // The connection's default database; empty selects none.
  std::string database;
  TlsSettings tls;
  // The longest wait for the frontend's next bytes, also while reaching it and
  // logging in; 0: for ever.
  int timeout_seconds = kDefaultTimeoutSeconds;
};
