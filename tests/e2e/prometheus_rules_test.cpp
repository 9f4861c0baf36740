// The recording and alerting rules the README shows (docs/prometheus-rules.yml):
// valid for promtool, shown whole in the README, and firing on what the
// built program writes for a cluster with a backend down and a partition
// with too few replicas, and for a run that could not list one database's
// tables.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

// The generated promtool files are written to a temporary folder, and promtool resolves a relative
// entry of rule_files against the folder of the test file. HR_SOURCE_DIR therefore has to be an
// absolute path, or the generated tests would not find the rules.
const std::string kRules = std::string(HR_SOURCE_DIR) + "/docs/prometheus-rules.yml";

TEST(PrometheusRules, PromtoolAcceptsThem) {
  // With sh -c, the first argument after the command string becomes $0. Passing the path this way,
  // in quotes, keeps it one word even if it holds blanks. If promtool is not on the PATH, the
  // shell exits with 127 and the test fails rather than being skipped.
  const ProcessResult check = run_program("/bin/sh", {"-c", "promtool check rules \"$0\"", kRules});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST(PrometheusRules, TheReadmeShowsTheFileWhole) {
  const std::string readme = read_file(std::string(HR_SOURCE_DIR) + "/README.md");
  // The comparison is byte for byte, so each edit of the rules has to be repeated in the README.
  // The closing fence follows the file's text directly, so the rules file must end with a line
  // break for the fence to stand on its own line.
  EXPECT_NE(readme.find("```yaml\n" + read_file(kRules) + "```\n"), std::string::npos);
  EXPECT_NE(readme.find("(docs/prometheus-rules.yml)"), std::string::npos);
}

// A cluster with a backend down and a 2 GB partition of 2 replicas.
json troubled_backends() {
  // Two replicas are too few only because the test passes --min-replicas 3. The id and host of the
  // second backend come back as labels of the expected alert, so they have to change together.
  return json{{"databases",
               {{{"name", "shop"},
                 {"tables",
                  {olap("orders", {partition("p1", 2, 2, "2 GB")},
                        {tablet("1 GB", "10002"), tablet("1 GB", "10003")})}}}}},
              {"backends",
               {{{"BackendId", "10002"}, {"Host", "be1"}},
                {{"BackendId", "10003"}, {"Host", "be2"}, {"Alive", "false"}}}}};
}

// Two databases, the second's table listing refused: a partial run.
json unlistable_database() {
  // The refused statement names the database by its id, so 802 has to agree in both places. The 2
  // GB of shop.orders is what the test later expects as the sum for this cluster: 2 * 1024^3 =
  // 2147483648 bytes.
  return json{{"databases",
               {{{"id", "801"},
                 {"name", "shop"},
                 {"tables",
                  {olap("orders", {partition("p1", 3, 2, "2 GB")},
                        {tablet("1 GB", "10002"), tablet("1 GB", "10003")})}}},
                {{"id", "802"}, {"name", "ops"}, {"tables", json::array()}}}},
              {"overrides",
               {{{"sql", "SHOW PROC '/dbs/802'"},
                 {"error", {{"code", 1105}, {"message", "listing unavailable"}}}}}}};
}

// Each sample of an exposition as a promtool input series of constant
// value, for `samples` samples after the first.
std::string input_series(const std::string& exposition, int samples = 120) {
  std::string series;
  std::istringstream in(exposition);
  for (std::string line; std::getline(in, line);) {
    // Blank lines and the # HELP and # TYPE comments carry no sample.
    if (line.empty() || line.starts_with("#")) continue;
    // Label values may contain blanks, so the last blank is the one that separates the value. This
    // relies on samples without a trailing timestamp, which would otherwise be taken for the
    // value.
    const size_t blank = line.rfind(' ');
    std::string name = line.substr(0, blank);
    // Single-quoted YAML doubles its quotes.
    for (size_t at = name.find('\''); at != std::string::npos; at = name.find('\'', at + 2))
      name.replace(at, 1, "''");
    // In promtool's notation 1x120 is the value 1 followed by 120 repeats. At the one-minute
    // interval used here that covers 0 to 120 minutes, just enough for a check at 2h; a later
    // eval_time needs a larger count. The indentation must fit under the input_series key of the
    // callers' YAML.
    series += "      - series: '" + name + "'\n        values: '" + line.substr(blank + 1) + "x" +
              std::to_string(samples) + "'\n";
  }
  return series;
}

// A table with tiny tablets in far too many buckets (advice) and one whose
// tablet sizes are skewed (a warning).
json advised_and_skewed() {
  // The 100 MB of crowded over 100 buckets is 1 MB a tablet, while the two tablets of skewed hold
  // 1900 MB and 100 MB, far from their mean of 1000 MB.
  return json{{"databases",
               {{{"name", "shop"},
                 {"tables",
                  {olap("crowded", {partition("p1", 3, 100, "100 MB")}, {tablet("1 MB", "10002")}),
                   olap("skewed", {partition("p1", 3, 2, "2 GB")},
                        {tablet("1900 MB", "10002"), tablet("100 MB", "10003")})}}}}}};
}

// The findings that stay a day alert, advice never does.
TEST(PrometheusRules, TheFindingsAlertLeavesAdviceOut) {
  const ToolRun run =
      run_tool(advised_and_skewed(), {"--format", "prometheus", "--label", "cluster=east"}, "shop");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  // The advice has to be among the input series, or its absence from the alerts below would prove
  // nothing.
  ASSERT_NE(
      run.result.out.find("healthy_report_findings{cluster=\"east\",kind=\"tablets_too_small\","
                          "severity=\"advice\"} 1"),
      std::string::npos)
      << run.result.out;

  TempDir dir;
  // 1600 repeats reach 26h40m, past the check at 25h, which leaves the alert its day of waiting.
  // promtool compares the whole list of firing alerts of that name, so an extra one for
  // tablets_too_small fails the test just as a missing one for skewed does.
  const std::string tests = dir.write("rules_test.yml", R"(rule_files:
  - )" + kRules + R"(
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
)" + input_series(run.result.out, 1600) + R"(
    alert_rule_test:
      - eval_time: 25h
        alertname: HealthyReportFindings
        exp_alerts:
          - exp_labels: {severity: warning, cluster: east, kind: skewed}
            exp_annotations: {summary: "1 findings of kind skewed on east"}
)");
  const ProcessResult check = run_program("/bin/sh", {"-c", "promtool test rules \"$0\"", tests});
  // The generated test file is printed too, because its series come from this run and are not in
  // the source tree.
  EXPECT_EQ(check.status, 0) << check.out << check.err << read_file(tests);
}

// A finding acknowledged in the configuration has no healthy_report_finding
// sample and is not counted in healthy_report_findings, only in
// healthy_report_findings_acknowledged: the findings alert stays quiet.
TEST(PrometheusRules, AnAcknowledgedFindingDoesNotAlert) {
  using namespace std::chrono;
  // The end date is counted from today so that the acknowledgement is still in force whenever the
  // test runs. Flooring to days is needed because year_month_day converts from whole days only.
  const year_month_day until(floor<days>(system_clock::now()) + days(30));
  const std::string acknowledge = fmt::format(
      "\n[check]\nacknowledge = skewed shop.skewed until {:04}-{:02}-{:02}: split planned\n",
      static_cast<int>(until.year()), static_cast<unsigned>(until.month()),
      static_cast<unsigned>(until.day()));
  FrontendProcess frontend(advised_and_skewed());
  TempDir dir;
  const std::string config = frontend.write_config(dir, "shop");
  // The temporary stream is closed at the end of this statement, so the section is in the file
  // before the program starts. Appending keeps the connection settings already written there.
  std::ofstream(config, std::ios::app) << acknowledge;
  const ProcessResult run = run_program(
      built_program("healthy_report"),
      {"--config", config, "--format", "prometheus", "--label", "cluster=east"}, {}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // This shows that the finding was made and acknowledged; a run that missed the skew would leave
  // the alert quiet as well.
  ASSERT_NE(
      run.out.find("healthy_report_findings_acknowledged{cluster=\"east\",kind=\"skewed\"} 1"),
      std::string::npos)
      << run.out;
  ASSERT_EQ(run.out.find("healthy_report_finding{cluster=\"east\",kind=\"skewed\""),
            std::string::npos)
      << run.out;

  // The same cluster without the acknowledgement fires at 25h in the test above, so the empty list
  // here is due to the acknowledgement alone.
  const std::string tests = dir.write("rules_test.yml", R"(rule_files:
  - )" + kRules + R"(
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
)" + input_series(run.out, 1600) + R"(
    alert_rule_test:
      - eval_time: 25h
        alertname: HealthyReportFindings
        exp_alerts: []
)");
  const ProcessResult check = run_program("/bin/sh", {"-c", "promtool test rules \"$0\"", tests});
  EXPECT_EQ(check.status, 0) << check.out << check.err << read_file(tests);
}

// One promtool file holds three groups, each with its own series and clock: east and south come
// from real runs, west is written by hand. In west the last success is at 600 s, so its age is
// 6600 s at 2h, still under two hours, and 10200 s at 3h, when the stale alert is expected.
TEST(PrometheusRules, AlertsFireOnTheProgramsOwnSeries) {
  const ToolRun run = run_tool(
      troubled_backends(),
      {"--format", "prometheus", "--min-replicas", "3", "--label", "cluster=east"}, "shop");
  // Findings do not change the exit status in this format: a dead backend and missing replicas
  // still end with 0.
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const ToolRun partial =
      run_tool(unlistable_database(), {"--format", "prometheus", "--label", "cluster=south"}, "");
  // The partial run ends with 1 but still writes its samples, and those feed the third group.
  ASSERT_EQ(partial.result.status, 1) << partial.result.err;

  TempDir dir;
  // Pairs of checks on one alert pin its waiting time from both sides: HealthyReportDown is silent
  // for west at 30m and fires at 2h. The expression checks list every expected sample, so the
  // severities with value 0 have to be present too.
  const std::string tests = dir.write("rules_test.yml", R"(rule_files:
  - )" + kRules + R"(
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
)" + input_series(run.result.out) + R"(
    alert_rule_test:
      - eval_time: 30m
        alertname: HealthyReportBackendDown
        exp_alerts:
          - exp_labels: {severity: critical, cluster: east, backend: "10003", host: be2}
            exp_annotations: {summary: "backend be2 (10003) of east is not alive"}
      - eval_time: 30m
        alertname: HealthyReportUnderReplicated
        exp_alerts:
          - exp_labels: {severity: critical, cluster: east}
            exp_annotations:
              summary: "1 large partitions of east have fewer replicas than the minimum"
      - eval_time: 2h
        alertname: HealthyReportDown
        exp_alerts: []
      - eval_time: 2h
        alertname: HealthyReportProblems
        exp_alerts: []
    promql_expr_test:
      - expr: cluster_kind_severity:healthy_report_findings:sum{kind="backend_down"}
        eval_time: 1m
        exp_samples:
          - labels: 'cluster_kind_severity:healthy_report_findings:sum{cluster="east",kind="backend_down",severity="critical"}'
            value: 1
          - labels: 'cluster_kind_severity:healthy_report_findings:sum{cluster="east",kind="backend_down",severity="warning"}'
            value: 0
          - labels: 'cluster_kind_severity:healthy_report_findings:sum{cluster="east",kind="backend_down",severity="advice"}'
            value: 0
  # A collector whose runs keep failing: the file says down and keeps the
  # last success, which grows old.
  - interval: 1m
    input_series:
      - series: 'healthy_report_up{cluster="west"}'
        values: '0x240'
      - series: 'healthy_report_last_success_timestamp_seconds{cluster="west"}'
        values: '600x240'
    alert_rule_test:
      - eval_time: 2h
        alertname: HealthyReportStale
        exp_alerts: []
      - eval_time: 30m
        alertname: HealthyReportDown
        exp_alerts: []
      - eval_time: 2h
        alertname: HealthyReportDown
        exp_alerts:
          - exp_labels: {severity: warning, cluster: west}
            exp_annotations: {summary: "healthy_report cannot read west"}
      - eval_time: 3h
        alertname: HealthyReportStale
        exp_alerts:
          - exp_labels: {severity: warning, cluster: west}
            exp_annotations: {summary: "healthy_report has not reached west for 2 hours"}
  # A run that could not list one database's tables: up, the other
  # database's series kept, the problem alerted on once it lasts an hour.
  - interval: 1m
    input_series:
)" + input_series(partial.result.out) + R"(
    alert_rule_test:
      - eval_time: 30m
        alertname: HealthyReportProblems
        exp_alerts: []
      - eval_time: 2h
        alertname: HealthyReportProblems
        exp_alerts:
          - exp_labels: {severity: warning, cluster: south, kind: statement_failed}
            exp_annotations:
              summary: "1 problems of kind statement_failed in the runs for south"
      - eval_time: 2h
        alertname: HealthyReportDown
        exp_alerts: []
    promql_expr_test:
      - expr: cluster:healthy_report_table_data_bytes:sum
        eval_time: 1m
        exp_samples:
          - labels: 'cluster:healthy_report_table_data_bytes:sum{cluster="south"}'
            value: 2147483648
)");
  const ProcessResult check = run_program("/bin/sh", {"-c", "promtool test rules \"$0\"", tests});
  EXPECT_EQ(check.status, 0) << check.out << check.err << read_file(tests);
}

}  // namespace
