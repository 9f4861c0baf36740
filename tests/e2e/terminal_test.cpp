// The framed report with what the terminal options add: --findings prints a
// third banner and the findings after the two tables, which stay as they
// are; --sort and --top change the overview alone and send no statement of
// their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

json small_troubled_cluster() {
  return json{{"databases",
               {{{"name", "shop"},
                 {"tables",
                  {// 2 replicas of 2 GB: under-replicated with --min-replicas 3.
                   olap("hist", {partition("p1", 2, 1, "2 GB")}, {tablet("2 GB", "10002")}),
                   // Tablets of 15 GB: too large; 30 buckets of 1 GB advised.
                   olap("huge", {partition("p1", 3, 2, "30 GB")},
                        {tablet("15 GB", "10002"), tablet("15 GB", "10003")})}}}}},
              {"backends",
               {{{"BackendId", "10002"}, {"Host", "be1"}},
                {{"BackendId", "10003"}, {"Host", "be2"}, {"Alive", "false"}}}}};
}

TEST(Terminal, FindingsFollowTheUnchangedTables) {
  const ToolRun plain = run_tool(small_troubled_cluster(), {}, "shop");
  const ToolRun judged =
      run_tool(small_troubled_cluster(), {"--findings", "--min-replicas", "3"}, "shop");
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  ASSERT_EQ(judged.result.status, 0) << judged.result.err;
  EXPECT_EQ(judged.result.err, "");
  const std::string& out = judged.result.out;
  ASSERT_TRUE(out.starts_with(plain.result.out)) << out;
  // Worst first: the two critical findings (the partition is 1/3 below its
  // floor, a backend down has no threshold), then the advice.
  EXPECT_EQ(out.substr(plain.result.out.size()),
            "*********************** The Findings **************************\n"
            "+----------+----------+-------+-----------+-------------------+"
            "------------------------------------------------+"
            "-----------------------------------------------------------------------------+\n"
            "| severity | database | table | partition |      finding      |"
            "                     figure                     |"
            "                                   advice                                    |\n"
            "+----------+----------+-------+-----------+-------------------+"
            "------------------------------------------------+"
            "-----------------------------------------------------------------------------+\n"
            "| critical |   shop   | hist  |    p1     | under_replicated  |"
            "          2 replicas (min 3), 2.00 GB           |"
            "                      raise the replication number to 3                      |\n"
            "| critical |          |       |           |   backend_down    |"
            "             be2 (10003) not alive              |"
            " bring the backend back, or decommission it so that its replicas are rebuilt |\n"
            "|  advice  |   shop   | huge  |           | tablets_too_large |"
            " 15.00 GB tablets (max 10.00 GB) in 1 partition |"
            "        use 30 buckets for new partitions (tablets of about 1.00 GB)         |\n"
            "+----------+----------+-------+-----------+-------------------+"
            "------------------------------------------------+"
            "-----------------------------------------------------------------------------+\n");
  // The backends statement once, after the first pass; nothing else added.
  std::vector<std::string> expected = plain.statements;
  const auto second_pass = std::find(expected.begin() + 1, expected.end(), "SHOW PROC '/dbs';");
  ASSERT_NE(second_pass, expected.end());
  expected.insert(second_pass, "SHOW PROC '/backends';");
  EXPECT_EQ(judged.statements, expected);
}

TEST(Terminal, SortAndTopChangeTheOverviewAlone) {
  const ToolRun plain = run_tool(small_troubled_cluster(), {}, "shop");
  const ToolRun sorted =
      run_tool(small_troubled_cluster(), {"--sort", "name", "--top", "1"}, "shop");
  ASSERT_EQ(sorted.result.status, 0) << sorted.result.err;
  EXPECT_EQ(sorted.statements, plain.statements);
  const std::vector<std::string> plain_lines = lines(plain.result.out);
  const std::vector<std::string> sorted_lines = lines(sorted.result.out);
  SCOPED_TRACE(sorted.result.out);
  // Two lines of "connect successful", the banner, the header in its rules,
  // then the overview's own order: huge (6 replicas), then hist (2). By name
  // hist alone is shown, and a line under the closing rule tells of huge.
  ASSERT_GE(plain_lines.size(), 9u);
  EXPECT_NE(plain_lines[6].find(" huge "), std::string::npos);
  EXPECT_NE(plain_lines[7].find(" hist "), std::string::npos);
  std::vector<std::string> expected(plain_lines.begin(), plain_lines.begin() + 6);
  expected.push_back(plain_lines[7]);
  expected.push_back(plain_lines[8]);
  expected.push_back("... and 1 more row");
  expected.insert(expected.end(), plain_lines.begin() + 9, plain_lines.end());
  EXPECT_EQ(sorted_lines, expected);
}

// NO_COLOR set and not empty takes the colour sequences off the red lines,
// wherever they go; the lines themselves stay.
TEST(Terminal, NoColorTakesTheColourOffTheWarnings) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    bool red;
  };
  const std::vector<Case> cases = {
      {"not set", {}, true},
      {"empty", {{"NO_COLOR", ""}}, true},
      {"set", {{"NO_COLOR", "1"}}, false},
  };
  const std::string red = "\x1b[31mThe database ghost not found,please check config.ini.\x1b[0m\n";
  const std::string plain = "The database ghost not found,please check config.ini.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrontendProcess frontend(small_troubled_cluster());
    TempDir dir;
    const std::string config = frontend.write_config(dir, "shop,ghost");
    const ProcessResult run =
        run_program(built_program("healthy_report"), {"--config", config}, c.env, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b') != std::string::npos, c.red) << run.out;
    EXPECT_NE(run.out.find(c.red ? red : plain), std::string::npos) << run.out;
  }
}

// A table name with a right-to-left override reaches no output that escapes
// control characters as it is: --findings and --check show its bytes, the
// page a replacement character.
TEST(Terminal, ABidirectionalNameIsEscapedWhereControlCharactersAre) {
  const std::string name = "evil\u202Etxt.exe";
  const json cluster = {
      {"databases",
       {{{"name", "shop"},
         {"tables", {olap(name, {partition("p1", 2, 1, "2 GB")}, {tablet("2 GB", "10002")})}}}}}};
  const std::vector<std::vector<std::string>> runs = {{"--findings", "--min-replicas", "3"},
                                                      {"--check", "--min-replicas", "3"},
                                                      {"--format", "html", "--min-replicas", "3"}};
  const std::vector<std::string> shown = {"evil\\xe2\\x80\\xaetxt.exe",
                                          "evil\\xe2\\x80\\xaetxt.exe", "evil\uFFFDtxt.exe"};
  for (size_t run = 0; run < runs.size(); ++run) {
    SCOPED_TRACE(runs[run][0]);
    const ToolRun tool = run_tool(cluster, runs[run], "shop");
    EXPECT_EQ(tool.result.out.find("\u202E"), std::string::npos) << tool.result.out;
    EXPECT_NE(tool.result.out.find(shown[run]), std::string::npos) << tool.result.out;
  }
}

}  // namespace
