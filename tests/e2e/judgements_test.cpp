// The judgements of replication, tablet sizing, replica state and backends
// through the built program, on one small cluster that shows every kind, and
// the boundaries: a figure exactly at an "at or above" threshold counts, one
// exactly at a minimum or maximum of a range does not.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

json state_tablet(const std::string& size, const std::string& backend, const std::string& state) {
  json row = tablet(size, backend);
  row["State"] = state;
  return row;
}

json judged_cluster() {
  return json{
      {"databases",
       {{{"name", "shop"},
         {"tables",
          {// p1 has fewer replicas than 3 and holds more than --min-size;
           // p2 has exactly 3.
           olap("hist", {partition("p1", 2, 1, "2 GB"), partition("p2", 3, 1, "1 GB")},
                {state_tablet("2 GB", "10002", "NORMAL"), state_tablet("1 GB", "10003", "clone"),
                 state_tablet("1 GB", "10002", "CLONE")}),
           // 100 tablets of 1 MB, 103 buckets where 3 would do; a
           // one-bucket partition is never too small, and a partition
           // exactly at the minimum is not below it.
           olap("tiny",
                {partition("p1", 3, 100, "100 MB"), partition("p2", 3, 1, "1 MB"),
                 partition("p3", 3, 2, "200 MB"), partition("p4", 3, 5, "0 B")},
                {tablet("100 MB", "10002")}),
           // Tablets of 15 GB; a partition with tablets exactly at the
           // maximum is not above it. Median partition 20 GB: 20 buckets.
           olap("huge", {partition("p1", 3, 2, "30 GB"), partition("p2", 3, 1, "10 GB")},
                {tablet("15 GB", "10002"), tablet("15 GB", "10003")})}}}}},
      // 13 GB and 7 GB: the largest is exactly 1.3 times the mean.
      {"backends",
       {{{"BackendId", "10002"}, {"Host", "be1"}, {"DataUsedCapacity", "13 GB"}},
        {{"BackendId", "10003"},
         {"Host", "be2"},
         {"Alive", "false"},
         {"DataUsedCapacity", "7 GB"}}}}};
}

std::vector<json> of_kind(const json& findings, const std::string& kind) {
  std::vector<json> out;
  for (const json& finding : findings)
    if (finding.at("kind") == kind) out.push_back(finding);
  return out;
}

TEST(Judgements, EveryKindInJson) {
  const ToolRun run =
      run_tool(judged_cluster(), {"--format", "json", "--min-replicas", "3"}, "shop");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const json findings = json::parse(run.result.out).at("findings");
  SCOPED_TRACE(findings.dump(1));

  const auto under = of_kind(findings, "under_replicated");
  ASSERT_EQ(under.size(), 1u);
  EXPECT_EQ(under[0].at("table"), "hist");
  EXPECT_EQ(under[0].at("partition"), "p1");
  EXPECT_EQ(under[0].at("value"), 2);
  EXPECT_EQ(under[0].at("severity"), "critical");

  const auto small = of_kind(findings, "tablets_too_small");
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].at("table"), "tiny");
  EXPECT_EQ(small[0].at("severity"), "advice");
  // Median of the partitions with data (100 MB, 1 MB, 200 MB): 100 MB, one bucket.
  EXPECT_EQ(small[0].at("suggested_buckets"), 1);
  EXPECT_EQ(small[0].at("value"), 1.0 * 1048576);

  const auto large = of_kind(findings, "tablets_too_large");
  ASSERT_EQ(large.size(), 1u);
  EXPECT_EQ(large[0].at("table"), "huge");
  EXPECT_EQ(large[0].at("severity"), "advice");
  EXPECT_EQ(large[0].at("suggested_buckets"), 20);
  EXPECT_NE(large[0].at("text").get<std::string>().find("1 partitions"), std::string::npos);

  const auto states = of_kind(findings, "replicas_not_normal");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].at("table"), "hist");
  EXPECT_EQ(states[0].at("value"), 2);

  const auto down = of_kind(findings, "backend_down");
  ASSERT_EQ(down.size(), 1u);
  EXPECT_NE(down[0].at("text").get<std::string>().find("be2 (10003)"), std::string::npos);
  EXPECT_EQ(down[0].at("severity"), "critical");

  const auto unbalanced = of_kind(findings, "backends_unbalanced");
  ASSERT_EQ(unbalanced.size(), 1u);
  EXPECT_EQ(unbalanced[0].at("value"), 1.3);
}

TEST(Judgements, OptionsMoveTheThresholds) {
  const ToolRun run = run_tool(judged_cluster(),
                               {"--format", "json", "--backend-imbalance", "1.31", "--tablet-min",
                                "1MB", "--tablet-max", "20GB"},
                               "shop");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const json findings = json::parse(run.result.out).at("findings");
  SCOPED_TRACE(findings.dump(1));
  // Without --min-replicas replication is not judged.
  for (const char* kind :
       {"under_replicated", "tablets_too_small", "tablets_too_large", "backends_unbalanced"})
    EXPECT_TRUE(of_kind(findings, kind).empty()) << kind;
  EXPECT_EQ(of_kind(findings, "backend_down").size(), 1u);
}

TEST(Judgements, PrometheusCountsAndCheckVerdict) {
  const ToolRun prometheus =
      run_tool(judged_cluster(), {"--format", "prometheus", "--min-replicas", "3"}, "shop");
  ASSERT_EQ(prometheus.result.status, 0) << prometheus.result.err;
  const std::string& out = prometheus.result.out;
  for (const char* sample :
       {"healthy_report_findings{kind=\"under_replicated\",severity=\"critical\"} 1",
        "healthy_report_findings{kind=\"under_replicated\",severity=\"warning\"} 0",
        "healthy_report_findings{kind=\"tablets_too_small\",severity=\"warning\"} 0",
        "healthy_report_findings{kind=\"tablets_too_small\",severity=\"advice\"} 1",
        "healthy_report_findings{kind=\"backend_down\",severity=\"critical\"} 1",
        "healthy_report_findings{kind=\"backends_unbalanced\",severity=\"warning\"} 1"})
    EXPECT_NE(out.find(sample), std::string::npos) << sample << "\n" << out;

  const ToolRun check = run_tool(judged_cluster(), {"--check", "--min-replicas", "3"}, "shop");
  EXPECT_EQ(check.result.status, 2) << check.result.out;
  EXPECT_NE(check.result.out.find("not alive"), std::string::npos) << check.result.out;
  EXPECT_NE(check.result.out.find("fewer than 3"), std::string::npos) << check.result.out;
}

// The summary's count of a kind of finding, read from the check's status line.
int counted(const std::string& status_line, const std::string& kind) {
  const size_t at = status_line.find("'" + kind + "'=");
  if (at == std::string::npos) return -1;
  return std::stoi(status_line.substr(at + kind.size() + 3));
}

// On the bundled demo cluster the check is decided by its skewed tables and
// its partitions with one replica; its tablet sizing advice is counted, and
// is never a line of its own nor a reason on one.
TEST(Judgements, OnTheDemoClusterTheCheckIsNotDecidedByAdvice) {
  const ToolRun check = run_tool(demo_cluster(), {"--check"});
  EXPECT_EQ(check.result.status, 2) << check.result.out;
  const std::vector<std::string> shown = lines(check.result.out);
  ASSERT_GT(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with("HEALTHY_REPORT CRITICAL - ")) << shown[0];
  EXPECT_GT(counted(shown[0], "tablets_too_small"), 0) << shown[0];
  bool skewed = false;
  bool single_replica = false;
  for (size_t i = 1; i < shown.size(); ++i) {
    const std::string& line = shown[i];
    if (line.starts_with("... and ")) continue;
    skewed = skewed || line.find("tablet sizes skewed") != std::string::npos;
    single_replica = single_replica || line.find("with replication number 1") != std::string::npos;
    EXPECT_EQ(line.find("tablets below"), std::string::npos) << line;
    EXPECT_EQ(line.find("bucket"), std::string::npos) << line;
  }
  EXPECT_TRUE(skewed && single_replica) << check.result.out;

  // With neither of those judged, the advice alone leaves the cluster OK.
  const ToolRun quiet = run_tool(demo_cluster(), {"--check", "--skew-warn", "100", "--skew-crit",
                                                  "100", "--replica-partitions", "ok"});
  EXPECT_EQ(quiet.result.status, 0) << quiet.result.out;
  const std::vector<std::string> alone = lines(quiet.result.out);
  ASSERT_EQ(alone.size(), 1u) << quiet.result.out;
  EXPECT_TRUE(alone[0].starts_with("HEALTHY_REPORT OK - ")) << alone[0];
  EXPECT_EQ(counted(alone[0], "tablets_too_small"), counted(shown[0], "tablets_too_small"));
}

TEST(Judgements, TheTableFormatIsUnchangedByThem) {
  const ToolRun plain = run_tool(judged_cluster(), {}, "shop");
  const ToolRun judged = run_tool(
      judged_cluster(),
      {"--min-replicas", "3", "--tablet-min", "1GB", "--backend-imbalance", "1.1"}, "shop");
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  EXPECT_EQ(plain.result.out, judged.result.out);
  EXPECT_EQ(plain.statements, judged.statements);
}

}  // namespace
