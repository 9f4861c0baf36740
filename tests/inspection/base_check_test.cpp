/*
 * Checks size conversion and name quoting directly, then connects to a fake frontend process to
 * see what is printed on login, on refusal and after the output is redirected. Each connected test
 * captures the text in its own string stream, so exact lines can be compared.
 */
#include "inspection/base_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cluster_fixture.h"
#include "utils/errors.h"

namespace {

TEST(Convert, ReadsSizeTextsAsTheSizeModuleDoes) {
  EXPECT_EQ(BaseCheck::convert("1.250 GB"), 1.25 * 1073741824.0);
  EXPECT_THROW(BaseCheck::convert("12 mb"), std::invalid_argument);
}

// Doubling comes before the outer pair: a name of two backticks becomes four, six with the quotes.
// A dot inside a name stays within its quotes.
TEST(QualifiedName, BackticksAroundEachNameWithInnerOnesDoubled) {
  EXPECT_EQ(qualified_name("sales", "orders"), "`sales`.`orders`");
  EXPECT_EQ(qualified_name("a`b", "``"), "`a``b`.``````");
  EXPECT_EQ(qualified_name("", "t.x"), "``.`t.x`");
  EXPECT_EQ(qualified_name("ü", "表"), "`ü`.`表`");
}

TEST(BaseCheckConstruction, ConnectsAtOnceAndAnnounces) {
  FrontendProcess frontend(nlohmann::json::object());
  std::ostringstream out;
  BaseCheck check("127.0.0.1", frontend.port(), "root", "", "_statistics_", out);
  EXPECT_EQ(out.str(), "connect successful\n");

  std::ostringstream quiet;
  BaseCheck silent("127.0.0.1", frontend.port(), "root", "", "_statistics_", quiet, false);
  EXPECT_EQ(quiet.str(), "");
}

TEST(BaseCheckConstruction, RefusedLoginIsAConnectError) {
  FrontendProcess frontend(nlohmann::json{{"password", "secret"}});
  std::ostringstream out;
  EXPECT_THROW(BaseCheck("127.0.0.1", frontend.port(), "root", "wrong", "_statistics_", out),
               ConnectError);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the text after it free.
  EXPECT_EQ(out.str().rfind("connect failed\n", 0), 0u) << out.str();
}

TEST(BaseCheckOutput, SetOutputMovesEveryLineIncludingTheConnections) {
  ConnectedCheck c(nlohmann::json{
      {"overrides",
       {{{"sql", "SHOW PROC '/dbs';"}, {"error", {{"code", 1105}, {"message", "boom"}}}}}}});
  // Drops what connecting printed, so the empty result expected below proves that nothing more
  // reached the old stream.
  c.take_output();
  std::ostringstream other;
  c.check->set_output(other);
  c.check->get_db_tables({"app"});
  EXPECT_EQ(c.take_output(), "");
  const std::string text = other.str();
  EXPECT_NE(text.find("1105"), std::string::npos) << text;  // the failed statement's line
  EXPECT_NE(text.find(red_line("The database app not found,please check config.ini.")),
            std::string::npos)
      << text;
}

}  // namespace
