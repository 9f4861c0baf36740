// The run history over simulated days, as a monitor's cron jobs meet it:
// each run's clock is set with faketime, so that what is new, what each run
// is compared with and what resolves can be followed over a week of runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

constexpr const char* kFaketime = "/usr/bin/faketime";

json database(const std::string& name, const std::vector<json>& tables) {
  return {{"name", name}, {"tables", tables}};
}

// One small table whose partition has `replicas` replicas.
json table_with_replicas(const std::string& name, int replicas) {
  return olap(name, {partition("p1", replicas, 1, "10 MB")}, {tablet("10 MB", "10002")});
}

// A cluster of one table and three backends, of which those in `down` are
// not alive.
json cluster_with_backends_down(const std::set<std::string>& down) {
  json backends = json::array();
  for (const std::string host : {"be1", "be2", "be3"}) {
    backends.push_back({{"Host", host},
                        {"TabletNum", "1"},
                        {"DataUsedCapacity", "1 GB"},
                        {"Alive", down.count(host) ? "false" : "true"}});
  }
  return json{{"databases", {database("shop", {table_with_replicas("orders", 3)})}},
              {"backends", backends}};
}

std::set<std::string> names_of(const json& findings, const std::string& kind,
                               const std::string& field) {
  std::set<std::string> names;
  for (const json& finding : findings) {
    if (finding["kind"] == kind) names.insert(finding[field].get<std::string>());
  }
  return names;
}

class HistoryOverDays : public testing::Test {
 protected:
  void SetUp() override {
    if (::access(kFaketime, X_OK) != 0)
      GTEST_SKIP() << kFaketime << " is missing: scripts/ensure_deps.sh all installs it";
  }

  // One run against `frontend` whose clock starts at `when` (UTC,
  // "2026-12-01 02:00:00"), recorded in the test's history file.
  ProcessResult run_at(const FrontendProcess& frontend, const std::string& when,
                       const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-f",
                                    "@" + when,
                                    built_program("healthy_report"),
                                    "--config",
                                    frontend.write_config(dir_),
                                    "--history",
                                    history_};
    all.insert(all.end(), args.begin(), args.end());
    // Only the wall clock is moved: time-outs keep the real one.
    std::map<std::string, std::string> env = {{"TZ", "UTC"}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
    // A sanitizer build's runtime would refuse to come after the preloaded
    // library.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] =
        std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
    return run_program(kFaketime, all, env, dir_.path());
  }

  // The JSON report of one run at `when`.
  json report_at(const FrontendProcess& frontend, const std::string& when,
                 std::vector<std::string> args) {
    const std::string output = dir_.path() + "/report.json";
    args.insert(args.end(), {"--format", "json", "--output", output});
    const ProcessResult run = run_at(frontend, when, args);
    EXPECT_EQ(run.status, 0) << when << ": " << run.err;
    const json report = json::parse(read_file(output));
    // The simulated clock reached the program.
    EXPECT_EQ(report["generated_at"].get<std::string>().substr(0, 13),
              std::string(when).replace(10, 1, "T").substr(0, 13));
    return report;
  }

  TempDir dir_;
  std::string history_ = dir_.path() + "/runs.db";
};

// With one backend down already recorded, a second going down is new; the
// first keeps the time it was first seen. The cluster's name keeps one
// history across frontends on other ports.
TEST_F(HistoryOverDays, ASecondBackendDownIsNew) {
  const std::vector<std::string> named = {"--cluster-name", "prod"};
  json first_day;
  {
    FrontendProcess frontend(cluster_with_backends_down({"be2"}));
    first_day = report_at(frontend, "2026-12-01 02:00:00", named);
  }
  EXPECT_EQ(first_day["cluster"], "prod");
  EXPECT_TRUE(first_day["changes"].is_null());
  EXPECT_EQ(names_of(first_day["findings"], "backend_down", "backend"),
            std::set<std::string>{"10003"});

  FrontendProcess frontend(cluster_with_backends_down({"be2", "be3"}));
  const json second_day = report_at(frontend, "2026-12-02 02:00:00", named);
  ASSERT_TRUE(second_day["changes"].is_object()) << second_day.dump(2);
  EXPECT_EQ(names_of(second_day["changes"]["new_findings"], "backend_down", "backend"),
            std::set<std::string>{"10004"});
  EXPECT_TRUE(second_day["changes"]["resolved_findings"].empty());
  for (const json& finding : second_day["findings"]) {
    if (finding["kind"] != "backend_down") continue;
    EXPECT_EQ(finding["first_seen"], finding["backend"] == "10003" ? first_day["generated_at"]
                                                                   : second_day["generated_at"])
        << finding.dump();
  }

  // The verdict of new findings names the second backend only.
  const ProcessResult check =
      run_at(frontend, "2026-12-02 02:10:00", {"--cluster-name", "prod", "--check", "--new-only"});
  EXPECT_EQ(check.status, 2) << check.out << check.err;
  EXPECT_NE(check.out.find("be3"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("be2"), std::string::npos) << check.out;

  // The recorded runs show the name.
  const ProcessResult listed =
      run_program(built_program("healthy_report"),
                  {"--history", history_, "--history-show", "--format", "json"}, {}, dir_.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json runs = json::parse(listed.out)["runs"];
  ASSERT_EQ(runs.size(), 3u);
  for (const json& run : runs) EXPECT_EQ(run["cluster"], "prod");
  const ProcessResult table = run_program(
      built_program("healthy_report"), {"--history", history_, "--history-show"}, {}, dir_.path());
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("| cluster |"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("|  prod   |"), std::string::npos) << table.out;
}

// A partition falls under --min-replicas: every run within the hour gives
// the same CRITICAL verdict, as a monitor's retries need; two days later it
// is a known problem, no longer new.
TEST_F(HistoryOverDays, RunsWithinTheWindowGiveTheSameVerdict) {
  const std::vector<std::string> check = {"--cluster-name", "prod", "--check",    "--new-only",
                                          "--min-replicas", "2",    "--min-size", "1MB"};
  {
    FrontendProcess healthy(json{{"databases", {database("shop", {table_with_replicas("t", 3)})}}});
    const ProcessResult quiet = run_at(healthy, "2026-12-01 02:00:00", check);
    EXPECT_EQ(quiet.status, 0) << quiet.out << quiet.err;
  }
  FrontendProcess degraded(json{{"databases", {database("shop", {table_with_replicas("t", 1)})}}});
  std::vector<std::string> verdicts;
  for (const std::string when : {"2026-12-02 02:00:00", "2026-12-02 02:15:00",
                                 "2026-12-02 02:30:00", "2026-12-02 02:59:00"}) {
    const ProcessResult loud = run_at(degraded, when, check);
    EXPECT_EQ(loud.status, 2) << when << ": " << loud.out << loud.err;
    verdicts.push_back(loud.out);
  }
  // Under the floor, and at the requested replication number 1: one fault,
  // one finding.
  EXPECT_NE(verdicts[0].find("1 new finding (first seen within 24 hours)"), std::string::npos)
      << verdicts[0];
  for (const std::string& verdict : verdicts) EXPECT_EQ(verdict, verdicts[0]);

  const ProcessResult later = run_at(degraded, "2026-12-04 02:00:00", check);
  EXPECT_EQ(later.status, 0) << later.out << later.err;
  EXPECT_NE(later.out.find("0 new findings"), std::string::npos) << later.out;
  // Without --new-only the problem is still judged.
  std::vector<std::string> every = check;
  every.erase(std::find(every.begin(), every.end(), "--new-only"));
  EXPECT_EQ(run_at(degraded, "2026-12-04 02:05:00", every).status, 2);
}

// Two jobs with other table patterns on one file keep two histories in it:
// neither sees the other's tables appear or disappear.
TEST_F(HistoryOverDays, JobsWithOtherPatternsSeeNoTableComeOrGo) {
  FrontendProcess frontend(
      json{{"databases",
            {database("shop", {table_with_replicas("a1", 3), table_with_replicas("a2", 3),
                               table_with_replicas("b1", 3)})}}});
  const std::vector<std::string> job_a = {"--include", "shop.a*"};
  const std::vector<std::string> job_b = {"--include", "shop.b*"};
  for (int day = 1; day <= 3; ++day) {
    for (const auto* job : {&job_a, &job_b}) {
      const std::string when =
          "2026-12-0" + std::to_string(day) + (job == &job_a ? " 02:00:00" : " 02:30:00");
      SCOPED_TRACE(when);
      const json report = report_at(frontend, when, *job);
      EXPECT_EQ(report["tables"].size(), job == &job_a ? 2u : 1u);
      if (day == 1) {
        EXPECT_TRUE(report["changes"].is_null()) << report["changes"].dump(2);
        continue;
      }
      ASSERT_TRUE(report["changes"].is_object());
      EXPECT_TRUE(report["changes"]["appeared"].empty()) << report["changes"].dump(2);
      EXPECT_TRUE(report["changes"]["disappeared"].empty()) << report["changes"].dump(2);
      EXPECT_TRUE(report["changes"]["new_findings"].empty()) << report["changes"].dump(2);
    }
  }
}

// A run without --min-replicas did not judge the kind: it resolves nothing,
// and the next run with it finds the finding where it was, first seen on
// the first day. A run with another minimum is passed over likewise.
TEST_F(HistoryOverDays, ARunThatDidNotJudgeAKindResolvesNothing) {
  FrontendProcess frontend(json{{"databases", {database("shop", {table_with_replicas("t", 2)})}}});
  const std::vector<std::string> floor_3 = {"--min-replicas", "3", "--min-size", "1MB"};
  const json first = report_at(frontend, "2026-12-01 02:00:00", floor_3);
  EXPECT_EQ(names_of(first["findings"], "under_replicated", "table"), std::set<std::string>{"t"});

  const json without = report_at(frontend, "2026-12-02 02:00:00", {"--min-size", "1MB"});
  ASSERT_TRUE(without["changes"].is_object());
  EXPECT_TRUE(without["changes"]["resolved_findings"].empty()) << without["changes"].dump(2);

  const json floor_2 =
      report_at(frontend, "2026-12-03 02:00:00", {"--min-replicas", "2", "--min-size", "1MB"});
  EXPECT_TRUE(floor_2["changes"]["resolved_findings"].empty()) << floor_2["changes"].dump(2);

  const json again = report_at(frontend, "2026-12-04 02:00:00", floor_3);
  EXPECT_TRUE(again["changes"]["new_findings"].empty()) << again["changes"].dump(2);
  EXPECT_TRUE(again["changes"]["resolved_findings"].empty()) << again["changes"].dump(2);
  for (const json& finding : again["findings"]) {
    if (finding["kind"] == "under_replicated") {
      EXPECT_EQ(finding["first_seen"], first["generated_at"]) << finding.dump();
    }
  }
}

}  // namespace
