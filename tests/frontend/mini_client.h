#pragma once
// A small MySQL-protocol client for the frontend tests, on the client
// library, kept apart from the project's own connection wrapper so the
// frontend can be checked on its own.

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct st_mysql;

namespace minitest {

using Cell = std::optional<std::string>;

struct Reply {
  unsigned error = 0;  // 0: success
  std::string sqlstate;
  std::string message;
  bool has_result = false;  // false: an OK answer without a result set
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;
};

struct Login {
  int port = 0;
  std::string user = "root";
  std::string password;
  std::string database = "_statistics_";
  std::string auth_plugin;      // empty: the client's default
  unsigned read_timeout_s = 0;  // 0: the client's default (none)
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects over TCP to 127.0.0.1; the reply carries the error, if any.
  Reply connect(const Login& login);
  // Sends the text with its exact length and fetches the whole result.
  Reply query(const std::string& sql);
  Reply ping();
  Reply select_db(const std::string& db);
  // Sends a command the frontend does not implement (COM_DEBUG).
  Reply unsupported_command();
  // True when the frontend has closed its end (checked without waiting).
  bool closed_by_peer() const;

 private:
  Reply failure() const;
  st_mysql* handle_;
};

}  // namespace minitest
