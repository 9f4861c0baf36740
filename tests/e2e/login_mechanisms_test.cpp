// A frontend that asks for a login mechanism which would reveal the password
// on a plain connection (or ask the user for more) gets no answer: the run
// ends as a failed connection, the password never leaves, nothing is asked.
// A frontend that does not offer TLS where ssl_mode requires it gets nothing
// at all: not even the login.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

constexpr const char* kPassword = "Sup3r-secret";

nlohmann::json cluster_switching_to(const std::string& mechanism) {
  return {{"user", "root"},
          {"password", kPassword},
          {"auth_switch", mechanism},
          {"databases", {{{"id", "1"}, {"name", "db"}, {"tables", nlohmann::json::array()}}}}};
}

TEST(LoginMechanisms, RefusedWithoutRevealingOrAsking) {
  for (const char* mechanism :
       {"mysql_clear_password", "dialog", "mysql_old_password", "sha256_password"}) {
    SCOPED_TRACE(mechanism);
    FrontendProcess frontend(cluster_switching_to(mechanism));
    TempDir dir;
    const std::string config = frontend.write_config(dir, "db", "root", kPassword);
    const ProcessResult run = run_program(built_program("healthy_report"), {"--config", config});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "connect failed\n");  // no prompt either
    // The diagnostic names what the frontend asked for.
    EXPECT_NE(run.err.find(std::string("the frontend asked for the login mechanism '") + mechanism +
                           "', which this tool does not use"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(kPassword), std::string::npos) << run.err;
    // The frontend logs every answer to its switch request: there is none.
    for (const std::string& line : frontend.statements()) {
      EXPECT_EQ(line.find("[login]"), std::string::npos) << line;
    }
  }
}

// The simulated frontend never offers TLS. With a mode that requires it the
// run fails before the login leaves: the frontend records no login request,
// no answer to a switch request and no statement, whether or not it would
// then ask for the password in clear.
TEST(LoginMechanisms, NoLoginWhereTlsIsRequiredButNotOffered) {
  TempDir dir;
  // Never read: the connection ends before TLS would start.
  const std::string ca = dir.write("ca.pem", "not read\n");
  for (const char* mode : {"required", "verify_ca", "verify_identity"}) {
    for (const char* mechanism : {"", "mysql_clear_password"}) {
      SCOPED_TRACE(std::string(mode) + " " + mechanism);
      nlohmann::json cluster = cluster_switching_to(mechanism);
      if (*mechanism == '\0') cluster.erase("auth_switch");
      cluster["log_logins"] = true;
      FrontendProcess frontend(cluster);
      const std::string config = frontend.write_config(dir, "db", "root", kPassword);
      std::ofstream(config, std::ios::app)
          << "ssl_mode = " << mode << "\n"
          << (std::string(mode) == "required" ? "" : "ssl_ca = " + ca + "\n");
      const ProcessResult run = run_program(built_program("healthy_report"), {"--config", config});

      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "connect failed\n");
      EXPECT_NE(run.err.find(std::string("the frontend did not offer TLS, which ssl_mode ") + mode +
                             " needs, so nothing was sent on the connection"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(frontend.statements(), std::vector<std::string>{});
    }
  }
}

// Opportunistic TLS logs in on a plain connection, where the frontend sees
// the login, but it never sends the password in clear.
TEST(LoginMechanisms, PreferredLogsInPlainButNeverInClear) {
  TempDir dir;
  nlohmann::json plain = cluster_switching_to("");
  plain.erase("auth_switch");
  plain["log_logins"] = true;
  FrontendProcess frontend(plain);
  std::ofstream(frontend.write_config(dir, "db", "root", kPassword), std::ios::app)
      << "ssl_mode = preferred\n";
  const ProcessResult run = run_program(built_program("healthy_report"),
                                        {"--config", dir.path() + "/healthy_report.conf"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("connect successful\n", 0), 0u) << run.out;
  const std::vector<std::string> received = frontend.statements();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0], "[login] login of user root with a 20-byte answer");

  nlohmann::json in_clear = cluster_switching_to("mysql_clear_password");
  in_clear["log_logins"] = true;
  FrontendProcess asking(in_clear);
  std::ofstream(asking.write_config(dir, "db", "root", kPassword), std::ios::app)
      << "ssl_mode = preferred\n";
  const ProcessResult refused = run_program(built_program("healthy_report"),
                                            {"--config", dir.path() + "/healthy_report.conf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the login mechanism 'mysql_clear_password'"), std::string::npos)
      << refused.err;
  EXPECT_EQ(asking.statements(),
            std::vector<std::string>{"[login] login of user root with a 20-byte answer"});
}

}  // namespace
