// The run history through the built program: two runs of a cluster that
// changed in between, the forecast from recorded runs, retention, two runs
// at once, and files the history cannot use, which stay as they were while
// the report is still delivered.

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "history/history_file.h"
#include "tool_run.h"

namespace {

using namespace tool_run;

constexpr double kGB = 1073741824.0;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// One run of the program against a running frontend.
ProcessResult run_against(const FrontendProcess& frontend, const TempDir& dir,
                          const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--config", frontend.write_config(dir)};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(built_program("healthy_report"), all, {}, dir.path());
}

json database(const std::string& name, const std::vector<json>& tables) {
  return {{"name", name}, {"tables", tables}};
}

// Before: grows holds 2 GB, gone exists, steady's partition has 3 replicas.
json cluster_before() {
  return json{
      {"databases",
       {database("shop",
                 {olap("grows", {partition("p1", 3, 2, "2 GB")},
                       {tablet("1 GB", "1"), tablet("1 GB", "2")}),
                  olap("gone", {partition("p1", 3, 1, "10 MB")}, {tablet("10 MB", "1")}),
                  olap("steady", {partition("p1", 3, 1, "10 MB")}, {tablet("10 MB", "1")})})}}};
}

// After: grows holds 5 GB, gone is dropped, fresh appeared, and steady's
// partition lost two replicas.
json cluster_after() {
  return json{
      {"databases",
       {database("shop",
                 {olap("grows", {partition("p1", 3, 2, "5 GB")},
                       {tablet("2.5 GB", "1"), tablet("2.5 GB", "2")}),
                  olap("fresh", {partition("p1", 3, 1, "10 MB")}, {tablet("10 MB", "1")}),
                  olap("steady", {partition("p1", 1, 1, "10 MB")}, {tablet("10 MB", "1")})})}}};
}

std::set<std::tuple<std::string, std::string, std::string>> kinds_of(const json& findings) {
  std::set<std::tuple<std::string, std::string, std::string>> kinds;
  for (const json& finding : findings) {
    kinds.insert({finding["kind"], finding["table"],
                  finding["partition"].is_null() ? "" : finding["partition"].get<std::string>()});
  }
  return kinds;
}

TEST(History, SecondRunOfAChangedClusterShowsWhatChanged) {
  TempDir dir;
  const std::string file = dir.path() + "/runs.db";
  const std::vector<std::string> args = {"--history",  file,   "--min-replicas", "2",
                                         "--format",   "json", "--output",       "",
                                         "--min-size", "1MB"};
  const auto with_output = [&](const std::string& name) {
    std::vector<std::string> all = args;
    all[7] = dir.path() + "/" + name;
    return all;
  };
  int port = 0;
  {
    FrontendProcess before(cluster_before());
    port = before.port();
    // Under the usual umask, so that the modes below do not depend on the
    // one the tests were started with.
    const mode_t started_with = umask(022);
    const ProcessResult first = run_against(before, dir, with_output("first.json"));
    umask(started_with);
    ASSERT_EQ(first.status, 0) << first.err;
  }
  const json first = json::parse(read_file(dir.path() + "/first.json"));
  EXPECT_TRUE(first["changes"].is_null());
  // The history is the tool's own; the report is for others to read.
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir.path() + "/first.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);

  // The same frontend address, so that the runs compare.
  FrontendProcess after(cluster_after(), {"--port", std::to_string(port)});
  ASSERT_EQ(after.port(), port);
  const ProcessResult second = run_against(after, dir, with_output("second.json"));
  ASSERT_EQ(second.status, 0) << second.err;
  const json report = json::parse(read_file(dir.path() + "/second.json"));
  const json& changes = report["changes"];
  ASSERT_TRUE(changes.is_object()) << report.dump(2);
  EXPECT_EQ(changes["since"], first["generated_at"]);

  std::map<std::string, json> tables;
  for (const json& change : changes["tables"]) tables[change["table"]] = change;
  ASSERT_EQ(tables.size(), 2u) << changes.dump(2);
  EXPECT_DOUBLE_EQ(tables["grows"]["data_size_bytes_change"].get<double>(), 3 * kGB);
  EXPECT_DOUBLE_EQ(tables["steady"]["data_size_bytes_change"].get<double>(), 0);
  EXPECT_EQ(tables["grows"]["database"], "shop");
  EXPECT_TRUE(tables["grows"].contains("data_size_bytes_per_day"));
  EXPECT_TRUE(tables["grows"].contains("tablet_cv_change"));
  EXPECT_EQ(changes["appeared"], json::parse(R"([{"database": "shop", "table": "fresh"}])"));
  EXPECT_EQ(changes["disappeared"], json::parse(R"([{"database": "shop", "table": "gone"}])"));

  // The partition that lost replicas is under the floor and at the
  // requested replication number: one finding, under_replicated, is new.
  // fresh's findings are new too; gone's are resolved.
  const auto new_kinds = kinds_of(changes["new_findings"]);
  EXPECT_TRUE(new_kinds.count({"under_replicated", "steady", "p1"})) << changes.dump(2);
  EXPECT_FALSE(new_kinds.count({"replica_partitions", "steady", "p1"})) << changes.dump(2);
  for (const auto& [kind, table, partition] : new_kinds) EXPECT_NE(table, "grows") << kind;
  for (const auto& [kind, table, partition] : kinds_of(changes["resolved_findings"]))
    EXPECT_EQ(table, "gone") << kind;
  // A new finding reads exactly as in findings.
  for (const json& finding : changes["new_findings"]) {
    EXPECT_NE(std::find(report["findings"].begin(), report["findings"].end(), finding),
              report["findings"].end())
        << finding.dump();
  }

  // Both runs are listed, without contacting anything.
  const ProcessResult listed =
      run_program(built_program("healthy_report"),
                  {"--history", file, "--history-show", "--format", "json"}, {}, dir.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json runs = json::parse(listed.out)["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["table_count"], 3);
  const ProcessResult grows =
      run_program(built_program("healthy_report"),
                  {"--history", file, "--history-show", "shop.grows"}, {}, dir.path());
  ASSERT_EQ(grows.status, 0) << grows.err;
  EXPECT_NE(grows.out.find(" 2048.0 "), std::string::npos) << grows.out;
  EXPECT_NE(grows.out.find(" 5120.0 "), std::string::npos) << grows.out;
}

// With --check --new-only the verdict leaves out yesterday's known problems.
TEST(History, NewOnlyVerdictCountsOnlyNewFindings) {
  TempDir dir;
  const std::string file = dir.path() + "/runs.db";
  int port = 0;
  {
    FrontendProcess before(cluster_before());
    port = before.port();
    ASSERT_EQ(run_against(before, dir, {"--history", file}).status, 0);
  }
  {
    FrontendProcess same(cluster_before(), {"--port", std::to_string(port)});
    const ProcessResult quiet =
        run_against(same, dir, {"--history", file, "--check", "--new-only", "--min-replicas", "2"});
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_NE(quiet.out.find("HEALTHY_REPORT OK - 3 tables, 0 new findings (first seen within 24 "
                             "hours)"),
              std::string::npos)
        << quiet.out;
  }
  FrontendProcess after(cluster_after(), {"--port", std::to_string(port)});
  // The findings at the terminal mark what is new (on a copy of the file, so
  // that the verdict below compares with the same run).
  const std::string copy = dir.path() + "/copy.db";
  std::filesystem::copy_file(file, copy);
  const ProcessResult table =
      run_against(after, dir, {"--history", copy, "--findings", "--min-replicas", "2"});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::string findings = table.out.substr(table.out.find("The Findings"));
  EXPECT_NE(findings.find("| new |     first seen      | severity | database |"), std::string::npos)
      << findings;
  const size_t steady =
      findings.find("| warning  |   shop   | steady |    p1     | under_replicated |");
  ASSERT_NE(steady, std::string::npos) << findings;
  const size_t row = findings.rfind('\n', steady) + 1;
  EXPECT_EQ(findings.substr(row, 6), "| new ") << findings;
  const ProcessResult loud =
      run_against(after, dir, {"--history", file, "--check", "--new-only", "--min-replicas", "2"});
  EXPECT_EQ(loud.status, 1) << loud.out;
  // The partition under the floor is one finding, though it also carries
  // the requested replication number.
  EXPECT_NE(loud.out.find("1 new finding (first seen within 24 hours)"), std::string::npos)
      << loud.out;
  EXPECT_NE(loud.out.find("WARNING shop.steady: partition with 1 replicas, fewer than 2"),
            std::string::npos)
      << loud.out;
}

history::Seconds now_seconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// A recorded run of one table of `bytes` at `days_ago`, as an earlier run of
// the program against `port` would have left it.
history::RunRecord earlier_run(int port, double days_ago, const std::string& table, double bytes) {
  history::RunRecord run;
  run.started_at = now_seconds() - std::chrono::seconds(static_cast<int64_t>(days_ago * 86400));
  run.key = {"127.0.0.1", port, {}};
  run.status = "complete";
  run.tables = {{"shop", table, bytes, 2, 2, bytes / 2, 0, 0, 1, {{"p1", 1, bytes, 2}}}};
  return run;
}

std::vector<json> outgrowing_findings(const json& report) {
  std::vector<json> outgrowing;
  for (const json& finding : report["findings"])
    if (finding["kind"] == "tablets_outgrowing") outgrowing.push_back(finding);
  return outgrowing;
}

TEST(History, RecordedGrowthForecastsTabletsOutgrowingTheMaximum) {
  TempDir dir;
  const std::string file = dir.path() + "/runs.db";
  // Partition p1 has held 15 GB all along; p2 holds 15 GB in 2 buckets now
  // (tablets of 7.5 GB, 10 GB allowed) and held 5 GB 20 days ago and 10 GB
  // 10 days ago: half a GB a day, so its tablets pass 10 GB in 10 days.
  const json cluster = json{
      {"databases",
       {database("shop",
                 {olap("events", {partition("p1", 3, 2, "15 GB"), partition("p2", 3, 2, "15 GB")},
                       {tablet("7.5 GB", "1"), tablet("7.5 GB", "2"), tablet("7.5 GB", "1"),
                        tablet("7.5 GB", "2")})})}}};
  FrontendProcess frontend(cluster);
  {
    history::HistoryFile history(file, history::HistoryFile::Access::record);
    for (const auto& [days_ago, p2] : {std::pair{20, 5 * kGB}, std::pair{10, 10 * kGB}}) {
      history::RunRecord run = earlier_run(frontend.port(), days_ago, "events", 15 * kGB + p2);
      run.tables[0].partitions = {{"p1", 3, 15 * kGB, 2}, {"p2", 3, p2, 2}};
      history.record(run);
    }
  }
  const ProcessResult run =
      run_against(frontend, dir, {"--history", file, "--format", "json", "--horizon", "30"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json report = json::parse(run.out);
  const std::vector<json> outgrowing = outgrowing_findings(report);
  ASSERT_EQ(outgrowing.size(), 1u) << report["findings"].dump(2);
  const json& finding = outgrowing[0];
  EXPECT_EQ(finding["severity"], "warning");
  EXPECT_EQ(finding["table"], "events");
  EXPECT_EQ(finding["partition"], "p2");
  // 15 GB + 30 days at half a GB a day, over 1 GB tablets: 30 buckets.
  EXPECT_NEAR(finding["suggested_buckets"].get<double>(), 30, 1);
  const auto date = [](const json& text) { return text.get<std::string>().substr(0, 10); };
  const std::string expected = fmt::format("{:%Y-%m-%d}", now_seconds() + std::chrono::days(10));
  EXPECT_EQ(date(finding["expected_at"]), expected) << finding.dump();
  EXPECT_NE(finding["text"].get<std::string>().find("partition p2 (2 buckets) pass 10.00 GB"),
            std::string::npos)
      << finding.dump();
  // The finding is new: the earlier runs did not have it.
  EXPECT_EQ(report["changes"]["new_findings"].size(), report["findings"].size());

  // A shorter horizon than the crossing: no finding.
  const ProcessResult shorter =
      run_against(frontend, dir, {"--history", file, "--format", "json", "--horizon", "3"});
  EXPECT_TRUE(outgrowing_findings(json::parse(shorter.out)).empty()) << shorter.out;
}

// Runs on simulated days, the clock set by faketime. A table that gains a
// partition of 12 GB a day in 4 buckets (3 GB tablets) grows by 12 GB a day
// in all, yet none of its partitions grows once its day is over: it is
// never forecast. An unpartitioned table growing by 1 GB a day in 1 bucket
// is, once three days are recorded, in the words a forecast always had.
TEST(History, ForecastOverSimulatedDaysFollowsEachPartition) {
  const std::string faketime = "/usr/bin/faketime";
  ASSERT_TRUE(std::filesystem::exists(faketime))
      << "faketime is missing: scripts/ensure_deps.sh all installs it";
  // faketime preloads its library, which a build with AddressSanitizer
  // would otherwise refuse to run after.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::map<std::string, std::string> env = {
      {"ASAN_OPTIONS",
       std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0"}};
  TempDir dir;
  const std::string file = dir.path() + "/runs.db";
  const auto cluster_on_day = [](int day) {
    std::vector<json> daily_partitions;
    std::vector<json> daily_tablets;
    for (int p = 0; p <= day; ++p) {
      daily_partitions.push_back(partition(fmt::format("p2027010{}", p + 1), 3, 4, "12 GB"));
      for (int b = 0; b < 4; ++b) daily_tablets.push_back(tablet("3 GB", std::to_string(b % 2)));
    }
    const std::string single_size = fmt::format("{} GB", 6 + day);
    return json{{"databases",
                 {database("shop", {olap("daily", daily_partitions, daily_tablets),
                                    olap("single", {partition("single", 3, 1, single_size)},
                                         {tablet(single_size, "1")})})}}};
  };
  int port = 0;
  for (int day = 0; day < 4; ++day) {
    SCOPED_TRACE(day);
    std::vector<std::string> extra;
    if (port) extra = {"--port", std::to_string(port)};
    FrontendProcess frontend(cluster_on_day(day), extra);
    port = frontend.port();
    const ProcessResult run = run_program(
        faketime,
        {fmt::format("2027-01-0{} 12:00:00 UTC", day + 1), built_program("healthy_report"),
         "--config", frontend.write_config(dir), "--history", file, "--format", "json"},
        env, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const json report = json::parse(run.out);
    ASSERT_EQ(report["generated_at"].get<std::string>().substr(0, 10),
              fmt::format("2027-01-0{}", day + 1));
    const std::vector<json> outgrowing = outgrowing_findings(report);
    for (const json& finding : outgrowing) EXPECT_NE(finding["table"], "daily") << finding.dump();
    // Three runs over two days make the first line: 8 GB on the third day,
    // 10 GB (the maximum) on the fifth, 96 GB and more at the horizon's end.
    if (day < 2) {
      EXPECT_TRUE(outgrowing.empty()) << report["findings"].dump(2);
      continue;
    }
    ASSERT_EQ(outgrowing.size(), 1u) << report["findings"].dump(2);
    const json& finding = outgrowing[0];
    EXPECT_EQ(finding["table"], "single");
    EXPECT_EQ(finding["partition"], "single");
    // The runs start a few moments after noon, so the figures move in
    // their last digits; the words are those of a forecast as always.
    const std::string text = finding["text"];
    EXPECT_TRUE(std::regex_match(
        text, std::regex(fmt::format(R"(growing (1\.00 GB|10\d\d\.\d\d MB) a day, the tablets of )"
                                     R"(partition single pass 10\.00 GB around 2027-01-05 \(in {} )"
                                     R"(days\); use \d+ buckets \(tablets of )"
                                     R"(about (1\.00 GB|10\d\d\.\d\d MB)\))",
                                     4 - day))))
        << text;
    EXPECT_NEAR(finding["suggested_buckets"].get<double>(), 96 + day, 1);
  }
}

TEST(History, RetentionDeletesRunsOlderThanTheDaysKept) {
  TempDir dir;
  const std::string file = dir.path() + "/runs.db";
  FrontendProcess frontend(cluster_before());
  {
    history::HistoryFile history(file, history::HistoryFile::Access::record);
    history.record(earlier_run(frontend.port(), 500, "grows", kGB));
    history.record(earlier_run(frontend.port(), 100, "grows", kGB));
  }
  ASSERT_EQ(run_against(frontend, dir, {"--history", file}).status, 0);
  EXPECT_EQ(history::HistoryFile(file, history::HistoryFile::Access::read).runs().size(), 2u);
  ASSERT_EQ(run_against(frontend, dir, {"--history", file, "--history-keep", "30"}).status, 0);
  const auto runs = history::HistoryFile(file, history::HistoryFile::Access::read).runs();
  ASSERT_EQ(runs.size(), 2u);  // the two runs of today
  for (const auto& run : runs) EXPECT_GT(run.started_at, now_seconds() - std::chrono::days(1));
}

TEST(History, TwoRunsAtOnceAreBothRecorded) {
  TempDir dir;
  const std::string file = dir.path() + "/runs.db";
  FrontendProcess frontend(cluster_before());
  constexpr int kRuns = 4;
  const std::string config = frontend.write_config(dir);
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [&] {
      return run_program(built_program("healthy_report"),
                         {"--config", config, "--history", file, "--format", "json"}, {},
                         dir.path());
    }));
  }
  for (auto& run : runs) {
    const ProcessResult result = run.get();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(json::parse(result.out)["status"], "complete");
  }
  EXPECT_EQ(history::HistoryFile(file, history::HistoryFile::Access::read).runs().size(),
            static_cast<size_t>(kRuns));
}

void set_pragmas(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// A file the history cannot use is left as it was; the report is still
// delivered, the run's status is partial with the problem, and the exit
// status says so (under --check only when --new-only needs the history).
TEST(History, UnusableFilesStayUntouchedAndTheReportIsStillDelivered) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  FrontendProcess frontend(cluster_before());
  const std::string corrupt = dir.write("corrupt.db", std::string(5000, '\x5a'));
  const std::string newer = dir.path() + "/newer.db";
  { history::HistoryFile(newer, history::HistoryFile::Access::record); }
  set_pragmas(newer, "PRAGMA user_version = 7; CREATE TABLE future(x);");
  const std::string read_only = dir.path() + "/read_only.db";
  ASSERT_EQ(run_against(frontend, dir, {"--history", read_only}).status, 0);
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  // The user's own file, so that the path passes and writing is what fails.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(read_only.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(frontend.write_config(dir).c_str(), 0644), 0);

  struct Case {
    std::string name;
    std::string path;
    std::string says;
    // The superuser writes any file: the run gives that up first.
    bool unprivileged = false;
  };
  const std::vector<Case> cases = {
      {"corrupt", corrupt, "is not a SQLite database"},
      {"newer", newer, "was written by a newer version"},
      {"read-only", read_only, "cannot be written", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = file_bytes(c.path);
    const auto run = [&](std::vector<std::string> args) {
      std::vector<std::string> all = {"--config", frontend.write_config(dir), "--history", c.path};
      all.insert(all.end(), args.begin(), args.end());
      if (!c.unprivileged) return run_program(built_program("healthy_report"), all, {}, dir.path());
      all.insert(all.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                               built_program("healthy_report")});
      return run_program("/usr/bin/setpriv", all, {}, dir.path());
    };

    const ProcessResult table = run({});
    EXPECT_EQ(table.status, 1) << table.err;
    EXPECT_NE(table.out.find("The Tables of 1 Replica"), std::string::npos) << table.out;
    EXPECT_EQ(std::count(table.err.begin(), table.err.end(), '\n'), 1) << table.err;
    EXPECT_NE(table.err.find(c.says), std::string::npos) << table.err;

    const ProcessResult json_run = run({"--format", "json"});
    EXPECT_EQ(json_run.status, 1);
    const json report = json::parse(json_run.out);
    EXPECT_EQ(report["status"], "partial");
    EXPECT_EQ(report["problems"].back()["kind"], "history_unusable");
    EXPECT_TRUE(report["changes"].is_null());

    // The verdict of the cluster does not need the history...
    EXPECT_EQ(run({"--check"}).status, 0);
    // ...a verdict of new findings does.
    const ProcessResult unknown = run({"--check", "--new-only"});
    EXPECT_EQ(unknown.status, 3);
    EXPECT_NE(unknown.out.find("UNKNOWN history: "), std::string::npos) << unknown.out;

    // Showing what it holds refuses it too.
    if (!c.unprivileged) {
      const ProcessResult shown = run_program(
          built_program("healthy_report"), {"--history", c.path, "--history-show"}, {}, dir.path());
      EXPECT_EQ(shown.status, 1);
      EXPECT_EQ(shown.out, "");
      EXPECT_NE(shown.err.find(c.says), std::string::npos) << shown.err;
    }

    EXPECT_EQ(file_bytes(c.path), before);
    EXPECT_FALSE(std::filesystem::exists(c.path + "-wal"));
  }
}

// Another writer holds the file past the busy time-out: what was read still
// makes the comparison, the run is not recorded, and the report says so.
TEST(History, AFileLockedPastTheTimeOutLeavesTheRunUnrecorded) {
  TempDir dir;
  const std::string file = dir.path() + "/runs.db";
  FrontendProcess frontend(cluster_before());
  ASSERT_EQ(run_against(frontend, dir, {"--history", file}).status, 0);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const ProcessResult locked = run_against(frontend, dir, {"--history", file, "--format", "json"});
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  EXPECT_EQ(locked.status, 1);
  EXPECT_NE(locked.err.find("stayed locked by another run"), std::string::npos) << locked.err;
  const json report = json::parse(locked.out);
  EXPECT_EQ(report["status"], "partial");
  EXPECT_EQ(report["problems"].back()["kind"], "history_unusable");
  EXPECT_TRUE(report["changes"].is_object()) << report["changes"].dump();
  EXPECT_EQ(history::HistoryFile(file, history::HistoryFile::Access::read).runs().size(), 1u);
}

}  // namespace
