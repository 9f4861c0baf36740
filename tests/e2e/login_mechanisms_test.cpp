// A frontend that asks for a login mechanism which would reveal the password
// on a plain connection (or ask the user for more) gets no answer: the run
// ends as a failed connection, the password never leaves, nothing is asked.

#include <gtest/gtest.h>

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
    EXPECT_NE(run.err.find("the frontend asked for a login mechanism this tool does not use"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(kPassword), std::string::npos) << run.err;
    // The frontend logs every answer to its switch request: there is none.
    for (const std::string& line : frontend.statements()) {
      EXPECT_EQ(line.find("[login]"), std::string::npos) << line;
    }
  }
}

}  // namespace
