#pragma once
// The run history: one SQLite file that keeps every recorded run's figures and
// findings, read back one run or one table at a time.
//
// Opening never replaces, truncates or rewrites a file it cannot use: a path
// other users could reach (history_path.h), a file that is not SQLite, is
// corrupt, belongs to another program (holds any schema object this tool did
// not make), was written by a newer version, or cannot be written is refused
// with a HistoryError and left as it was. Several runs may share one file: each write waits for the
// lock up to the busy time-out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/run_record.h"
#include "history/sqlite_db.h"

namespace history {

// The schema this version writes; PRAGMA user_version holds it.
constexpr int64_t kSchemaVersion = 3;
// Marks the file as this tool's (PRAGMA application_id).
constexpr int64_t kApplicationId = 0x48524859;  // "HRHY"
constexpr int kDefaultBusyTimeoutMs = 15000;
// At most this many runs of one table are read back for charts and forecasts.
constexpr size_t kSeriesLimit = 90;
// A recorded run dated more than this after a run's start is in its future:
// one of the two clocks was wrong.
constexpr int64_t kFutureRunSeconds = 86400;

// The runs of a file dated after a given time: how many, and the latest date.
struct FutureRuns {
  int64_t count = 0;
  Seconds latest{};
};

// The statements that bring the schema from version i to version i + 1, in
// order: a file at version v runs steps v.. in one transaction.
const std::vector<std::string_view>& schema_steps();

// Brings the file to the schema `steps` describe, in one transaction, when it
// is older; refuses a newer one. Exposed so that tests can migrate with steps
// of their own.
void migrate(SqliteDb& db, const std::vector<std::string_view>& steps);

class HistoryFile {
 public:
  enum class Access {
    // Creates the file (mode 0600) when it does not exist and migrates an
    // older schema.
    record,
    // Reads an existing file as it is; a missing file is an error.
    read,
  };

  HistoryFile(const std::string& path, Access access, int busy_timeout_ms = kDefaultBusyTimeoutMs);

  // Records the run, its tables, partitions and findings in one transaction;
  // returns the run's id.
  int64_t record(const RunRecord& run);

  // The newest recorded run of the key's scope with status `complete`,
  // started no later than `not_after`. The scope is the same cluster (a
  // named run takes the unnamed runs of its frontend's host and port as its
  // own), the same configured databases and the same table patterns.
  std::optional<RunSummary> previous_complete_run(const RunKey& key,
                                                  Seconds not_after = Seconds::max());

  // Every recorded run of the key's scope started no later than `not_after`,
  // whatever its status, newest first.
  std::vector<RunSummary> scope_runs(const RunKey& key, Seconds not_after = Seconds::max());

  // One recorded run whole (its tables sorted by database and name).
  RunRecord load_run(int64_t run_id);

  // A recorded run's findings of the given kinds (every kind when empty),
  // in their recorded order.
  std::vector<Finding> load_findings(int64_t run_id, const std::vector<std::string>& kinds = {});

  // The tables a recorded run holds figures of, in no particular order.
  std::vector<TableName> run_tables(int64_t run_id);

  // One table's figures over the newest `limit` runs of the same frontend,
  // oldest first.
  std::vector<SeriesPoint> table_series(const RunKey& key, std::string_view database,
                                        std::string_view table, size_t limit = kSeriesLimit);

  // What table_series gives for each of `tables`, in their order, read in one
  // pass over the newest `limit` runs of the frontend instead of one query
  // per table. Only a table missing from some of those runs while older runs
  // exist is read on its own.
  std::vector<std::vector<SeriesPoint>> tables_series(const RunKey& key,
                                                      const std::vector<TableRef>& tables,
                                                      size_t limit = kSeriesLimit);

  // Every recorded run, oldest first.
  std::vector<RunSummary> runs();

  // Whether any recorded run measured the table.
  bool knows_table(std::string_view database, std::string_view table);

  // The recorded runs of any cluster dated after `at`; absent when none is.
  std::optional<FutureRuns> runs_dated_after(Seconds at);

  // Deletes the runs started before `now` less `keep_days` days, except
  // `keep_run_id`, then gives the freed pages back to the file system. A run
  // dated more than kFutureRunSeconds after `now` is deleted with the
  // runs recorded after it, once retention deletes one of them.
  // Returns how many runs were deleted.
  int64_t prune(Seconds now, int64_t keep_days, int64_t keep_run_id);

 private:
  // For each of `tables`, its id in the file; absent for a table the file
  // never recorded.
  std::vector<std::optional<int64_t>> table_ids(const std::vector<TableRef>& tables);

  SqliteDb db_;
  // The file's schema as read; a file opened for recording is migrated to
  // the current one.
  int64_t schema_version_ = kSchemaVersion;
  std::optional<Statement> series_;
};

// The --include and --exclude patterns as one comparable text: each list
// sorted, each pattern once (neither order nor repeats change what matches).
std::string encode_scope(const std::vector<std::string>& include,
                         const std::vector<std::string>& exclude);
void decode_scope(std::string_view text, std::vector<std::string>& include,
                  std::vector<std::string>& exclude);
// The judged kinds with their settings as one text, in the order given.
std::string encode_judged(const std::vector<JudgedKind>& judged);
std::vector<JudgedKind> decode_judged(std::string_view text);

// The configured databases as one comparable text: sorted, each once.
std::string encode_databases(const std::vector<std::string>& databases);
std::vector<std::string> decode_databases(std::string_view text);

}  // namespace history
