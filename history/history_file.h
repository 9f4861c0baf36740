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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "history/comparison.h"
#include "history/run_record.h"
#include "history/run_source.h"
#include "history/sqlite_db.h"

namespace history {

// The schema this version writes; PRAGMA user_version holds it.
constexpr int64_t kSchemaVersion = 4;
// Marks the file as this tool's (PRAGMA application_id).
constexpr int64_t kApplicationId = 0x48524859;  // "HRHY"
constexpr int kDefaultBusyTimeoutMs = 15000;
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

// The runs a series is read from (HistoryFile::series_runs).
struct SeriesRuns {
  // Id and start of each run, newest first.
  std::vector<std::pair<int64_t, Seconds>> newest_first;
  // Each run's place in newest_first, by id.
  std::unordered_map<int64_t, size_t> place_of_id;
};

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

  // Holds one state of the file for every read until the result goes: the
  // reads of a run then take the file's lock once. Must go before a write.
  std::unique_ptr<ReadTransaction> snapshot() { return std::make_unique<ReadTransaction>(db_); }

  // Records the run, its tables, partitions and findings in one transaction;
  // returns the run's id.
  int64_t record(const RunSource& run);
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

  // A recorded run row by row: its tables by database, then name (byte
  // order); its partitions table by table in that order, each table's in
  // listing order; its findings of the given kinds (every kind when empty)
  // in their recorded order. The views handed over last until `take`
  // returns.
  void each_table(int64_t run_id, const std::function<void(const TableFiguresView&)>& take);
  void each_partition(int64_t run_id,
                      const std::function<void(const TableRef&, const PartitionView&)>& take);
  void each_finding(int64_t run_id, const std::vector<std::string>& kinds,
                    const std::function<void(const RecordedFinding&)>& take);

  // The recorded runs whose figures make the series of a run of `key`,
  // newest first: the runs of the same frontend (host and port). With
  // `now`, a run dated more than a day after it is left out: such a date is
  // a clock error, and the run would stay the newest point for ever.
  SeriesRuns series_runs(const RunKey& key, std::optional<Seconds> now = std::nullopt);

  // The id under which the file keeps a table; absent for a table it never
  // recorded.
  std::optional<int64_t> table_id(std::string_view database, std::string_view table);

  // One table's figures over the newest `limit` of `runs` that recorded a
  // size for it, oldest first. A size that is not a finite number makes no
  // point.
  std::vector<SeriesPoint> table_series(const SeriesRuns& runs, int64_t table_id,
                                        size_t limit = kSeriesLimit);
  // The same for a table by name over the runs of `key`'s frontend, whatever
  // their dates.
  std::vector<SeriesPoint> table_series(const RunKey& key, std::string_view database,
                                        std::string_view table, size_t limit = kSeriesLimit);

  // The table's partitions as the newest of `runs` that recorded any holds
  // them, in their order; empty when none did.
  std::vector<PartitionFigures> newest_partitions(const SeriesRuns& runs, int64_t table_id);

  // For each of `names`, that partition's sizes over the newest `limit` of
  // `runs` that recorded a finite size for it, oldest first. Reads the
  // table's partitions alone.
  std::vector<std::vector<SeriesPoint>> partition_series(const SeriesRuns& runs, int64_t table_id,
                                                         const std::vector<std::string>& names,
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
  // A statement prepared once and reset after each use: a table's reads
  // repeat for every table of the run.
  Statement& cached(std::optional<Statement>& statement, std::string_view sql);
  // Hands over a table's partitions in a run: those packed in column
  // `packed` of `row`, its row of table_figures, or their own rows in a run
  // recorded before they were packed.
  void partitions_of(int64_t run_id, int64_t table_id, const Statement& row, int packed,
                     const std::function<void(const PartitionView&)>& take);
  // A damaged packed list refuses the file.
  void unpack(std::string_view packed, const std::function<void(const PartitionView&)>& take);

  SqliteDb db_;
  // The file's schema as read; a file opened for recording is migrated to
  // the current one.
  int64_t schema_version_ = kSchemaVersion;
  std::optional<Statement> runs_of_frontend_;
  std::optional<Statement> table_id_;
  std::optional<Statement> table_figures_;
  std::optional<Statement> partitions_of_run_;
  std::optional<Statement> partition_rows_;
};

// A recorded run of a file, read as an earlier run row by row.
class FileRun final : public EarlierRun {
 public:
  FileRun(HistoryFile& file, const RunSummary& run);
  const RunHeader& header() const override { return header_; }
  void each_table(const std::function<void(const TableFiguresView&)>& take) override {
    file_.each_table(id_, take);
  }
  void each_partition(
      const std::function<void(const TableRef&, const PartitionView&)>& take) override {
    file_.each_partition(id_, take);
  }
  void each_finding(const std::function<void(const RecordedFinding&)>& take) override {
    file_.each_finding(id_, {}, take);
  }

 private:
  HistoryFile& file_;
  int64_t id_;
  RunHeader header_;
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
