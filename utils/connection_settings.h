#pragma once
// Where and as whom a connection to the frontend logs in.

#include <string>

struct ConnectionSettings {
  std::string host;  // empty means this machine
  int port = 9030;
  std::string user;
  std::string password;
  // The connection's default database; empty selects none.
  std::string database;
};
