#include "inspection/base_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cluster_fixture.h"
#include "utils/errors.h"

namespace {

TEST(Convert, SizeTextsToBytes) {
  struct Case {
    std::string text;
    double bytes;
  };
  const std::vector<Case> cases = {
      {"1 PB", 1125899906842624.0},
      {"3 TB", 3 * 1099511627776.0},  // "PB" is tested first and is absent
      {"1 GB", 1073741824.0},
      {"1.250 GB", 1.25 * 1073741824.0},
      {"12 MB", 12 * 1048576.0},  // also holds "B", the megabyte factor decides
      {"0.5 KB", 512.0},
      {"2KB", 2048.0},
      {"7 B", 7.0},
      {"0B", 0.0},
      {"100", 100.0},
      {"0.000 ", 0.0},
      {" 1 GB ", 1073741824.0},
      {"\t2.5\nMB", 2.5 * 1048576.0},
      {"1 MB 2 KB", 1048576.0},  // the first suffix in the fixed order decides
      {"+4 KB", 4096.0},
      {"-1 KB", -1024.0},
      {"5 Bytes", 5.0},  // text before the first "B"
  };
  for (const auto& c : cases)
    EXPECT_EQ(BaseCheck::convert(c.text), c.bytes) << "'" << c.text << "'";
}

TEST(Convert, TextsThatAreNotSizesFail) {
  const std::vector<std::string> cases = {"12 mb",    "",    " ",      "B",
                                          "MB",       "abc", "1,5 MB", "1 GB 2 PB",
                                          "1.2.3 KB", "nan", "inf KB", "0x10"};
  for (const auto& text : cases) {
    EXPECT_THROW(BaseCheck::convert(text), std::invalid_argument) << "'" << text << "'";
  }
}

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
  EXPECT_EQ(out.str().rfind("connect failed\n", 0), 0u) << out.str();
}

TEST(BaseCheckOutput, SetOutputMovesEveryLineIncludingTheConnections) {
  ConnectedCheck c(nlohmann::json{
      {"overrides",
       {{{"sql", "SHOW PROC '/dbs';"}, {"error", {{"code", 1105}, {"message", "boom"}}}}}}});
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
