// --max-time: the whole run is bounded, whatever it is waiting for. The lines
// printed before stay, the run ends with status 1 (UNKNOWN with --check), and
// a report file is left as it was, unless its format has a document for a run
// that is down (Prometheus), which then replaces it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/tool_run.h"

namespace {

using tool_run::json;
using tool_run::lines;
using tool_run::olap;
using tool_run::partition;
using tool_run::read_file;
using tool_run::run_tool;

// a1's tablet statement fails (a line that must stay), a2's definition is
// never answered, a3 is plain.
json stalled_cluster() {
  std::vector<json> tables;
  for (const char* name : {"a1", "a2", "a3"}) {
    tables.push_back(olap(name, {partition("p1", 3, 1, "4 MB")}, {"1 MB", "3 MB"}));
  }
  return json{{"databases", {{{"name", "default_cluster:shop"}, {"tables", tables}}}},
              {"overrides",
               {{{"sql", "show tablet from `shop`.`a1`;"},
                 {"error", {{"code", 1105}, {"message", "tablet lost"}}}},
                {{"sql", "show create table `shop`.`a2`;"}, {"stall", true}}}}};
}

const std::string kDiagnostic =
    "healthy_report: the run did not end within --max-time (1 s): the statements in flight were "
    "abandoned\n";

struct LimitCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  json frontend = json::object();  // added to the cluster
};

class MaxTime : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MaxTime, EndsTheRunWhereItIs) {
  const LimitCase& c = GetParam();
  TempDir dir;
  const std::string report = dir.write("report.txt", "old report\n");
  std::vector<std::string> args = {"--max-time", "1", "--timeout", "0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  for (std::string& arg : args) {
    if (arg == "@REPORT@") arg = report;
  }
  const auto started = std::chrono::steady_clock::now();
  json cluster = stalled_cluster();
  cluster.update(c.frontend);
  const auto run = run_tool(cluster, args, "shop", &dir);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took.count(), 1.0);
  EXPECT_LT(took.count(), 3.0);
  EXPECT_EQ(run.result.status, c.status);
  EXPECT_EQ(run.result.out, c.out);
  EXPECT_EQ(run.result.err, c.err);
  EXPECT_EQ(read_file(report), "old report\n");
}

const std::string kPrinted = "connect successful\nquery failed: error 1105: tablet lost\n";

INSTANTIATE_TEST_SUITE_P(
    StalledStatement, MaxTime,
    ::testing::Values(
        LimitCase{"one_connection", {}, 1, kPrinted, kDiagnostic},
        LimitCase{"several_connections", {"--jobs", "3"}, 1, kPrinted, kDiagnostic},
        // The further logins are never greeted and --timeout 0 would let
        // them wait for ever: the limit cuts them too.
        LimitCase{"logins_never_greeted",
                  {"--jobs", "3"},
                  1,
                  kPrinted,
                  kDiagnostic,
                  {{"max_greeted", 1}}},
        LimitCase{"report_file",
                  {"--format", "json", "--output", "@REPORT@"},
                  1,
                  "",
                  kPrinted + kDiagnostic},
        LimitCase{"check",
                  {"--check", "--output", "@REPORT@"},
                  3,
                  "HEALTHY_REPORT UNKNOWN - the run did not end within --max-time (1 s): the "
                  "statements in flight were abandoned\n",
                  kPrinted + kDiagnostic}),
    [](const auto& info) { return std::string(info.param.name); });

// The value of the one sample of `name` in a Prometheus document, or -1.
double sample_value(const std::string& text, const std::string& name) {
  for (const std::string& line : lines(text)) {
    if (line.rfind(name + "{", 0) == 0 || line.rfind(name + " ", 0) == 0)
      return std::stod(line.substr(line.rfind(' ') + 1));
  }
  return -1;
}

// A run cut by the limit has nothing to report, and a collector must see it
// down: the Prometheus file is replaced by the short document, which keeps
// the last success of the file it replaces and the constant labels.
TEST(MaxTimeReportFile, APrometheusFileIsReplacedByTheDocumentOfARunThatIsDown) {
  json in_time = stalled_cluster();
  in_time["overrides"].erase(1);
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "the report alone");
    TempDir dir;
    const std::string report = dir.path() + "/report.prom";
    const std::vector<std::string> args = {"--format", "prometheus", "--output",
                                           report,     "--label",    "cluster=east"};
    // a1's failed tablet statement makes the first run partial: still a
    // success.
    const auto good = run_tool(in_time, args, "shop", &dir);
    ASSERT_EQ(good.result.status, 0) << good.result.err;
    const std::string before = read_file(report);
    const double success = sample_value(before, "healthy_report_last_success_timestamp_seconds");
    ASSERT_GT(success, 0) << before;

    std::vector<std::string> cut = {"--max-time", "1", "--timeout", "0"};
    cut.insert(cut.end(), args.begin(), args.end());
    if (check) cut.push_back("--check");
    const auto run = run_tool(stalled_cluster(), cut, "shop", &dir);
    EXPECT_EQ(run.result.status, check ? 3 : 1);
    EXPECT_EQ(run.result.err, kPrinted + kDiagnostic);
    const std::string after = read_file(report);
    EXPECT_EQ(sample_value(after, "healthy_report_up"), 0) << after;
    EXPECT_NE(after.find("healthy_report_up{cluster=\"east\"} 0\n"), std::string::npos) << after;
    EXPECT_EQ(sample_value(after, "healthy_report_last_success_timestamp_seconds"), success);
    EXPECT_GE(sample_value(after, "healthy_report_last_run_timestamp_seconds"), success);
    EXPECT_EQ(sample_value(after, "healthy_report_tables"), -1) << after;
  }
}

// A run that ends in time is the run without a limit.
TEST(MaxTimeNotReached, SameOutputAsWithoutALimit) {
  json cluster = stalled_cluster();
  cluster["overrides"].erase(1);
  const auto plain = run_tool(cluster, {}, "shop");
  const auto limited = run_tool(cluster, {"--max-time", "30", "--jobs", "2"}, "shop");
  EXPECT_EQ(plain.result.status, 0);
  EXPECT_EQ(limited.result.status, 0);
  EXPECT_EQ(limited.result.out, plain.result.out);
  EXPECT_EQ(limited.result.err, "");
}

}  // namespace
