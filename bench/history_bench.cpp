// The run history's costs, measured in-process: recording one run of a wide
// cluster, the file size per run and table after a year of daily runs, and
// the comparison and forecast for the next run, and every table's series,
// each read table by table.
//
// usage: bench_history FOLDER [DAILY_RUNS] [TABLES]   (defaults 400 and 2000)
//        bench_history --seed FILE DAYS
//
// --seed copies the newest run of a history the command recorded DAYS - 1
// times, each a day before the one after it, so that FILE holds DAYS daily
// runs of the same cluster (bench/run.sh times --history on such a file).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history/comparison.h"
#include "history/forecast.h"
#include "history/history_file.h"

namespace {

constexpr int kPartitionsPerTable = 3;

history::Seconds day(int n) {
  return history::Seconds(std::chrono::seconds(1'800'000'000 + n * 86400));
}

// A run of `tables` tables, each growing by 1 % a day, with a finding on
// every twentieth.
history::RunRecord synthetic_run(int tables, int day_number) {
  history::RunRecord run;
  run.started_at = day(day_number);
  run.key.frontend_host = "127.0.0.1";
  run.key.frontend_port = 9030;
  run.status = "complete";
  run.duration_seconds = 3.2;
  run.tables.reserve(static_cast<size_t>(tables));
  for (int t = 0; t < tables; ++t) {
    const double size = 1e9 * (1 + t % 50) * (1 + 0.01 * day_number);
    history::TableFigures table{"db" + std::to_string(t % 20),
                                "table_" + std::to_string(t),
                                size,
                                3,
                                48,
                                size / 48,
                                size / 200,
                                0.25 + 0.001 * (t % 100),
                                1.6,
                                {}};
    for (int p = 0; p < kPartitionsPerTable; ++p) {
      table.partitions.push_back(
          {"p2026" + std::to_string(1000 + p), 3, size / kPartitionsPerTable, 16});
    }
    if (t % 20 == 0) {
      history::Finding finding;
      finding.kind = "skewed";
      finding.severity = "warning";
      finding.database = table.database;
      finding.table = table.table;
      finding.value = 0.6;
      finding.threshold = 0.5;
      finding.text = "tablet sizes spread widely";
      run.findings.push_back(std::move(finding));
    }
    run.tables.push_back(std::move(table));
  }
  return run;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double record_once(const std::string& path, int tables) {
  std::filesystem::remove(path);
  const auto run = synthetic_run(tables, 0);
  const auto start = std::chrono::steady_clock::now();
  history::HistoryFile file(path, history::HistoryFile::Access::record);
  const int64_t id = file.record(run);
  file.prune(run.started_at, 400, id);
  return seconds_since(start);
}

long peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The newest run copied `days` - 1 times a day apart, into the columns each
// table has had since schema 4.
int seed(const std::string& path, int days) {
  history::SqliteDb db(path);
  db.execute("BEGIN IMMEDIATE");
  const std::string source = std::to_string(db.single_int("SELECT max(id) FROM runs"));
  for (int n = 1; n < days; ++n) {
    db.execute(("INSERT INTO runs(started_at, frontend_host, frontend_port, databases, status, "
                "duration_seconds, cluster_name, scope, judged) SELECT started_at - " +
                std::to_string(n * 86400) +
                ", frontend_host, frontend_port, databases, status, duration_seconds, "
                "cluster_name, scope, judged FROM runs WHERE id = " +
                source)
                   .c_str());
    const std::string copy = std::to_string(sqlite3_last_insert_rowid(db.handle()));
    db.execute(("INSERT INTO table_figures(run_id, table_id, data_size_bytes, replica_count, "
                "tablet_count, mean_bytes, spread_bytes, cv, max_to_mean, partitions) SELECT " +
                copy +
                ", table_id, data_size_bytes, replica_count, tablet_count, mean_bytes, "
                "spread_bytes, cv, max_to_mean, partitions FROM table_figures WHERE run_id = " +
                source)
                   .c_str());
    db.execute(("INSERT INTO partitions(run_id, table_id, position, name, replication_num, "
                "data_size_bytes, buckets) SELECT " +
                copy +
                ", table_id, position, name, replication_num, data_size_bytes, buckets FROM "
                "partitions WHERE run_id = " +
                source)
                   .c_str());
    db.execute(("INSERT INTO findings(run_id, position, kind, severity, database, table_name, "
                "partition, value, threshold, text, backend, first_seen) SELECT " +
                copy +
                ", position, kind, severity, database, table_name, partition, value, threshold, "
                "text, backend, first_seen FROM findings WHERE run_id = " +
                source)
                   .c_str());
  }
  db.execute("COMMIT");
  // The copy bench/run.sh makes of the file must hold every run.
  db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  std::printf("history: %s holds %d daily runs\n", path.c_str(), days);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: bench_history FOLDER [DAILY_RUNS] [TABLES]\n"
                 "       bench_history --seed FILE DAYS\n");
    return 2;
  }
  if (std::string(argv[1]) == "--seed") {
    if (argc != 4) return 2;
    return seed(argv[2], std::stoi(argv[3]));
  }
  const std::string folder = argv[1];
  const int daily_runs = argc > 2 ? std::stoi(argv[2]) : 400;
  const int tables = argc > 3 ? std::stoi(argv[3]) : 2000;

  for (const int width : {2000, 20000}) {
    std::printf("history: record one run of %d tables: %.3f s\n", width,
                record_once(folder + "/one.db", width));
  }

  const std::string path = folder + "/year.db";
  std::filesystem::remove(path);
  double slowest = 0;
  for (int n = 0; n < daily_runs; ++n) {
    const auto run = synthetic_run(tables, n);
    const auto start = std::chrono::steady_clock::now();
    history::HistoryFile file(path, history::HistoryFile::Access::record);
    const int64_t id = file.record(run);
    file.prune(run.started_at, 400, id);
    slowest = std::max(slowest, seconds_since(start));
  }
  const auto bytes = std::filesystem::file_size(path);
  std::printf(
      "history: %d daily runs of %d tables: %.1f MB, %.0f bytes per run and table, "
      "slowest recording %.3f s\n",
      daily_runs, tables, static_cast<double>(bytes) / 1e6,
      static_cast<double>(bytes) / daily_runs / tables, slowest);

  // The next run: compare with the previous complete run, then fit and
  // forecast every table from its own series.
  const long before_kb = peak_kb();
  const auto current = synthetic_run(tables, daily_runs);
  const auto start = std::chrono::steady_clock::now();
  history::HistoryFile file(path, history::HistoryFile::Access::record);
  const auto previous = file.previous_complete_run(current.key);
  history::FileRun earlier(file, *previous);
  const auto changes = history::compare_runs(earlier, history::RecordSource(current), {3, 1});
  const double comparison_seconds = seconds_since(start);
  // The forecast as the command makes it: table by table, the partitions
  // recorded by the newest run first, and the series of those that grew
  // since then (here every partition grows).
  const history::SeriesRuns runs = file.series_runs(current.key, current.started_at);
  size_t crossings = 0;
  size_t growing = 0;
  for (const auto& table : current.tables) {
    const auto id = file.table_id(table.database, table.table);
    if (!id) continue;
    const auto recorded = file.newest_partitions(runs, *id);
    std::vector<std::string> names;
    std::vector<double> now_bytes;
    std::vector<int64_t> buckets;
    for (size_t i = 0; i < table.partitions.size() && i < recorded.size(); ++i) {
      const auto& partition = table.partitions[i];
      if (!history::grew_since(recorded[i].data_size_bytes, *partition.data_size_bytes)) continue;
      names.push_back(partition.name);
      now_bytes.push_back(*partition.data_size_bytes);
      buckets.push_back(partition.buckets);
    }
    if (names.empty()) continue;
    auto series = file.partition_series(runs, *id, names, history::kSeriesLimit - 1);
    for (size_t i = 0; i < names.size(); ++i) {
      ++growing;
      series[i].push_back({current.started_at, now_bytes[i], std::nullopt});
      if (history::partition_forecast(series[i], buckets[i], current.started_at, {})) ++crossings;
    }
  }
  std::printf(
      "history: comparison (%zu tables) and forecast (%zu growing partitions, %zu crossings) for "
      "the next run: %.3f s (comparison %.3f s), peak memory %ld KB (before: %ld KB)\n",
      changes.tables.size(), growing, crossings, seconds_since(start), comparison_seconds,
      peak_kb(), before_kb);

  // When each finding of the next run was first seen. The year's runs kept
  // no first sightings (as runs recorded before they were), so every
  // finding's chain walks back through every run that had it; the run after
  // it reads only the newest run.
  const auto walk_start = std::chrono::steady_clock::now();
  history::EarlierRunReader read;
  read.findings = [&file](int64_t id, const std::vector<std::string>& kinds,
                          const std::function<void(const history::RecordedFinding&)>& take) {
    file.each_finding(id, kinds, take);
  };
  read.tables = [&file](int64_t id) { return file.run_tables(id); };
  auto sighted = current;
  const auto walked = history::first_seen_times(sighted, file.scope_runs(sighted.key), read);
  const double walk_seconds = seconds_since(walk_start);
  for (size_t i = 0; i < walked.size(); ++i) sighted.findings[i].first_seen = walked[i];
  file.record(sighted);
  auto next = synthetic_run(tables, daily_runs + 1);
  const auto next_start = std::chrono::steady_clock::now();
  const auto kept = history::first_seen_times(next, file.scope_runs(next.key), read);
  std::printf(
      "history: first sightings of %zu findings: %.3f s through %d runs that kept none, "
      "%.4f s from a run that kept them\n",
      kept.size(), walk_seconds, daily_runs, seconds_since(next_start));

  // Each table's own series, as the HTML page charts them.
  const auto charts_start = std::chrono::steady_clock::now();
  size_t points = 0;
  for (const auto& table : current.tables) {
    const auto id = file.table_id(table.database, table.table);
    if (id) points += file.table_series(runs, *id, history::kSeriesLimit - 1).size();
  }
  std::printf(
      "history: every table's series (%zu points), table by table: %.3f s, peak memory "
      "%ld KB\n",
      points, seconds_since(charts_start), peak_kb());
  return 0;
}
