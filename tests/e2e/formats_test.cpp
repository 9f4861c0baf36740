// The machine-readable formats, --output and --check, run through the built
// program against the simulated frontend: where every line goes, what a
// failed run leaves behind, and the exit statuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

// The table fails in both passes here, which ends the run with status 1. Standard output must stay
// empty, so that a program reading it does not get half a document.
TEST(JsonFormat, AFailedRunPrintsNoDocument) {
  json cluster = troubled_cluster();
  // Pass two cannot measure a table whose definition keeps failing.
  cluster["overrides"][0].erase("times");
  const ToolRun run = run_tool(cluster, {"--format", "json"}, "shop");
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.out, "");
  // A search and not a comparison, because standard error also carries other lines of the run.
  EXPECT_NE(run.result.err.find("healthy_report: cannot measure table shop.flaky"),
            std::string::npos)
      << run.result.err;
}

// Names with the characters that the exposition format escapes in label values (quote, backslash,
// line feed), names in UTF-8, which pass unchanged, and a plain one for contrast. The tables are
// otherwise alike: one partition with replication number 1 and two tablets, on backends 1 and 2.
json hostile_cluster() {
  const std::vector<json> one_partition = {partition("p\"1\\", 1, 2, "1 GB")};
  const std::vector<json> tablets = {tablet("1 GB", "1"), tablet("0 B", "2")};
  std::vector<json> tables;
  for (const char* name :
       {"quo\"te", "back\\slash", "line\nfeed", "caf\xc3\xa9_\xe8\xa1\xa8", "plain"}) {
    tables.push_back(olap(name, one_partition, tablets));
  }
  return json{{"databases", {{{"name", "we\"ird\\db\n\xc3\xbc"}, {"tables", tables}}}}};
}

// Checks the escaping twice: by the exact text of two series, and by a parser that is not part of
// the program.
TEST(PrometheusFormat, HostileNamesPassTheExpositionParser) {
  TempDir dir;
  const std::string file = dir.path() + "/healthy_report.prom";
  const ToolRun run =
      run_tool(hostile_cluster(), {"--format", "prometheus", "--output", file}, "", &dir);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out, "");
  const std::string text = read_file(file);
  EXPECT_NE(
      text.find(
          "healthy_report_table_tablet_replicas{database=\"we\\\"ird\\\\db\\n\xc3\xbc\",table="
          "\"line\\nfeed\"} 2"),
      std::string::npos)
      << text;
  // The value is the number of partitions, the label their replication number: one partition with
  // one replica.
  EXPECT_NE(text.find("healthy_report_table_partitions_with_replication_number{database="
                      "\"we\\\"ird\\\\db\\n\xc3\xbc\","
                      "table=\"quo\\\"te\",replication_number=\"1\"} 1"),
            std::string::npos);

  const ProcessResult check =
      run_program("/bin/sh", {"-c", "promtool check metrics < \"$0\"", file});
  EXPECT_EQ(check.status, 0) << check.out << check.err << text;
}

// Constant labels of hostile values, and hosts of hostile names from the
// backend listing, still give a document the exposition parser accepts.
TEST(PrometheusFormat, HostileLabelsAndHostsPassTheExpositionParser) {
  json cluster = hostile_cluster();
  // The ids are those the tablets of hostile_cluster name, so the hosts belong to backends that
  // hold data.
  cluster["backends"] = {{{"BackendId", "1"}, {"Host", "h\"o\\st\n\xc3\xa9"}},
                         {{"BackendId", "2"}, {"Host", "plain"}}};
  for (const char* series : {"cluster", "table", "none"}) {
    TempDir dir;
    const std::string file = dir.path() + "/healthy_report.prom";
    const ToolRun run =
        run_tool(cluster,
                 {"--format", "prometheus", "--output", file, "--backend-series", series, "--label",
                  "cluster=q\"u\\o\nte\xfe}{,", "--label", "empty="},
                 "", &dir);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string text = read_file(file);
    // The byte 0xfe cannot occur in UTF-8, so it is written as the characters \xfe, and that
    // backslash is then doubled like any other. Braces and commas need no escape inside quotes,
    // and the label without a value is kept as empty="".
    EXPECT_NE(text.find("healthy_report_up{cluster=\"q\\\"u\\\\o\\nte\\\\xfe}{,\",empty=\"\"} 1"),
              std::string::npos)
        << text;
    // Expected for "none" as well, so the pair of backend and host has to come from a series that
    // --backend-series does not switch off.
    EXPECT_NE(text.find("backend=\"1\",host=\"h\\\"o\\\\st\\n\xc3\xa9\"}"), std::string::npos)
        << text;
    const ProcessResult check =
        run_program("/bin/sh", {"-c", "promtool check metrics < \"$0\"", file});
    EXPECT_EQ(check.status, 0) << series << check.out << check.err << text;
  }
}

// The failing runs share one folder and one old file, so a format that touched the file would also
// show in the rounds after it. The successful run at the end proves that the same path can be
// replaced.
TEST(OutputFile, AFailedRunLeavesTheOldFileAlone) {
  TempDir dir;
  const std::string file = dir.write("report.json", "old report\n");
  json cluster = troubled_cluster();
  cluster["overrides"][0].erase("times");
  for (const char* format : {"json", "table", "prometheus"}) {
    const ToolRun failed = run_tool(cluster, {"--format", format, "--output", file}, "shop", &dir);
    EXPECT_EQ(failed.result.status, 1) << format;
    EXPECT_EQ(failed.result.out, "");
    EXPECT_EQ(read_file(file), "old report\n");
  }
  // Not even a temporary file is left behind.
  size_t entries = 0;
  // The configuration file in the folder is not counted. The comparison adds 1 for each other
  // entry, so the expected total of 1 is report.json itself.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    entries += entry.path().filename() != "healthy_report.conf";
  }
  EXPECT_EQ(entries, 1u);

  // Here the cluster keeps its "times" limit, so the table that fails at first can be measured in
  // the second pass and the run succeeds.
  const ToolRun done = run_tool(troubled_cluster(), {"--output", file}, "shop", &dir);
  EXPECT_EQ(done.result.status, 0) << done.result.err;
  EXPECT_EQ(done.result.out, "");
  // The file begins at the first banner: the progress lines that come before it on standard output
  // in a plain run are not part of the report.
  EXPECT_TRUE(read_file(file).starts_with("*********************** The Tables of all databases"));
  // Standard error is no terminal here: warnings without their colour.
  EXPECT_NE(done.result.err.find("\nFailed to get info of db.table shop.flaky.\n"),
            std::string::npos)
      << done.result.err;
}

// A path that cannot take a report ends the run before it connects: no
// login, no statement, and the folder is left as it was.
TEST(OutputFile, AFolderIsRefusedBeforeConnecting) {
  TempDir dir;
  const std::string folder = dir.path() + "/reports";
  std::filesystem::create_directory(folder);
  const std::string refusal =
      "healthy_report: cannot write the report to " + folder +
      ": it is a folder (--output takes a regular file, a character device or a FIFO)\n";
  const ToolRun plain = run_tool(troubled_cluster(), {"--output", folder}, "shop", &dir);
  EXPECT_EQ(plain.result.status, 1);
  EXPECT_EQ(plain.result.out, "");
  // Compared as a whole, so that a progress line or a second message would fail the test.
  EXPECT_EQ(plain.result.err, refusal);
  EXPECT_EQ(plain.statements, std::vector<std::string>{});

  // The same refusal under --check becomes an UNKNOWN verdict on standard output with status 3, as
  // a monitoring system reads the state from there.
  const ToolRun check = run_tool(troubled_cluster(), {"--check", "--output", folder}, "shop", &dir);
  EXPECT_EQ(check.result.status, 3);
  EXPECT_TRUE(check.result.out.starts_with("HEALTHY_REPORT UNKNOWN - cannot write the report to "))
      << check.result.out;
  EXPECT_EQ(check.statements, std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// "-" is standard output; a link to the process's own standard output (what
// /dev/stdout is) writes into the pipe there instead of replacing anything.
TEST(OutputFile, StandardOutputByDashOrByLink) {
  TempDir dir;
  // The reference run, without --output, for both targets below.
  const ToolRun plain = run_tool(troubled_cluster(), {"--format", "json"}, "shop", &dir);
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  const std::string stdout_link = dir.path() + "/stdout";
  // /proc/self is resolved by the process that opens it, so the link leads to the program's own
  // standard output, here the pipe that the test reads, and not to the test's.
  std::filesystem::create_symlink("/proc/self/fd/1", stdout_link);
  for (const std::string& target : {std::string("-"), stdout_link}) {
    SCOPED_TRACE(target);
    const ToolRun run =
        run_tool(troubled_cluster(), {"--format", "json", "--output", target}, "shop", &dir);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    const json document = json::parse(run.result.out);
    // The tables are compared and not the whole documents, whose generated_at can differ between
    // two runs.
    EXPECT_EQ(document["tables"], json::parse(plain.result.out)["tables"]);
    // "-" must not be taken for a file name.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/-"));
    // Writing a temporary file and renaming it over the target would leave a regular file where
    // the link was.
    EXPECT_TRUE(std::filesystem::is_symlink(stdout_link));
  }
}

// Port 1 of the local host stands for a frontend that does not answer, so no simulated one is
// started and the program is run directly.
TEST(CheckMode, UnknownWhenTheFrontendCannotBeReached) {
  TempDir dir;
  const std::string config =
      dir.write("c.ini",
                "[common]\nfe_host = 127.0.0.1\nfe_query_port = 1\nuser = root\npassword =\n"
                "databases =\n");
  const ProcessResult run =
      run_program(built_program("healthy_report"), {"--config", config, "--check"});
  EXPECT_EQ(run.status, 3);
  // One line exactly: the reason in detail belongs on standard error, which is checked below.
  ASSERT_EQ(lines(run.out).size(), 1u) << run.out;
  EXPECT_TRUE(run.out.starts_with("HEALTHY_REPORT UNKNOWN - ")) << run.out;
  EXPECT_NE(run.err.find("connect failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("healthy_report: "), std::string::npos) << run.err;

  // Without --check: status 1 as before.
  const ProcessResult plain = run_program(built_program("healthy_report"), {"--config", config});
  EXPECT_EQ(plain.status, 1);
  // A bad option without --check: status 2, nothing on standard output.
  const ProcessResult bad = run_program(built_program("healthy_report"), {"--skew-warn", "x"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
}

// The JSON verdict and the page's badge are what --check says with the same
// options: its status line without the performance data, and its state,
// whatever decides it (findings, options that change them, problems).
TEST(VerdictInEveryFormat, JsonAndThePageSayWhatTheCheckSays) {
  // One database's table listing fails: nothing known is wrong, the state
  // is UNKNOWN.
  json unread = skew_cluster({"1 GB", "1 GB"});
  // The ids are set by hand so that the override can address the listing of the second database,
  // /dbs/802, and leave that of the first alone.
  unread["databases"][0]["id"] = "801";
  unread["databases"].push_back({{"id", "802"}, {"name", "ops"}, {"tables", json::array()}});
  unread["overrides"] = {{{"sql", "SHOW PROC '/dbs/802'"},
                          {"error", {{"code", 1105}, {"message", "listing unavailable"}}}}};
  // The state is written out for each case; comparing the formats with each other alone would also
  // pass if they agreed on a wrong one.
  const struct Case {
    const char* name;
    json cluster;
    std::vector<std::string> options;
    std::string databases;
    std::string state;
  } cases[] = {
      {"demo", demo_cluster(), {}, "", "CRITICAL"},
      {"demo, thresholds moved", demo_cluster(), {"--skew-crit", "50"}, "", "WARNING"},
      {"problems", troubled_cluster(), {"--label", "env=prod"}, "shop,gone", "WARNING"},
      {"healthy", skew_cluster({"1 GB", "1 GB"}), {}, "", "OK"},
      {"a listing unread", unread, {}, "", "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A copy, as the JSON and HTML runs below add their own arguments to the same options.
    std::vector<std::string> check_args = c.options;
    check_args.push_back("--check");
    const ToolRun check = run_tool(c.cluster, check_args, c.databases, &dir);
    const std::string status_line = lines(check.result.out).at(0);
    // The performance data follows " | "; without that separator find() gives npos and the whole
    // line is kept.
    const std::string summary = status_line.substr(0, status_line.find(" | "));
    ASSERT_TRUE(summary.starts_with("HEALTHY_REPORT ")) << check.result.out;
    // "HEALTHY_REPORT " has 15 characters, so the state starts at index 15 and runs to the next
    // space: in "HEALTHY_REPORT WARNING - ..." that space is at 22, and 22 - 15 = 7 characters
    // give "WARNING".
    const std::string state = summary.substr(15, summary.find(' ', 15) - 15);
    EXPECT_EQ(state, c.state);

    std::vector<std::string> json_args = c.options;
    json_args.insert(json_args.end(), {"--format", "json"});
    const ToolRun as_json = run_tool(c.cluster, json_args, c.databases, &dir);
    const json verdict = json::parse(as_json.result.out).at("verdict");
    // Equality of the whole object: a further key in the verdict would fail as well.
    EXPECT_EQ(verdict, (json{{"state", state}, {"summary", summary}}));

    const std::string page_file = dir.path() + "/report.html";
    std::vector<std::string> html_args = c.options;
    html_args.insert(html_args.end(), {"--format", "html", "--output", page_file});
    run_tool(c.cluster, html_args, c.databases, &dir);
    const std::string page = read_file(page_file);
    // The page uses the state twice, in lower case as a style class and as it stands in the
    // visible text.
    std::string lower = state;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_NE(page.find("<h1><span class=\"badge " + lower + "\""), std::string::npos);
    EXPECT_NE(page.find(">" + state + "</span> Table health report of "), std::string::npos);
  }
}

}  // namespace
