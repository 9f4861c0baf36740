// The run history through the built program at its bounds: --max-time cuts
// a run that waits for the history's lock, and figures that are not finite
// numbers or are huge, whether the frontend answers them or the file holds
// them, break no run in any format and stay in no history to break the runs
// after them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "tool_run.h"

namespace {

using namespace tool_run;

constexpr double kGB = 1073741824.0;

ProcessResult run_against(const FrontendProcess& frontend, const TempDir& dir,
                          const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--config", frontend.write_config(dir)};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(built_program("healthy_report"), all, {}, dir.path());
}

ProcessResult show(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(built_program("healthy_report"), args, {}, dir.path());
}

void run_sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string detail = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(code, SQLITE_OK) << sql << ": " << detail;
}

int64_t count_of(const std::string& path, const std::string& query) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr);
  const int64_t value =
      sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

// Another process that holds the history's write lock (BEGIN IMMEDIATE)
// until this object goes.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      sqlite3* db = nullptr;
      const bool locked =
          sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
          sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
      const char answer = locked ? '1' : '0';
      (void)!write(ready[1], &answer, 1);
      close(release[1]);
      char ignored = 0;
      (void)!read(release[0], &ignored, 1);  // returns when the parent lets go
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char answer = '0';
    locked_ = read(ready[0], &answer, 1) == 1 && answer == '1';
    close(ready[0]);
  }
  ~LockHolder() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

json small_cluster() {
  return json{{"databases",
               {{{"name", "shop"},
                 {"tables",
                  {olap("orders", {partition("p1", 3, 2, "2 GB")},
                        {tablet("1 GB", "1"), tablet("1 GB", "2")})}}}}}};
}

// Under the sanitizers a run of the program takes seconds of its own on a
// busy machine: the limit leaves it time to reach the history, and its end
// after the cut is given that time too.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLimit = 8;
constexpr double kLateBy = 3.0;
#else
constexpr int kLimit = 3;
constexpr double kLateBy = 1.0;
#endif

const std::string kCut = "the run did not end within --max-time (" + std::to_string(kLimit) +
                         " s): the statements in flight were abandoned";

// The lock is held for longer than the limit leaves: the run ends at the
// limit as any run cut there, and the history keeps what it held.
TEST(HistoryBounds, MaxTimeCutsAWaitForTheHistorysLock) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"check", {"--check"}, 3, "HEALTHY_REPORT UNKNOWN - " + kCut + "\n"},
      {"report file", {"--format", "json", "--output", "@REPORT@"}, 1, ""},
      // The progress lines of both passes stay.
      {"table", {}, 1, "connect successful\nconnect successful\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.path() + "/runs.db";
    const std::string report = dir.write("report.json", "old report\n");
    FrontendProcess frontend(small_cluster());
    ASSERT_EQ(run_against(frontend, dir, {"--history", file}).status, 0);
    const std::string before = read_file(file);

    LockHolder holder(file);
    ASSERT_TRUE(holder.locked());
    std::vector<std::string> args = {"--history", file, "--max-time", std::to_string(kLimit)};
    for (std::string arg : c.args) args.push_back(arg == "@REPORT@" ? report : arg);
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult run = run_against(frontend, dir, args);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

    EXPECT_GE(took.count(), kLimit);
    EXPECT_LT(took.count(), kLimit + kLateBy);
    // Cut while waiting for the lock, not before.
    EXPECT_EQ(run.err.find("connect failed"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.err.find("healthy_report: " + kCut + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(report), "old report\n");
    EXPECT_EQ(history::HistoryFile(file, history::HistoryFile::Access::read).runs().size(), 1u);
  }
}

// Each format, and the verdicts, over one history file.
struct Format {
  const char* name;
  std::vector<std::string> args;
};

const std::vector<Format> kFormats = {
    {"table", {}},
    {"json", {"--format", "json"}},
    {"prometheus", {"--format", "prometheus"}},
    {"html", {"--format", "html"}},
    {"check", {"--check", "--min-replicas", "2"}},
    {"check new only", {"--check", "--new-only"}},
    {"findings", {"--findings"}},
};

// A run in each format that must end as an ordinary run does: its report
// whole, its history recorded, no unexpected failure.
void runs_in_every_format(const FrontendProcess& frontend, const TempDir& dir,
                          const std::string& file) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    std::vector<std::string> args = {"--history", file};
    args.insert(args.end(), format.args.begin(), format.args.end());
    const ProcessResult run = run_against(frontend, dir, args);
    const bool check = !format.args.empty() && format.args.front() == "--check";
    EXPECT_EQ(run.err.find("unexpected failure"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("History file"), std::string::npos) << run.err;
    if (check) {
      EXPECT_LT(run.status, 3) << run.out << run.err;
      EXPECT_EQ(run.out.rfind("HEALTHY_REPORT ", 0), 0u) << run.out;
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
    }
    if (std::string(format.name) == "json") {
      const json report = json::parse(run.out);
      EXPECT_EQ(report["status"], "complete") << run.out;
      // Tablets that pass the maximum are never advised a single bucket
      // (an overflowing conversion once gave "use 1 buckets").
      for (const json& finding : report["findings"]) {
        EXPECT_EQ(finding["text"].get<std::string>().find("use 1 buckets"), std::string::npos)
            << finding.dump();
        if (finding["kind"] == "tablets_outgrowing") {
          EXPECT_GE(finding["suggested_buckets"].get<int64_t>(), 2) << finding.dump();
        }
      }
    }
    if (std::string(format.name) == "html") {
      EXPECT_NE(run.out.find("</html>"), std::string::npos);
    }
  }
}

// What --history-show prints of the file: every run and each table, as a
// table and as JSON, without failing.
void shows_everything(const TempDir& dir, const std::string& file,
                      const std::vector<std::string>& tables) {
  std::vector<std::vector<std::string>> shows = {{}};
  for (const std::string& table : tables) shows.push_back({table});
  for (const auto& what : shows) {
    for (const bool as_json : {false, true}) {
      std::vector<std::string> args = {"--history", file, "--history-show"};
      args.insert(args.end(), what.begin(), what.end());
      if (as_json) args.insert(args.end(), {"--format", "json"});
      SCOPED_TRACE(testing::PrintToString(args));
      const ProcessResult shown = show(dir, args);
      EXPECT_EQ(shown.status, 0) << shown.err;
      EXPECT_EQ(shown.err, "");
      if (as_json) {
        EXPECT_TRUE(json::accept(shown.out)) << shown.out;
      }
    }
  }
}

history::RunRecord earlier_run(int port, int days_ago, double bytes) {
  history::RunRecord run;
  run.started_at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                   std::chrono::days(days_ago);
  run.key = {"127.0.0.1", port, {}};
  run.status = "complete";
  for (const char* table : {"infinite", "huge", "plain"})
    run.tables.push_back({"shop", table, bytes, 3, 2, bytes / 2, 0, 0, 1, {{"p1", 3, bytes, 2}}});
  return run;
}

// The frontend answers a partition of 1e400 TB (no double holds it), one of
// 1e290 TB and a tablet of each: the history holds growing runs of those
// tables already, so that every figure reaches the comparison and the
// forecast (the huge table's newest partition is small: its tablets pass
// the maximum at once at a growth no bucket count can take). Then the same
// frontend answers plain figures again.
TEST(HistoryBounds, FiguresThatAreNotFiniteOrHugeFromTheFrontendPoisonNoHistory) {
  const auto cluster = [](const std::string& infinite, const std::string& huge) {
    return json{
        {"databases",
         {{{"name", "shop"},
           {"tables",
            {olap("infinite", {partition("p1", 3, 2, "1 GB"), partition("p2", 1, 2, infinite)},
                  {tablet(infinite, "1"), tablet("1 GB", "2")}),
             olap("huge", {partition("p1", 3, 2, huge), partition("p2", 3, 1, "1 GB")},
                  {tablet(huge, "1"), tablet("1 GB", "2")}),
             olap("plain", {partition("p1", 3, 2, "2 GB")},
                  {tablet("1 GB", "1"), tablet("1 GB", "2")})}}}}}};
  };
  TempDir dir;
  const std::string file = dir.path() + "/runs.db";
  int port = 0;
  {
    FrontendProcess poisoned(cluster("1e400 TB", "1e290 TB"));
    port = poisoned.port();
    {
      history::HistoryFile history(file, history::HistoryFile::Access::record);
      history.record(earlier_run(port, 20, 1 * kGB));
      history.record(earlier_run(port, 10, 2 * kGB));
    }
    runs_in_every_format(poisoned, dir, file);
  }
  // Nothing infinite was recorded: the sizes that were not numbers are NULL.
  EXPECT_EQ(count_of(file,
                     "SELECT count(*) FROM table_figures WHERE abs(data_size_bytes) >= 9e999 OR "
                     "abs(mean_bytes) >= 9e999 OR abs(spread_bytes) >= 9e999 OR abs(cv) >= 9e999"),
            0);
  // The partitions, packed in their tables' rows, are read back.
  size_t missing_sizes = 0;
  {
    history::HistoryFile history(file, history::HistoryFile::Access::read);
    for (const history::RunSummary& run : history.runs()) {
      for (const history::TableFigures& table : history.load_run(run.id).tables) {
        for (const history::PartitionFigures& partition : table.partitions) {
          if (!partition.data_size_bytes) {
            ++missing_sizes;
          } else {
            EXPECT_TRUE(std::isfinite(*partition.data_size_bytes)) << table.table;
          }
        }
      }
    }
  }
  EXPECT_GT(missing_sizes, 0u);

  FrontendProcess healthy(cluster("1 GB", "1 GB"), {"--port", std::to_string(port)});
  ASSERT_EQ(healthy.port(), port);
  runs_in_every_format(healthy, dir, file);
  shows_everything(dir, file, {"shop.infinite", "shop.huge", "shop.plain"});
}

// A file written by other means: an infinite and a huge size, a duration
// that is no number, and the newest run dated 2^62 seconds after 1970 (far
// beyond the year 9999, read as the last date the program writes), which
// each later run is told of on standard error.
TEST(HistoryBounds, FiguresAndDatesAFileHoldsPoisonNoRun) {
  TempDir dir;
  const std::string file = dir.path() + "/runs.db";
  FrontendProcess frontend(json{{"databases",
                                 {{{"name", "shop"},
                                   {"tables",
                                    {olap("infinite", {partition("p1", 3, 2, "2 GB")},
                                          {tablet("1 GB", "1"), tablet("1 GB", "2")}),
                                     olap("huge", {partition("p1", 3, 2, "2 GB")},
                                          {tablet("1 GB", "1"), tablet("1 GB", "2")})}}}}}});
  {
    history::HistoryFile history(file, history::HistoryFile::Access::record);
    for (int days_ago : {30, 20, 10}) {
      history::RunRecord run = earlier_run(frontend.port(), days_ago, 2 * kGB);
      run.tables.pop_back();
      history.record(run);
    }
  }
  run_sql(file,
          "UPDATE table_figures SET data_size_bytes = 9e999, cv = -9e999 WHERE table_id = "
          "(SELECT id FROM table_names WHERE name = 'infinite') AND run_id = 2;"
          "UPDATE table_figures SET data_size_bytes = 1.7e308 WHERE table_id = "
          "(SELECT id FROM table_names WHERE name = 'huge') AND run_id = 2;"
          "UPDATE partitions SET data_size_bytes = 9e999 WHERE run_id = 1;"
          "UPDATE findings SET value = 9e999;"
          "UPDATE runs SET duration_seconds = 9e999 WHERE id = 1;"
          "UPDATE runs SET started_at = 4611686018427387904 WHERE id = 3;");

  const std::string notice =
      "healthy_report: History file " + file +
      " holds 1 run dated more than a day after this run started (the latest 2262-04-11 "
      "23:47:16 UTC): a clock was wrong\n";
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    std::vector<std::string> args = {"--history", file};
    args.insert(args.end(), format.args.begin(), format.args.end());
    const ProcessResult run = run_against(frontend, dir, args);
    EXPECT_EQ(run.err.find("unexpected failure"), std::string::npos) << run.err;
    EXPECT_LT(run.status, 3) << run.out << run.err;
    // Once, after the report.
    ASSERT_GE(run.err.size(), notice.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - notice.size()), notice);
    EXPECT_EQ(run.err.find(notice), run.err.size() - notice.size());
  }
  shows_everything(dir, file, {"shop.infinite", "shop.huge"});
  const ProcessResult listed = show(dir, {"--history", file, "--history-show"});
  EXPECT_NE(listed.out.find("2262-04-11 23:47:16"), std::string::npos) << listed.out;
}

}  // namespace
