#pragma once
// The MariaDB servers ctest starts for these tests (mariadb_server.sh): each
// keeps its port, logs and TLS files in a state folder, $HR_MARIADB_STATE for
// the TLS-capable server and that name with "-plain" for the one without TLS.

#include <cstdlib>
#include <optional>
#include <string>

#include "support/process.h"

struct StartedServer {
  std::string state;  // the server's state folder
  int port = 0;
};

// The server whose state folder is $HR_MARIADB_STATE followed by `suffix`;
// empty, with the reason in `why`, when it was not started.
inline std::optional<StartedServer> started_server(const std::string& suffix, std::string& why) {
  const char* state = std::getenv("HR_MARIADB_STATE");
  if (state == nullptr || *state == '\0') {
    why = "HR_MARIADB_STATE is not set: run these tests through ctest, which starts the servers";
    return std::nullopt;
  }
  StartedServer server{std::string(state) + suffix, 0};
  const std::string port_text = read_file(server.state + "/port");
  if (port_text.empty()) {
    why = "the MariaDB server was not started (no " + server.state + "/port); its error log:\n" +
          read_file(server.state + "/error.log");
    return std::nullopt;
  }
  server.port = std::stoi(port_text);
  return server;
}
