// The history within the run's time limit and with figures no computation
// can use: a step or a lock wait is cut at the limit with its transaction
// rolled back; sizes that are not finite numbers are kept as missing and
// never make a point of a series; dates read back stay between 1970 and
// 2262 (the system clock's range); growth and bucket counts never leave the numbers they fit.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "history/dates.h"
#include "history/forecast.h"
#include "history/history_file.h"
#include "history/sqlite_db.h"
#include "support/process.h"
#include "utils/errors.h"
#include "utils/sizes.h"
#include "utils/time_limit.h"

namespace {

using namespace history;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kDay = 86400;
constexpr int64_t kFarFuture = int64_t{1} << 62;

Seconds day(int64_t n) { return Seconds(std::chrono::seconds(1'800'000'000 + n * kDay)); }

// Runs `work` in a child process, so that the process-wide time limit it
// sets ends with it; returns the child's exit status.
template <typename Work>
int in_child(Work work) {
  const pid_t pid = fork();
  if (pid == 0) _exit(work());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

RunRecord one_table_run(Seconds at, double bytes, int port = 9030) {
  RunRecord run;
  run.started_at = at;
  run.key = {"127.0.0.1", port, {}};
  run.status = "complete";
  run.duration_seconds = 1;
  run.tables = {{"shop", "orders", bytes, 3, 2, bytes / 2, 0, 0.1, 1, {{"p1", 3, bytes, 2}}}};
  return run;
}

// What a child reports of a step cut by the limit.
enum Outcome : int {
  kCutInTime = 0,
  kNotCut = 1,
  kOtherFailure = 2,
  kCutTooEarly = 3,
  kCutTooLate = 4,
  kWriteKept = 5,
  kLockFailed = 6,
};

constexpr const char* kEndlessStep =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// A limit of 1 s; the step never ends by itself. Where the limit falls
// matters: during the step (the watcher interrupts it), between two
// statements (an interrupt then reaches no statement: the step must see the
// clock itself), or before the file is opened.
TEST(HistoryTimeLimit, AStepIsCutWithinASecondOfTheLimitAndItsWritesRolledBack) {
  struct Case {
    const char* name;
    milliseconds pause_before_open;
    milliseconds pause_before_step;
  };
  const std::vector<Case> cases = {
      {"limit passes during the step", milliseconds(0), milliseconds(0)},
      {"limit passes between two statements", milliseconds(0), milliseconds(1300)},
      {"limit passed before the file opens", milliseconds(1300), milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "/plain.db";
    run_sql(path, "CREATE TABLE kept(x)");
    const int outcome = in_child([&] {
      const auto started = steady_clock::now();
      const time_limit::Watcher watcher(1);
      try {
        std::this_thread::sleep_for(c.pause_before_open);
        SqliteDb db(path);
        WriteTransaction write(db);
        db.execute("INSERT INTO kept VALUES (1)");
        std::this_thread::sleep_for(c.pause_before_step);
        db.execute(kEndlessStep);
        write.commit();
        return kNotCut;
      } catch (const TimeLimitReached&) {
        const std::chrono::duration<double> took = steady_clock::now() - started;
        if (took.count() < 1.0) return kCutTooEarly;
        if (took.count() >= 2.0) return kCutTooLate;
      } catch (...) {
        return kOtherFailure;
      }
      return kCutInTime;
    });
    EXPECT_EQ(outcome, kCutInTime);
    EXPECT_EQ(count_of(path, "SELECT count(*) FROM kept"), 0);
  }
}

// Another process holds the write lock: the wait ends at the smaller of the
// busy time-out and the limit, as a lock failure or as the limit reached.
TEST(HistoryTimeLimit, ALockWaitEndsAtTheTimeOutOrTheLimitWhicheverComesFirst) {
  struct Case {
    const char* name;
    int busy_timeout_ms;
    Outcome outcome;
    double earliest_seconds;
    double latest_seconds;
  };
  const std::vector<Case> cases = {
      {"the limit first", 15000, kCutInTime, 1.0, 2.0},
      {"the time-out first", 300, kLockFailed, 0.3, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "/runs.db";
    { HistoryFile(path, HistoryFile::Access::record).record(one_table_run(day(0), 1e9)); }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const int outcome = in_child([&] {
      const auto started = steady_clock::now();
      const time_limit::Watcher watcher(1);
      const auto within = [&](Outcome outcome) {
        const std::chrono::duration<double> took = steady_clock::now() - started;
        if (took.count() < c.earliest_seconds) return kCutTooEarly;
        if (took.count() >= c.latest_seconds) return kCutTooLate;
        return outcome;
      };
      try {
        HistoryFile file(path, HistoryFile::Access::record, c.busy_timeout_ms);
        file.record(one_table_run(day(1), 2e9));
        return kNotCut;
      } catch (const TimeLimitReached&) {
        return within(kCutInTime);
      } catch (const HistoryError& error) {
        const bool locked = std::string(error.what()).find("stayed locked") != std::string::npos;
        return locked ? within(kLockFailed) : kOtherFailure;
      }
    });
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(HistoryFile(path, HistoryFile::Access::read).runs().size(), 1u);
  }
}

TEST(HistoryFigures, FiguresThatAreNotFiniteAreRecordedAsMissing) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  RunRecord run = one_table_run(day(0), kInfinity);
  run.tables.push_back({"shop", "nan", kNaN, 1, 1, kNaN, -kInfinity, kNaN, kInfinity, {}});
  run.tables.back().partitions = {{"p1", 1, kNaN, 1}, {"p2", 1, -kInfinity, 1}};
  run.findings = {{"skewed", "warning", "shop", "orders", std::nullopt, kInfinity, kNaN, "x"}};
  {
    HistoryFile file(path, HistoryFile::Access::record);
    file.record(run);
  }
  // Nothing infinite in the file: every such figure is NULL.
  for (const char* query : {
           "SELECT count(*) FROM table_figures WHERE abs(data_size_bytes) >= 9e999 OR "
           "abs(mean_bytes) >= 9e999 OR abs(spread_bytes) >= 9e999 OR abs(cv) >= 9e999 OR "
           "abs(max_to_mean) >= 9e999",
           "SELECT count(*) FROM partitions WHERE data_size_bytes IS NOT NULL",
           "SELECT count(*) FROM findings WHERE value IS NOT NULL OR threshold IS NOT NULL",
           "SELECT count(*) FROM table_figures WHERE data_size_bytes IS NOT NULL",
       }) {
    EXPECT_EQ(count_of(path, query), 0) << query;
  }
  HistoryFile file(path, HistoryFile::Access::read);
  const RunRecord back = file.load_run(file.runs().back().id);
  ASSERT_EQ(back.tables.size(), 2u);
  for (const TableFigures& table : back.tables) {
    EXPECT_FALSE(table.data_size_bytes) << table.table;
    for (const auto& partition : table.partitions) EXPECT_FALSE(partition.data_size_bytes);
  }
  EXPECT_TRUE(file.table_series(run.key, "shop", "orders").empty());
}

// A file written by other means: infinite and huge sizes, dates far outside
// the calendar. What is read back holds only finite figures and dates the
// program can write.
TEST(HistoryFigures, AFileWrittenByOtherMeansReadsBackFiniteAndWithinTheCalendar) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  {
    HistoryFile file(path, HistoryFile::Access::record);
    for (int n = 0; n < 4; ++n) file.record(one_table_run(day(n), 1e9 * (n + 1)));
  }
  run_sql(path,
          "UPDATE table_figures SET data_size_bytes = 9e999, cv = -9e999 WHERE run_id = 1;"
          "UPDATE table_figures SET data_size_bytes = 1.7e308 WHERE run_id = 2;"
          "UPDATE table_figures SET partitions = NULL WHERE run_id = 3;"
          "INSERT INTO partitions(run_id, table_id, position, name, replication_num, "
          "data_size_bytes, buckets) SELECT 3, table_id, 0, 'p1', 3, -9e999, 16 "
          "FROM table_figures WHERE run_id = 3;"
          "UPDATE runs SET duration_seconds = 9e999 WHERE id = 3;"
          "UPDATE runs SET started_at = " +
              std::to_string(kFarFuture) +
              " WHERE id = 4;"
              "INSERT INTO runs(started_at, frontend_host, frontend_port, databases, status, "
              "duration_seconds) VALUES (-9223372036854775808, '127.0.0.1', 9030, '', "
              "'complete', 1), (9223372036854775807, '127.0.0.1', 9030, '', 'complete', 1);");

  HistoryFile file(path, HistoryFile::Access::read);
  const std::vector<RunSummary> runs = file.runs();
  ASSERT_EQ(runs.size(), 6u);
  for (const RunSummary& run : runs) {
    EXPECT_GE(run.started_at, kEarliestDate) << run.id;
    EXPECT_LE(run.started_at, kLatestDate) << run.id;
  }
  EXPECT_EQ(runs.front().started_at, kEarliestDate);
  EXPECT_EQ(runs.back().started_at, kLatestDate);

  const RunRecord first = file.load_run(1);
  EXPECT_FALSE(first.tables.at(0).data_size_bytes);
  EXPECT_FALSE(first.tables.at(0).cv);
  EXPECT_EQ(file.load_run(2).tables.at(0).data_size_bytes, 1.7e308);
  EXPECT_FALSE(file.load_run(3).tables.at(0).partitions.at(0).data_size_bytes);

  const RunKey key{"127.0.0.1", 9030, {}};
  const std::vector<SeriesPoint> one = file.table_series(key, "shop", "orders");
  const std::vector<SeriesPoint> by_id =
      file.table_series(file.series_runs(key), *file.table_id("shop", "orders"));
  for (const auto* points : {&one, &by_id}) {
    ASSERT_EQ(points->size(), 3u);  // the infinite size makes no point
    for (const SeriesPoint& point : *points) {
      EXPECT_TRUE(std::isfinite(point.data_size_bytes));
      EXPECT_LE(point.at, kLatestDate);
    }
  }
  EXPECT_EQ(file.previous_complete_run(key)->started_at, kLatestDate);
}

// A run dated in the future of the run that prunes is not old by its date,
// but it is older than the runs recorded after it: it goes with the first of
// them that retention deletes. A run whose clock lags deletes nothing it
// sees in its future.
TEST(HistoryFigures, RetentionDeletesARunDatedInTheFutureWithTheRunsRecordedAfterIt) {
  struct Case {
    const char* name;
    std::vector<int64_t> recorded_days;  // in the order recorded; the last one prunes
    int64_t keep_days;
    std::vector<int64_t> kept_days;  // by date
  };
  const std::vector<Case> cases = {
      {"a future run recorded before runs retention deletes", {500, 0, 1, 2, 8, 10}, 5, {8, 10}},
      {"a future run recorded after them", {0, 1, 2, 500, 8, 10}, 5, {8, 10, 500}},
      {"a run a day ahead stays", {0, 8, 11, 10}, 5, {8, 10, 11}},
      {"the pruning run's clock lags", {20, 21, 22, 10}, 5, {10, 20, 21, 22}},
      {"a far date", {kFarFuture / kDay, 0, 10}, 5, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "/runs.db";
    HistoryFile file(path, HistoryFile::Access::record);
    int64_t last = 0;
    for (const int64_t n : c.recorded_days)
      last = file.record(one_table_run(Seconds(std::chrono::seconds(n * kDay)), 1e9));
    file.prune(Seconds(std::chrono::seconds(c.recorded_days.back() * kDay)), c.keep_days, last);
    std::vector<int64_t> kept;
    for (const RunSummary& run : file.runs())
      kept.push_back(run.started_at.time_since_epoch().count() / kDay);
    std::vector<int64_t> expected = c.kept_days;
    for (int64_t& n : expected) n = date_of(n * kDay).time_since_epoch().count() / kDay;
    EXPECT_EQ(kept, expected);
  }
}

TEST(HistoryFigures, RunsDatedAfterATimeAreCountedWithTheLatest) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  HistoryFile file(path, HistoryFile::Access::record);
  file.record(one_table_run(day(0), 1e9));
  EXPECT_FALSE(file.runs_dated_after(day(1)));
  file.record(one_table_run(day(3), 1e9));
  file.record(one_table_run(day(5), 1e9, 9031));  // another cluster's
  const auto after = file.runs_dated_after(day(1));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->count, 2);
  EXPECT_EQ(after->latest, day(5));
  run_sql(path, "UPDATE runs SET started_at = " + std::to_string(kFarFuture) + " WHERE id = 3");
  EXPECT_EQ(file.runs_dated_after(day(1))->latest, kLatestDate);
}

TEST(HistoryDates, SecondsReadBackStayWithinTheCalendar) {
  struct Case {
    int64_t seconds;
    Seconds date;
  };
  const Seconds now = day(0);
  const std::vector<Case> cases = {
      {std::numeric_limits<int64_t>::min(), kEarliestDate},
      {-1, kEarliestDate},
      {0, kEarliestDate},
      {now.time_since_epoch().count(), now},
      {9223372036, kLatestDate},  // 2262-04-11 23:47:16 UTC
      {9223372037, kLatestDate},
      {253402300799, kLatestDate},  // 9999-12-31 23:59:59 UTC
      {kFarFuture, kLatestDate},
      {std::numeric_limits<int64_t>::max(), kLatestDate},
  };
  for (const Case& c : cases) EXPECT_EQ(date_of(c.seconds), c.date) << c.seconds;
}

TEST(HistoryDates, ADateSomeDaysAheadIsRoundedUpAndBounded) {
  struct Case {
    double days;
    std::optional<Seconds> date;
  };
  const Seconds now = day(0);
  const std::vector<Case> cases = {
      {0, now},
      {1.5, now + std::chrono::seconds(kDay + kDay / 2)},
      {1.0 / 86400 / 3, now + std::chrono::seconds(1)},  // a third of a second: rounded up
      {-2, now - std::chrono::seconds(2 * kDay)},
      {1e300, kLatestDate},
      {-1e300, kEarliestDate},
      {kInfinity, std::nullopt},
      {-kInfinity, std::nullopt},
      {kNaN, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(date_after(now, c.days), c.date) << c.days;
  EXPECT_EQ(date_after(Seconds(std::chrono::seconds(kFarFuture)), 1), kLatestDate);
}

// The forecast from figures at the edges of what a double holds: no line or
// no crossing where a figure is not finite or overflows, and advice capped
// as the sizing findings cap theirs.
TEST(HistoryForecastBounds, GrowthThatIsNotFiniteOrOverflowsGivesNoForecast) {
  const auto series = [](std::vector<double> sizes) {
    std::vector<SeriesPoint> points;
    for (size_t i = 0; i < sizes.size(); ++i)
      points.push_back({day(static_cast<int64_t>(i)), sizes[i], std::nullopt});
    return points;
  };
  EXPECT_FALSE(size_trend(series({-1.7e308, 1.7e308, 1.7e308})));
  EXPECT_FALSE(size_trend(series({-1.7e308, 0, 1.7e308, 1.7e308})));
  ASSERT_TRUE(size_trend(series({0, 1e300, 2e300})));
  EXPECT_DOUBLE_EQ(size_trend(series({0, 1e300, 2e300}))->bytes_per_day, 1e300);

  struct Case {
    const char* name;
    double bytes_per_day;
    std::optional<double> partition_bytes;
    int64_t buckets;
    std::optional<int64_t> suggested_buckets;  // absent: no crossing
  };
  constexpr double kGB = 1024.0 * 1024 * 1024;
  const std::vector<Case> cases = {
      {"ordinary", 1 * kGB, 15 * kGB, 2, 45},
      {"growth not a number", kNaN, 15 * kGB, 2, std::nullopt},
      {"infinite growth", kInfinity, 15 * kGB, 2, std::nullopt},
      {"size not a number", 1 * kGB, kNaN, 2, std::nullopt},
      {"infinite size", 1 * kGB, kInfinity, 2, std::nullopt},
      {"size missing", 1 * kGB, std::nullopt, 2, std::nullopt},
      // The projected size overflows a double: no advice can be given.
      {"growth overflowing the horizon", 1e307, 1 * kGB, 1, std::nullopt},
      // Finite but beyond any bucket count: the count is capped, never
      // converted out of range (which gave "use 1 buckets").
      {"huge growth", 1e300, 1 * kGB, 1, int64_t{1} << 62},
  };
  const TabletLimits limits{10 * kGB, 1 * kGB, 30};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A size that is missing is not a number to the forecast.
    const auto crossing =
        tablets_crossing(SizeTrend{c.bytes_per_day, day(0)}, c.partition_bytes.value_or(kNaN),
                         c.buckets, day(0), limits);
    ASSERT_EQ(crossing.has_value(), c.suggested_buckets.has_value());
    if (!crossing) continue;
    EXPECT_TRUE(std::isfinite(crossing->projected_bytes));
    EXPECT_EQ(buckets_for_tablets(crossing->projected_bytes, limits.tablet_target_bytes),
              *c.suggested_buckets);
    EXPECT_TRUE(std::isfinite(crossing->days_from_now));
    EXPECT_GE(crossing->date, day(0));
    EXPECT_LE(crossing->date, day(0) + std::chrono::days(30));
  }
}

}  // namespace
