#include "history/history_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/process.h"
#include "utils/errors.h"
#include "utils/time_limit.h"

using namespace std::string_literals;

namespace {

using history::HistoryError;
using history::HistoryFile;
using history::RunRecord;
using history::Seconds;

constexpr int64_t kDay = 86400;

Seconds day(int64_t n) { return Seconds(std::chrono::seconds(1'800'000'000 + n * kDay)); }

RunRecord sample_run(Seconds at, int port = 9030, std::string status = "complete") {
  RunRecord run;
  run.started_at = at;
  run.key = {"127.0.0.1", port, {"sales", "ops"}};
  run.status = std::move(status);
  run.duration_seconds = 1.5;
  history::TableFigures orders{"sales", "orders", 5e9, 3, 48, 1e8, 2e7, 0.2, 1.4, {}};
  orders.partitions = {{"p1", 3, 2e9, 16}, {"p2", 2, 3e9, 16}};
  history::TableFigures empty{"ops",        "empty",      0, 1, 0, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, {}};
  run.tables = {orders, empty};
  run.findings = {{"under_replicated", "critical", "sales", "orders", "p2", 2.0, 3.0,
                   "sales.orders partition p2 has 2 replicas"},
                  {"skewed", "warning", "ops", "empty", std::nullopt, std::nullopt, 0.5, "x"}};
  return run;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Runs `sql` on the file as another program would.
int sqlite3_exec_path(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  int code = sqlite3_open(path.c_str(), &db);
  if (code == SQLITE_OK) code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return code;
}

int64_t pragma(const std::string& path, const std::string& name) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, ("PRAGMA " + name).c_str(), -1, &statement, nullptr);
  const int64_t value =
      sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

// Runs `work` in a child process and returns its exit status.
template <typename Work>
int in_child(Work work) {
  const pid_t pid = fork();
  if (pid == 0) _exit(work());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(HistoryFile, RecordsARunAndReadsItBackWhole) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  RunRecord run = sample_run(day(0));
  // Names reach SQLite only as bound values: quotes, NUL and bytes that are
  // not UTF-8 come back as they went in.
  history::TableFigures odd{
      "sales",           "it's'); DROP TABLE runs;--\0\xff"s, 1, 1, 1, 1.0, 0.0, 0.0, 1.0,
      {{"p'1", 1, 1, 1}}};
  run.tables.push_back(odd);
  HistoryFile file(path, HistoryFile::Access::record);
  const int64_t id = file.record(run);

  const RunRecord back = file.load_run(id);
  EXPECT_EQ(back.started_at, run.started_at);
  EXPECT_EQ(back.key.frontend_host, "127.0.0.1");
  EXPECT_EQ(back.key.frontend_port, 9030);
  EXPECT_EQ(back.key.databases, (std::vector<std::string>{"ops", "sales"}));  // kept as a set
  EXPECT_EQ(back.status, "complete");
  EXPECT_EQ(back.duration_seconds, 1.5);
  // Sorted by database, then name.
  ASSERT_EQ(back.tables.size(), 3u);
  EXPECT_EQ(back.tables[0], run.tables[1]);
  EXPECT_EQ(back.tables[1], odd);
  EXPECT_EQ(back.tables[2], run.tables[0]);
  EXPECT_EQ(back.findings, run.findings);
}

// A comparison reads the recorded run row by row from the file; it finds
// what it finds in the same run held whole.
TEST(HistoryFile, AComparisonReadsTheRecordedRunRowByRow) {
  TempDir dir;
  HistoryFile file(dir.path() + "/runs.db", HistoryFile::Access::record);
  RunRecord earlier = sample_run(day(0));
  earlier.tables.push_back({"ops", "gone", 1e9, 1, 1, 1.0, 0.0, 0.0, 1.0, {{"p", 1, 1e9, 1}}});
  file.record(earlier);
  RunRecord current = sample_run(day(1));
  current.tables[0].data_size_bytes = 7e9;
  current.tables[0].partitions[0].replication_num = 1;
  current.tables.push_back({"ops", "new", 1e9, 1, 1, 1.0, 0.0, 0.0, 1.0, {}});
  current.findings.pop_back();
  current.findings.push_back({"skewed", "warning", "ops", "new", std::nullopt, 0.6, 0.5, "y"});

  history::FileRun recorded(file, *file.previous_complete_run(current.key));
  const history::Changes read =
      history::compare_runs(recorded, history::RecordSource(current), {2, 3});
  const history::Changes whole = history::compare_runs(earlier, current, {2, 3});
  ASSERT_EQ(read.tables.size(), 2u);
  for (size_t i = 0; i < read.tables.size(); ++i) {
    EXPECT_EQ(read.tables[i].table, whole.tables[i].table);
    EXPECT_EQ(read.tables[i].data_size_bytes_change, whole.tables[i].data_size_bytes_change);
    EXPECT_EQ(read.tables[i].data_size_bytes_per_day, whole.tables[i].data_size_bytes_per_day);
  }
  EXPECT_EQ(read.tables[0].data_size_bytes_change, 2e9);
  EXPECT_EQ(read.appeared, (std::vector<history::TableName>{{"ops", "new"}}));
  EXPECT_EQ(read.disappeared, (std::vector<history::TableName>{{"ops", "gone"}}));
  EXPECT_EQ(read.newly_under_floor, whole.newly_under_floor);
  EXPECT_EQ(read.newly_under_floor.size(), 1u);
  EXPECT_EQ(read.newly_at_requested, whole.newly_at_requested);
  EXPECT_EQ(read.resolved_findings, whole.resolved_findings);
  EXPECT_EQ(read.resolved_findings, (std::vector<history::Finding>{earlier.findings[1]}));
}

TEST(HistoryFile, PreviousCompleteRunHasTheSameFrontendAndDatabases) {
  TempDir dir;
  HistoryFile file(dir.path() + "/runs.db", HistoryFile::Access::record);
  EXPECT_FALSE(file.previous_complete_run(sample_run(day(0)).key));

  const int64_t wanted = file.record(sample_run(day(1)));
  file.record(sample_run(day(0)));                   // older
  file.record(sample_run(day(2), 9030, "partial"));  // not complete
  file.record(sample_run(day(3), 9031));             // another frontend
  RunRecord other_databases = sample_run(day(4));
  other_databases.key.databases = {"sales"};
  file.record(other_databases);

  // The databases compare as a set: order and repeats do not matter.
  history::RunKey key = sample_run(day(5)).key;
  key.databases = {"ops", "sales", "ops"};
  const auto previous = file.previous_complete_run(key);
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->id, wanted);
  EXPECT_EQ(previous->started_at, day(1));
}

// The scope is the cluster, the databases and the table patterns; a named
// run takes the unnamed runs of its frontend as its own, never another
// name's, and an unnamed run takes no named one. A run dated past the
// bound is never compared with.
TEST(HistoryFile, RunsCompareWithinOneScope) {
  TempDir dir;
  HistoryFile file(dir.path() + "/runs.db", HistoryFile::Access::record);
  const auto run = [](int64_t n, std::optional<std::string> name, int port = 9030,
                      std::vector<std::string> include = {}) {
    RunRecord record = sample_run(day(n), port);
    record.key.cluster_name = std::move(name);
    record.key.include = std::move(include);
    return record;
  };
  const int64_t unnamed = file.record(run(1, std::nullopt));
  const int64_t named_elsewhere = file.record(run(2, "east", 9031));
  file.record(run(3, "west"));
  file.record(run(4, std::nullopt, 9030, {"sales.*"}));
  file.record(run(5, std::nullopt, 9031));
  const int64_t future = file.record(run(20, "east", 9030));
  const int64_t partial = file.record(sample_run(day(6), 9030, "partial"));

  const auto ids = [&](const history::RunKey& key, Seconds not_after) {
    std::vector<int64_t> found;
    for (const auto& summary : file.scope_runs(key, not_after)) found.push_back(summary.id);
    return found;
  };
  const history::RunKey east = run(7, "east").key;
  EXPECT_EQ(ids(east, day(8)), (std::vector<int64_t>{partial, named_elsewhere, unnamed}));
  EXPECT_EQ(ids(east, day(21)), (std::vector<int64_t>{future, partial, named_elsewhere, unnamed}));
  EXPECT_EQ(file.previous_complete_run(east, day(8))->id, named_elsewhere);
  EXPECT_EQ(file.previous_complete_run(east, day(21))->id, future);
  EXPECT_EQ(file.previous_complete_run(run(7, std::nullopt).key, day(8))->id, unnamed);
  // The patterns compare as a set.
  EXPECT_EQ(ids(run(7, std::nullopt, 9030, {"sales.*", "sales.*"}).key, day(8)).size(), 1u);
  EXPECT_TRUE(ids(run(7, std::nullopt, 9030, {"ops.*"}).key, day(8)).empty());
}

// What the chain of first sightings reads: one run's findings of some kinds
// with their backends and first sightings, and the tables it recorded.
TEST(HistoryFile, ReadsARunsFindingsOfSomeKindsAndItsTables) {
  TempDir dir;
  HistoryFile file(dir.path() + "/runs.db", HistoryFile::Access::record);
  RunRecord run = sample_run(day(1));
  history::Finding down{"backend_down", "critical", "", "", std::nullopt, 1.0, 1.0, "down"};
  down.backend = "10002";
  down.first_seen = day(-3);
  run.findings.push_back(down);
  run.judged = std::vector<history::JudgedKind>{{"skewed", "s=1"}, {"backend_down", ""}};
  const int64_t id = file.record(run);

  EXPECT_EQ(file.load_findings(id), run.findings);
  EXPECT_EQ(file.load_findings(id, {"backend_down", "skewed"}),
            (std::vector<history::Finding>{run.findings[1], down}));
  EXPECT_TRUE(file.load_findings(id, {"tablets_too_small"}).empty());
  auto tables = file.run_tables(id);
  std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) {
    return std::tie(a.database, a.table) < std::tie(b.database, b.table);
  });
  EXPECT_EQ(tables, (std::vector<history::TableName>{{"ops", "empty"}, {"sales", "orders"}}));
  EXPECT_EQ(file.scope_runs(run.key).at(0).judged, run.judged);
}

TEST(HistoryFile, SeriesOfOneTableIsTheNewestRunsOfItsFrontendOldestFirst) {
  TempDir dir;
  HistoryFile file(dir.path() + "/runs.db", HistoryFile::Access::record);
  for (int n = 0; n < 100; ++n) {
    // Every seventh run is recorded after all others.
    if (n % 7 == 3) continue;
    RunRecord run = sample_run(day(n));
    run.tables[0].data_size_bytes = n;
    file.record(run);
  }
  for (int n = 3; n < 100; n += 7) {
    RunRecord run = sample_run(day(n));
    run.tables[0].data_size_bytes = n;
    file.record(run);
  }
  file.record(sample_run(day(200), 9031));  // another cluster's table of the same name

  // Recorded out of time order (a run that started earlier may finish later):
  // the series still holds the newest runs by start time.
  file.record(sample_run(day(-5)));
  file.record(sample_run(day(-6)));

  const auto series = file.table_series(sample_run(day(0)).key, "sales", "orders");
  ASSERT_EQ(series.size(), history::kSeriesLimit);
  EXPECT_EQ(series.front().at, day(10));
  EXPECT_EQ(series.front().data_size_bytes, 10);
  EXPECT_EQ(series.back().at, day(99));
  EXPECT_EQ(series.back().cv, 0.2);
  for (size_t i = 0; i < series.size(); ++i) {
    EXPECT_EQ(series[i].data_size_bytes, static_cast<double>(10 + i));
  }
  EXPECT_TRUE(file.table_series(sample_run(day(0)).key, "sales", "nosuch").empty());
}

// Each table's series holds its own newest points over the runs of its
// frontend, at most the limit, oldest first: also for a table missing from
// the newest runs, one found only in old runs, another cluster's table of
// the same name and a name never recorded. A run dated more than a day
// after the run reading them (a clock error) is left out.
TEST(HistoryFile, SeriesAreEachTablesOwnOverTheRunsOfItsFrontend) {
  TempDir dir;
  HistoryFile file(dir.path() + "/runs.db", HistoryFile::Access::record);
  const auto table = [](std::string database, std::string name, double bytes) {
    return history::TableFigures{
        std::move(database), std::move(name), bytes, 3, 48, 1e8, 2e7, 0.01 * bytes, 1.4, {}};
  };
  const RunRecord shape = sample_run(day(0));
  for (int n = 0; n < 12; ++n) {
    RunRecord run = shape;
    run.started_at = day(n);
    run.tables = {table("sales", "orders", n)};
    if (n < 4) run.tables.push_back(table("ops", "old", 100 + n));
    if (n >= 9) run.tables.push_back(table("sales", "new", 200 + n));
    if (n % 2 == 0) run.tables.push_back(table("sales", "gaps", 300 + n));
    file.record(run);
  }
  RunRecord late = shape;  // started before the others, recorded after them
  late.started_at = day(-3);
  late.tables = {table("sales", "orders", -3)};
  file.record(late);
  RunRecord failed = shape;  // a newer run, with no tables
  failed.started_at = day(12);
  failed.status = "failed";
  failed.tables.clear();
  file.record(failed);
  RunRecord other_cluster = shape;
  other_cluster.started_at = day(13);
  other_cluster.key.frontend_port = 9031;
  other_cluster.tables = {table("sales", "orders", 999)};
  file.record(other_cluster);
  RunRecord future = shape;  // dated two days after the reading run
  future.started_at = day(14) + std::chrono::seconds(1);
  future.tables = {table("sales", "orders", 777)};
  file.record(future);

  const auto sizes = [](const std::vector<history::SeriesPoint>& points) {
    std::vector<double> bytes;
    for (const auto& point : points) bytes.push_back(point.data_size_bytes);
    return bytes;
  };
  const history::SeriesRuns runs = file.series_runs(shape.key, day(13));
  const auto series = [&](const std::string& database, const std::string& name, size_t limit) {
    const auto id = file.table_id(database, name);
    return id ? file.table_series(runs, *id, limit) : std::vector<history::SeriesPoint>{};
  };
  struct Case {
    std::string database;
    std::string table;
    size_t limit;
    std::vector<double> sizes;
  };
  const std::vector<Case> cases = {
      {"sales", "orders", 5, {7, 8, 9, 10, 11}},
      {"sales", "orders", 1, {11}},
      {"sales", "orders", history::kSeriesLimit, {-3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"ops", "old", 5, {100, 101, 102, 103}},
      {"sales", "new", 5, {209, 210, 211}},
      {"sales", "gaps", 5, {302, 304, 306, 308, 310}},
      {"sales", "nosuch", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " " + std::to_string(c.limit));
    EXPECT_EQ(sizes(series(c.database, c.table, c.limit)), c.sizes);
  }
  const auto orders = series("sales", "orders", 5);
  EXPECT_EQ(orders.front().at, day(7));
  EXPECT_EQ(orders.back().cv, 0.11);
  // Within a day after the reading run, a run counts; read without a date
  // (as --history-show does), every run does.
  EXPECT_EQ(sizes(file.table_series(file.series_runs(shape.key, day(14)),
                                    *file.table_id("sales", "orders"), 1)),
            (std::vector<double>{777}));
  EXPECT_EQ(sizes(file.table_series(shape.key, "sales", "orders", 1)), (std::vector<double>{777}));
}

// The partitions the forecast reads: those of the newest run that recorded
// the table, then the sizes of the named ones, each over its own runs. A
// size that is not a finite number makes no point.
TEST(HistoryFile, PartitionSeriesAreReadForTheNamedPartitionsOfOneTable) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  const RunRecord shape = sample_run(day(0));
  {
    HistoryFile file(path, HistoryFile::Access::record);
    for (int n = 0; n < 6; ++n) {
      RunRecord run = shape;
      run.started_at = day(n);
      history::TableFigures& orders = run.tables[0];
      orders.partitions = {{"p1", 3, 1e9, 16}, {"p2", 3, 1e9 * (n + 1), 16}};
      if (n >= 3) orders.partitions.push_back({"p3", 3, 5e8 * n, 8});
      if (n == 4) orders.partitions[1].data_size_bytes = std::nullopt;
      if (n == 5) run.tables.erase(run.tables.begin());  // not measured in the newest run
      file.record(run);
    }
    RunRecord other_cluster = shape;
    other_cluster.started_at = day(6);
    other_cluster.key.frontend_port = 9031;
    file.record(other_cluster);
  }
  // Written by an older version, as rows of their own: an infinite size.
  const std::string run_of_day_3 = "(SELECT id FROM runs WHERE started_at = " +
                                   std::to_string(day(3).time_since_epoch().count()) + ")";
  ASSERT_EQ(sqlite3_exec_path(
                path, "UPDATE table_figures SET partitions = NULL WHERE run_id = " + run_of_day_3 +
                          " AND table_id = (SELECT id FROM table_names WHERE name = 'orders');"
                          "INSERT INTO partitions(run_id, table_id, position, name, "
                          "replication_num, data_size_bytes, buckets) SELECT " +
                          run_of_day_3 +
                          ", id, 0, 'p1', 3, 1e9, 16 FROM table_names WHERE name = 'orders' "
                          "UNION ALL SELECT " +
                          run_of_day_3 +
                          ", id, 1, 'p2', 3, 4e9, 16 FROM table_names WHERE name = 'orders' "
                          "UNION ALL SELECT " +
                          run_of_day_3 +
                          ", id, 2, 'p3', 3, 9e999, 8 FROM table_names WHERE name = 'orders'"),
            SQLITE_OK);

  HistoryFile file(path, HistoryFile::Access::record);
  const history::SeriesRuns runs = file.series_runs(shape.key, day(6));
  const auto id = file.table_id("sales", "orders");
  ASSERT_TRUE(id);
  const auto newest = file.newest_partitions(runs, *id);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0], (history::PartitionFigures{"p1", 3, 1e9, 16}));
  EXPECT_EQ(newest[1], (history::PartitionFigures{"p2", 3, std::nullopt, 16}));
  EXPECT_EQ(newest[2], (history::PartitionFigures{"p3", 3, 2e9, 8}));

  const auto sizes = [](const std::vector<history::SeriesPoint>& points) {
    std::vector<double> bytes;
    for (const auto& point : points) bytes.push_back(point.data_size_bytes);
    return bytes;
  };
  const auto series = file.partition_series(runs, *id, {"p3", "p2", "nosuch"});
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(sizes(series[0]), (std::vector<double>{2e9}));
  EXPECT_EQ(series[0].front().at, day(4));
  EXPECT_EQ(sizes(series[1]), (std::vector<double>{1e9, 2e9, 3e9, 4e9}));
  EXPECT_TRUE(series[2].empty());
  EXPECT_EQ(sizes(file.partition_series(runs, *id, {"p2"}, 2)[0]), (std::vector<double>{3e9, 4e9}));
  // Another frontend's runs hold the same table: none of them counts.
  EXPECT_TRUE(
      file.newest_partitions(file.series_runs({"127.0.0.1", 9032, {}}, day(6)), *id).empty());
}

TEST(HistoryFile, NewFileIsPrivateSharedAndOfTheCurrentSchema) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  const mode_t old_mask = umask(0);  // the mode must not depend on a lenient umask
  {
    HistoryFile file(path, HistoryFile::Access::record);
    file.record(sample_run(day(0)));
    struct stat info {};
    ASSERT_EQ(stat((path + "-wal").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  umask(old_mask);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(pragma(path, "user_version"), history::kSchemaVersion);
  EXPECT_EQ(pragma(path, "application_id"), history::kApplicationId);
  EXPECT_EQ(pragma(path, "auto_vacuum"), 2);  // incremental
}

TEST(HistoryFile, ReadingNeverCreatesAFile) {
  TempDir dir;
  const std::string path = dir.path() + "/missing.db";
  EXPECT_THROW(HistoryFile(path, HistoryFile::Access::read), HistoryError);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(HistoryFile, RetentionDeletesOldRunsAndGivesTheSpaceBack) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  {
    HistoryFile file(path, HistoryFile::Access::record);
    for (int n = 0; n < 30; ++n) {
      RunRecord run = sample_run(day(n));
      // Tables that live only in the old runs: their names go too.
      for (int t = 0; t < 50; ++t) {
        run.tables.push_back({"old",
                              "t" + std::to_string(n) + "_" + std::to_string(t),
                              1,
                              1,
                              1,
                              1.0,
                              0.0,
                              0.0,
                              1.0,
                              {{"p", 1, 1, 1}}});
      }
      file.record(run);
    }
  }
  const auto size_before = std::filesystem::file_size(path);
  {
    HistoryFile file(path, HistoryFile::Access::record);
    const int64_t newest = file.record(sample_run(day(30)));
    EXPECT_EQ(file.prune(day(30), 5, newest), 25);
    const auto runs = file.runs();
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs.front().started_at, day(25));
    EXPECT_EQ(runs.back().table_count, 2);
    EXPECT_EQ(runs.back().finding_count, 2);
    // Keeping no days still keeps the run just recorded.
    EXPECT_EQ(file.prune(day(30), 0, newest), 5);
    EXPECT_EQ(file.runs().size(), 1u);
  }
  EXPECT_EQ(pragma(path, "freelist_count"), 0);
  // As small as a new file that holds only the run kept.
  const std::string fresh = dir.path() + "/fresh.db";
  { HistoryFile(fresh, HistoryFile::Access::record).record(sample_run(day(30))); }
  EXPECT_LE(std::filesystem::file_size(path), std::filesystem::file_size(fresh));
  EXPECT_LT(std::filesystem::file_size(path), size_before / 3);
}

// Files this version must not use: each refused with a clear message and
// left byte for byte as it was.
TEST(HistoryFile, UnusableFilesAreRefusedAndLeftAsTheyWere) {
  TempDir dir;
  const std::string good = dir.path() + "/good.db";
  {
    HistoryFile file(good, HistoryFile::Access::record);
    for (int n = 0; n < 20; ++n) file.record(sample_run(day(n)));
  }
  const std::string healthy = file_bytes(good);
  ASSERT_GT(healthy.size(), 8192u);

  std::string garbage_tables = healthy;  // the schema page intact, every later page garbage
  for (size_t i = 4096; i < garbage_tables.size(); ++i)
    garbage_tables[i] = static_cast<char>(i * 7);
  std::string garbage_schema = healthy;  // the header intact, the schema page garbage
  for (size_t i = 100; i < 4096; ++i) garbage_schema[i] = static_cast<char>(i * 13);

  struct Case {
    const char* name;
    std::string content;  // empty: made by `make`
    std::string expected;
    std::function<void(const std::string&)> make;
  };
  const auto set_pragmas = [](std::string pragmas) {
    return [pragmas](const std::string& path) {
      sqlite3* db = nullptr;
      sqlite3_open(path.c_str(), &db);
      sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
      sqlite3_close(db);
    };
  };
  const std::string newer_version = std::to_string(history::kSchemaVersion + 1);
  const std::vector<Case> cases = {
      {"text", "[report]\nhost = 127.0.0.1\n" + std::string(600, 'x'), "is not a SQLite database",
       nullptr},
      {"tables", garbage_tables, "is corrupt", nullptr},
      {"schema", garbage_schema, "is corrupt", nullptr},
      {"newer", "",
       "was written by a newer version of healthy_report (history schema " + newer_version,
       set_pragmas("PRAGMA application_id = 1213352025; PRAGMA user_version = " + newer_version +
                   "; CREATE TABLE future(x);")},
      {"foreign", "", "is a SQLite database of another program",
       set_pragmas("CREATE TABLE accounts(name TEXT);")},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/" + c.name + ".db";
    if (c.make) {
      c.make(path);
    } else {
      std::ofstream(path, std::ios::binary) << c.content;
    }
    const std::string before = file_bytes(path);
    try {
      HistoryFile file(path, HistoryFile::Access::record);
      file.record(sample_run(day(40)));
      file.prune(day(40), 1, 0);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const HistoryError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
          << c.name << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << c.name;
    }
    EXPECT_EQ(file_bytes(path), before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << c.name;
  }
}

TEST(HistoryFile, AFileThatCannotBeWrittenIsRefusedUntouched) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  { HistoryFile(path, HistoryFile::Access::record).record(sample_run(day(0))); }
  const std::string before = file_bytes(path);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // The file stays the user's own, so that the path passes and writing is
  // what fails.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }

  // The superuser writes anything; the child gives that up first.
  const int status = in_child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    try {
      HistoryFile file(path, HistoryFile::Access::record);
      file.record(sample_run(day(1)));
      return 3;
    } catch (const HistoryError& error) {
      return std::string(error.what()).find("cannot be written") != std::string::npos ? 0 : 4;
    }
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file_bytes(path), before);
}

TEST(HistoryFile, TwoWritersAtOnceBothRecordEveryRun) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";  // created by whichever comes first
  constexpr int kRuns = 25;
  const auto writer = [&](int port) {
    return [&, port] {
      try {
        for (int n = 0; n < kRuns; ++n) {
          HistoryFile file(path, HistoryFile::Access::record);
          const int64_t id = file.record(sample_run(day(n), port));
          file.prune(day(n), 400, id);
        }
        return 0;
      } catch (const std::exception& error) {
        fprintf(stderr, "%s\n", error.what());
        return 1;
      }
    };
  };
  const pid_t first = fork();
  if (first == 0) _exit(writer(1)());
  const int second = writer(2)();
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(HistoryFile(path, HistoryFile::Access::read).runs().size(), 2u * kRuns);
}

TEST(HistoryFile, ALockHeldPastTheTimeOutIsAClearFailure) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  { HistoryFile(path, HistoryFile::Access::record).record(sample_run(day(0))); }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    HistoryFile file(path, HistoryFile::Access::record, 100);
    file.record(sample_run(day(1)));
    ADD_FAILURE() << "recorded under another writer's lock";
  } catch (const HistoryError& error) {
    EXPECT_NE(std::string(error.what()).find("stayed locked by another run"), std::string::npos)
        << error.what();
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(HistoryFile(path, HistoryFile::Access::read).runs().size(), 1u);
}

// The service's end expires the run's limit even when --max-time set none:
// a wait for another writer's lock ends then, and nothing is recorded.
TEST(HistoryFile, AnExpiredLimitEndsAWaitForTheLockWithoutADeadline) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  { HistoryFile(path, HistoryFile::Access::record).record(sample_run(day(0))); }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    time_limit::expire();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        HistoryFile file(path, HistoryFile::Access::record, 15000);
        file.record(sample_run(day(1)));
      },
      TimeLimitReached);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  stopper.join();
  time_limit::reset();
  EXPECT_LT(took.count(), 2.0) << "the wait went on to the lock's time-out";
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(HistoryFile(path, HistoryFile::Access::read).runs().size(), 1u);
}

TEST(HistoryFile, MigrationRunsEveryMissingStepInOneTransaction) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  { HistoryFile(path, HistoryFile::Access::record).record(sample_run(day(0))); }
  std::vector<std::string_view> steps = history::schema_steps();

  // A failing later step leaves the file at its version, without half a step.
  steps.push_back("ALTER TABLE runs ADD COLUMN note TEXT; THIS IS NOT SQL;");
  {
    history::SqliteDb db(path);
    EXPECT_THROW(history::migrate(db, steps), HistoryError);
  }
  EXPECT_EQ(pragma(path, "user_version"), history::kSchemaVersion);

  steps.back() = "ALTER TABLE runs ADD COLUMN note TEXT; CREATE TABLE notes(x);";
  {
    history::SqliteDb db(path);
    history::migrate(db, steps);
    EXPECT_EQ(db.single_int("SELECT count(*) FROM pragma_table_info('runs') WHERE name = 'note'"),
              1);
    EXPECT_EQ(db.single_int("SELECT count(*) FROM runs"), 1);
  }
  EXPECT_EQ(pragma(path, "user_version"), history::kSchemaVersion + 1);
}

// A file written by the first version of the history: its runs stay readable
// before it is migrated, and recording brings it to the current schema with
// its runs kept.
TEST(HistoryFile, AFileOfTheFirstSchemaIsReadAndMigratedWithItsRuns) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  std::ofstream(path).close();
  {
    history::SqliteDb db(path);
    history::migrate(db, {history::schema_steps().front()});
    db.execute(
        "INSERT INTO runs VALUES(1, 1800000000, '127.0.0.1', 9030, '5:sales', 'complete', 2.0);"
        "INSERT INTO runs VALUES(2, 1800086400, '127.0.0.1', 9030, '5:sales', 'complete', 2.0);"
        "INSERT INTO table_names VALUES(7, 'sales', 'orders');"
        "INSERT INTO table_figures VALUES(1, 7, 100, 3, 48, 2, 1, 0.5, 1.2);"
        "INSERT INTO table_figures VALUES(2, 7, 300, 3, 48, 6, 1, 0.25, 1.1);"
        "INSERT INTO partitions VALUES(2, 7, 0, 'p1', 3, 300, 16);");
  }
  ASSERT_EQ(pragma(path, "user_version"), 1);
  const history::RunKey key{"127.0.0.1", 9030, {"sales"}};
  const auto expect_both_runs = [&](HistoryFile& file) {
    const auto series = file.table_series(key, "sales", "orders");
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].data_size_bytes, 100);
    EXPECT_EQ(series[1].cv, 0.25);
    const auto previous = file.previous_complete_run(key);
    ASSERT_TRUE(previous);
    EXPECT_EQ(file.load_run(previous->id).tables.at(0).partitions.at(0).buckets, 16);
  };
  {
    HistoryFile file(path, HistoryFile::Access::read);
    expect_both_runs(file);
  }
  EXPECT_EQ(pragma(path, "user_version"), 1);  // reading migrates nothing

  HistoryFile file(path, HistoryFile::Access::record);
  EXPECT_EQ(pragma(path, "user_version"), history::kSchemaVersion);
  expect_both_runs(file);
  RunRecord next = sample_run(day(2));
  next.key = key;
  file.record(next);
  EXPECT_EQ(file.table_series(key, "sales", "orders").size(), 3u);
}

TEST(HistoryFile, DatabaseListsEncodeAsASetThatNoNameCanForge) {
  EXPECT_EQ(history::encode_databases({"b", "a:1", "b"}), "3:a:11:b");
  EXPECT_EQ(history::encode_databases({}), "");
  EXPECT_NE(history::encode_databases({"a,b"}), history::encode_databases({"a", "b"}));
  const std::vector<std::string> names = {"", "1:x", std::string("n\0ul", 4)};
  EXPECT_EQ(history::decode_databases(history::encode_databases(names)), names);
}

// A scope is its two lists of patterns as sets, and no pattern can move
// from one list to the other; the judged kinds keep their order.
TEST(HistoryFile, ScopesAndJudgedKindsEncodeWhole) {
  EXPECT_EQ(history::encode_scope({"b.*", "a.*", "b.*"}, {}),
            history::encode_scope({"a.*", "b.*"}, {}));
  EXPECT_NE(history::encode_scope({"a.*"}, {}), history::encode_scope({}, {"a.*"}));
  EXPECT_EQ(history::encode_scope({}, {}), "");
  std::vector<std::string> include, exclude;
  history::decode_scope(history::encode_scope({"3:+x", ""}, {"-y"}), include, exclude);
  EXPECT_EQ(include, (std::vector<std::string>{"", "3:+x"}));
  EXPECT_EQ(exclude, (std::vector<std::string>{"-y"}));

  const std::vector<history::JudgedKind> judged = {{"skewed", "skew_warn=0.5 min_size=0"},
                                                   {"backend_down", ""}};
  EXPECT_EQ(history::decode_judged(history::encode_judged(judged)), judged);
  EXPECT_TRUE(history::decode_judged("7:skewed").empty());  // a kind without its settings
}

}  // namespace

namespace {

void execute_plainly(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A history holding a schema object this tool did not make is another
// program's file: each is refused before any statement could set it off,
// for recording and for reading, with the file and its folder as they were.
TEST(HistoryFile, SchemaObjectsTheToolDidNotMakeAreRefusedUntouched) {
  struct Case {
    const char* name;
    std::string planted;
  };
  const std::vector<Case> cases = {
      // It would run inside every run and never end.
      {"trigger",
       "CREATE TRIGGER forever AFTER INSERT ON runs BEGIN "
       "SELECT count(*) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
       "SELECT i FROM n); END;"},
      {"view named like a table",
       "DROP TABLE findings; CREATE VIEW findings AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
       "SELECT i + 1 FROM n) SELECT i AS run_id FROM n;"},
      {"table", "CREATE TABLE notes(x);"},
      {"index", "CREATE INDEX runs_by_status ON runs(status);"},
      {"table of the tool's defined otherwise",
       "DROP TABLE maintenance; CREATE TABLE maintenance(name TEXT PRIMARY KEY, at INTEGER NOT "
       "NULL, note TEXT) WITHOUT ROWID;"},
      {"index of the tool's dropped", "DROP INDEX runs_by_time;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "/runs.db";
    { HistoryFile(path, HistoryFile::Access::record).record(sample_run(day(0))); }
    execute_plainly(path, c.planted);
    const std::string before = file_bytes(path);
    const auto names = folder_names(dir.path());
    for (const auto access : {HistoryFile::Access::record, HistoryFile::Access::read}) {
      try {
        HistoryFile file(path, access);
        file.runs();
        ADD_FAILURE() << "used";
      } catch (const HistoryError& error) {
        EXPECT_NE(std::string(error.what()).find("is a SQLite database of another program"),
                  std::string::npos)
            << error.what();
      }
      EXPECT_EQ(file_bytes(path), before);
      EXPECT_EQ(folder_names(dir.path()), names);
    }
  }
}

// Whatever a file holds, the connection runs none of it: triggers and views
// are off, and the schema cannot be written through it.
TEST(HistoryFile, TheConnectionRunsNothingTheFileHolds) {
  TempDir dir;
  const std::string path = dir.path() + "/other.db";
  execute_plainly(path,
                  "CREATE TABLE t(x); CREATE TABLE log(x);"
                  "CREATE TRIGGER copy AFTER INSERT ON t BEGIN INSERT INTO log VALUES(new.x); END;"
                  "CREATE VIEW v AS SELECT x FROM t;");
  history::SqliteDb db(path);
  db.execute("INSERT INTO t VALUES(1)");
  EXPECT_EQ(db.single_int("SELECT count(*) FROM log"), 0);
  EXPECT_THROW(db.single_int("SELECT count(*) FROM v"), HistoryError);
  EXPECT_THROW(db.execute("PRAGMA writable_schema = ON; DELETE FROM sqlite_schema"), HistoryError);
  EXPECT_EQ(db.single_int("SELECT count(*) FROM sqlite_schema"), 4);
}

namespace {

int64_t last_check(const std::string& path) {
  history::SqliteDb db(path, history::SqliteDb::Mode::read_only);
  return db.single_int("SELECT coalesce(max(at), -1) FROM maintenance WHERE name = 'quick_check'");
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The integrity check runs before the first write of a day: its time is kept
// in the file, and a clock that was wrong does not put it off.
TEST(HistoryFile, TheIntegrityCheckRunsOnceADay) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  { HistoryFile(path, HistoryFile::Access::record).record(sample_run(day(0))); }
  EXPECT_NEAR(last_check(path), now_seconds(), 5);

  struct Case {
    const char* name;
    int64_t last_ago;  // seconds before now
    bool checks;
  };
  const std::vector<Case> cases = {
      {"an hour ago", 3600, false},
      {"a day ago", 86400, true},
      {"in the future", -7200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t set = now_seconds() - c.last_ago;
    execute_plainly(path, "UPDATE maintenance SET at = " + std::to_string(set));
    { HistoryFile file(path, HistoryFile::Access::record); }
    if (c.checks) {
      EXPECT_NEAR(last_check(path), now_seconds(), 5);
    } else {
      EXPECT_EQ(last_check(path), set);
    }
  }
  // Reading checks nothing and notes nothing.
  execute_plainly(path, "UPDATE maintenance SET at = 0");
  { HistoryFile(path, HistoryFile::Access::read).runs(); }
  EXPECT_EQ(last_check(path), 0);
}

// Damage no statement of a run would notice (the map of the file's own pages)
// is found by the day's check: the file is refused and left as it was.
TEST(HistoryFile, DamageOnlyTheIntegrityCheckFindsIsRefusedUntouched) {
  TempDir dir;
  const std::string path = dir.path() + "/runs.db";
  {
    HistoryFile file(path, HistoryFile::Access::record);
    for (int n = 0; n < 10; ++n) file.record(sample_run(day(n)));
  }
  // Due again, then the page map (page 2 of a file that vacuums
  // incrementally) scrambled.
  execute_plainly(path, "UPDATE maintenance SET at = 0");
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    file << std::string(40, '\x07');
  }
  const std::string damaged = file_bytes(path);
  const auto names = folder_names(dir.path());
  try {
    HistoryFile file(path, HistoryFile::Access::record);
    file.record(sample_run(day(11)));
    ADD_FAILURE() << "a damaged file was written";
  } catch (const HistoryError& error) {
    EXPECT_NE(std::string(error.what()).find("is corrupt"), std::string::npos) << error.what();
  }
  EXPECT_EQ(file_bytes(path), damaged);
  EXPECT_EQ(folder_names(dir.path()), names);
}
