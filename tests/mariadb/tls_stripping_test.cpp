// A real MariaDB server that offers no TLS (the fixture's "plain" server,
// which logs every connection and statement it receives to general.log):
// where ssl_mode requires TLS, the connection ends before the login is sent,
// and the server's own log shows that neither a login nor a statement
// arrived. The same log shows both for a plain connection, so its silence
// means something.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "started_server.h"
#include "support/process.h"
#include "utils/db_handler.h"
#include "utils/errors.h"

namespace {

class PlainMariaDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    const std::optional<StartedServer> server = started_server("-plain", why);
    ASSERT_TRUE(server) << why;
    state_ = server->state;
    port_ = server->port;
  }

  // What the server logged since `offset` bytes of its general log.
  std::string logged_since(size_t offset) const {
    const std::string log = read_file(state_ + "/general.log");
    return log.size() > offset ? log.substr(offset) : "";
  }

  ConnectionSettings login(const std::string& host, SslMode mode, bool with_ca) const {
    TlsSettings tls;
    tls.mode = mode;
    if (with_ca) tls.ca = state_ + "/tls/ca.pem";
    return ConnectionSettings{
        host, port_, "hr_user", "hr-secret", "hr_test", tls, kDefaultTimeoutSeconds};
  }

  std::string state_;
  int port_ = 0;
};

TEST_F(PlainMariaDb, NoLoginAndNoStatementWhereTlsIsRequired) {
  const size_t before = read_file(state_ + "/general.log").size();
  struct Case {
    const char* title;
    const char* host;
    SslMode mode;
    bool with_ca;
  };
  const Case cases[] = {
      {"required", "127.0.0.1", SslMode::required, false},
      {"verify_ca", "127.0.0.1", SslMode::verify_ca, true},
      {"verify_identity", "localhost", SslMode::verify_identity, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::ostringstream out;
    DbHanlder db(login(c.host, c.mode, c.with_ca), out);
    try {
      db.open(false);
      ADD_FAILURE() << "connected without TLS";
    } catch (const ConnectError& error) {
      EXPECT_NE(std::string(error.what())
                    .find(std::string("the frontend did not offer TLS, which ssl_mode ") + c.title +
                          " needs"),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(out.str(), "connect failed\n");
  }
  // The tool itself, through its configuration.
  TempDir dir;
  const std::string config = dir.write(
      "plain.ini", "[common]\nfe_host = 127.0.0.1\nfe_query_port = " + std::to_string(port_) +
                       "\nuser = hr_user\npassword = hr-secret\ndatabases =\n"
                       "ssl_mode = verify_ca\nssl_ca = " +
                       state_ + "/tls/ca.pem\n");
  const ProcessResult run = run_program(built_program("healthy_report"), {"--config", config});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "connect failed\n");
  EXPECT_NE(run.err.find("the frontend did not offer TLS, which ssl_mode verify_ca needs"),
            std::string::npos)
      << run.err;

  // The control (the only test that uses this server, so nothing else logs
  // in meanwhile): a plain connection's login and statement are in the log.
  std::ostringstream out;
  DbHanlder plain(login("127.0.0.1", SslMode::disabled, false), out);
  plain.open(false);
  EXPECT_FALSE(plain.query("SELECT 'after the refused logins'").status.failed);
  std::string logged;
  for (int wait = 0; wait < 50; ++wait) {
    logged = logged_since(before);
    if (logged.find("after the refused logins") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(logged.find("after the refused logins"), std::string::npos) << logged;
  // One login of hr_user in all (the control's), and the control's
  // statements only: the refused connections sent nothing the server saw.
  const size_t first_login = logged.find("hr_user@");
  ASSERT_NE(first_login, std::string::npos) << logged;
  EXPECT_EQ(logged.find("hr_user@", first_login + 1), std::string::npos) << logged;
  EXPECT_EQ(logged.substr(0, first_login).find("Query"), std::string::npos) << logged;
}

}  // namespace
