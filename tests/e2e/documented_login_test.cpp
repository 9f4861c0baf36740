// What the README tells an operator about the login: every statement the
// program sends is in its list, and no sample configuration logs in as root.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

std::string source_file(const std::string& path) {
  std::ifstream in(std::string(HR_SOURCE_DIR) + "/" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A statement as the README writes it: the names and ids in it as words.
std::string shape(const std::string& statement) {
  std::string text =
      std::regex_replace(statement, std::regex("^SHOW PROC '/dbs/[0-9]+'$"), "SHOW PROC '/dbs/ID'");
  return std::regex_replace(text, std::regex("`[^`]*`\\.`[^`]*`"), "`DATABASE`.`TABLE`");
}

TEST(DocumentedLogin, EveryStatementSentIsInTheReadmesList) {
  const std::string readme = source_file("README.md");
  const size_t section = readme.find("## The login it needs");
  ASSERT_NE(section, std::string::npos);
  const std::string list = readme.substr(section, readme.find("\n## ", section + 1) - section);
  const std::vector<std::vector<std::string>> runs = {
      {}, {"--findings"}, {"--format", "json"}, {"--check"}, {"--format", "html", "--jobs", "2"}};
  std::set<std::string> sent;
  for (const std::vector<std::string>& args : runs) {
    const ToolRun run = run_tool(demo_cluster(), args);
    for (const std::string& statement : run.statements) sent.insert(shape(statement));
  }
  const std::set<std::string> listed = {"SHOW PROC '/dbs';",
                                        "SHOW PROC '/dbs/ID'",
                                        "show partitions from `DATABASE`.`TABLE`;",
                                        "show create table `DATABASE`.`TABLE`;",
                                        "show tablet from `DATABASE`.`TABLE`;",
                                        "SHOW PROC '/backends';"};
  EXPECT_EQ(sent, listed);
  for (const std::string& statement : listed)
    EXPECT_NE(list.find(statement), std::string::npos) << statement;
}

// The configurations a reader copies name a login of its own.
TEST(DocumentedLogin, NoSampleConfigurationLogsInAsRoot) {
  struct Case {
    std::string what;
    std::string text;
    std::regex user;
  };
  const std::regex ini_user("\\nuser = (.*)\\n");
  const std::vector<Case> cases = {
      {"the README's configuration", source_file("README.md"), ini_user},
      {"the example configuration", source_file("packaging/example.ini"), ini_user},
      {"the demo cluster's login", source_file("demo/cluster.json"),
       std::regex("\\n \"user\": \"(.*)\",\\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::smatch user;
    ASSERT_TRUE(std::regex_search(c.text, user, c.user));
    EXPECT_NE(user[1].str(), "root");
    EXPECT_NE(user[1].str(), "");
  }
}

}  // namespace
