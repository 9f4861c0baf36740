#include "history/history_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "history/dates.h"
#include "history/history_path.h"
#include "history/packed_partitions.h"
#include "utils/regular_file.h"
#include "utils/text.h"
#include "utils/time_limit.h"

namespace history {

namespace {

constexpr std::string_view kSchemaV1 = R"sql(
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,
  started_at INTEGER NOT NULL,
  frontend_host TEXT NOT NULL,
  frontend_port INTEGER NOT NULL,
  databases TEXT NOT NULL,
  status TEXT NOT NULL,
  duration_seconds REAL NOT NULL);
CREATE INDEX runs_by_key ON runs(frontend_host, frontend_port, databases, started_at);
CREATE INDEX runs_by_time ON runs(started_at);
CREATE TABLE table_names(
  id INTEGER PRIMARY KEY,
  database TEXT NOT NULL,
  name TEXT NOT NULL,
  UNIQUE(database, name));
CREATE TABLE table_figures(
  run_id INTEGER NOT NULL,
  table_id INTEGER NOT NULL,
  data_size_bytes REAL NOT NULL,
  replica_count INTEGER NOT NULL,
  tablet_count INTEGER NOT NULL,
  mean_bytes REAL,
  spread_bytes REAL,
  cv REAL,
  max_to_mean REAL,
  PRIMARY KEY(run_id, table_id)) WITHOUT ROWID;
CREATE INDEX table_figures_by_table ON table_figures(table_id, run_id);
CREATE TABLE partitions(
  run_id INTEGER NOT NULL,
  table_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  replication_num INTEGER NOT NULL,
  data_size_bytes REAL NOT NULL,
  buckets INTEGER NOT NULL,
  PRIMARY KEY(run_id, table_id, position)) WITHOUT ROWID;
CREATE TABLE findings(
  run_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  kind TEXT NOT NULL,
  severity TEXT NOT NULL,
  database TEXT NOT NULL,
  table_name TEXT NOT NULL,
  partition TEXT,
  value REAL,
  threshold REAL,
  text TEXT NOT NULL,
  PRIMARY KEY(run_id, position)) WITHOUT ROWID;
)sql";

// A table's series reads the runs of one frontend newest first and stops at
// its limit; without this index every run of the frontend was joined and
// sorted for every table.
constexpr std::string_view kSchemaV2 = R"sql(
CREATE INDEX runs_by_frontend ON runs(frontend_host, frontend_port, started_at);
)sql";

// Comparisons that hold over time, and figures that may be missing.
// - runs: the cluster's name (NULL: unnamed, keyed by host and port), the
//   scope's table patterns (NULL: recorded before they were kept, read as
//   none) and the finding kinds the run judged with their settings (NULL:
//   recorded before they were kept, read as judged with the settings of the
//   run comparing with it).
// - findings: the backend a backend finding names, and when the finding was
//   first seen (NULL: recorded before that was kept).
// - sizes that were not finite numbers are kept as NULL: the two tables
//   holding them are rebuilt without the NOT NULL on the size.
// - partitions are read one table at a time for the forecast.
// - maintenance: when the file last passed an integrity check.
constexpr std::string_view kSchemaV3 = R"sql(
ALTER TABLE runs ADD COLUMN cluster_name TEXT;
ALTER TABLE runs ADD COLUMN scope TEXT;
ALTER TABLE runs ADD COLUMN judged TEXT;
CREATE INDEX runs_by_cluster ON runs(cluster_name, started_at);
ALTER TABLE findings ADD COLUMN backend TEXT;
ALTER TABLE findings ADD COLUMN first_seen INTEGER;
CREATE TABLE table_figures_v3(
  run_id INTEGER NOT NULL,
  table_id INTEGER NOT NULL,
  data_size_bytes REAL,
  replica_count INTEGER NOT NULL,
  tablet_count INTEGER NOT NULL,
  mean_bytes REAL,
  spread_bytes REAL,
  cv REAL,
  max_to_mean REAL,
  PRIMARY KEY(run_id, table_id)) WITHOUT ROWID;
INSERT INTO table_figures_v3 SELECT * FROM table_figures;
DROP TABLE table_figures;
ALTER TABLE table_figures_v3 RENAME TO table_figures;
CREATE INDEX table_figures_by_table ON table_figures(table_id, run_id);
CREATE TABLE partitions_v3(
  run_id INTEGER NOT NULL,
  table_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  replication_num INTEGER NOT NULL,
  data_size_bytes REAL,
  buckets INTEGER NOT NULL,
  PRIMARY KEY(run_id, table_id, position)) WITHOUT ROWID;
INSERT INTO partitions_v3 SELECT * FROM partitions;
DROP TABLE partitions;
ALTER TABLE partitions_v3 RENAME TO partitions;
CREATE INDEX partitions_by_table ON partitions(table_id, run_id);
CREATE TABLE maintenance(
  name TEXT PRIMARY KEY,
  at INTEGER NOT NULL) WITHOUT ROWID;
)sql";

// A run writes only the end of each table: the indexes of tables by table
// and run made every run rewrite every page of them (each table gains a row
// in each), which cost more than the run's own rows in a file of a few
// weeks. A table's rows across runs are read run by run through the primary
// keys instead, which the indexes did for each row anyway. And a run keeps
// a table's partitions packed in the table's row (packed_partitions.h), a
// row a table instead of a row a partition; the partitions of the runs
// recorded before stay where they are (the table's `partitions` is NULL).
constexpr std::string_view kSchemaV4 = R"sql(
DROP INDEX table_figures_by_table;
DROP INDEX partitions_by_table;
ALTER TABLE table_figures ADD COLUMN partitions BLOB;
)sql";

HistoryError refused(const std::string& path, std::string_view why) {
  return HistoryError(
      printable_line(fmt::format("History file {} {}; it was left as it is", path, why)));
}

// Creates the file with mode 0600 when it does not exist yet: it names the
// cluster's databases and tables. SQLite gives its journal files the same mode.
// The folder was found writable by the running user (and root) alone, so a
// file that appeared meanwhile is another run's of the same user.
void create_private_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == EEXIST) return;
  throw HistoryError(printable_line(
      fmt::format("History file {} cannot be created: {}", path, std::strerror(errno))));
}

// Every schema object as SQLite keeps it (type, name, table, statement), in
// one order, so that two files' lists compare whole.
std::vector<std::string> schema_objects(SqliteDb& db) {
  Statement rows(db,
                 "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema "
                 "ORDER BY type, name");
  std::vector<std::string> objects;
  while (rows.step()) {
    objects.push_back(fmt::format("{} {} (of {}): {}", rows.column_view(0), rows.column_view(1),
                                  rows.column_view(2), rows.column_view(3)));
  }
  return objects;
}

// The objects a file of `version` holds when this tool made it: those of a
// new database in memory brought to that version.
const std::vector<std::string>& objects_made_at(int64_t version) {
  static std::map<int64_t, std::vector<std::string>> made;
  const auto found = made.find(version);
  if (found != made.end()) return found->second;
  SqliteDb memory(":memory:");
  const auto& steps = schema_steps();
  migrate(memory, {steps.begin(), steps.begin() + version});
  return made.emplace(version, schema_objects(memory)).first->second;
}

// The first object of `found` that this tool did not make, or the first of
// `made` missing from it.
std::string first_difference(const std::vector<std::string>& found,
                             const std::vector<std::string>& made) {
  for (const std::string& object : found) {
    if (std::find(made.begin(), made.end(), object) == made.end()) return object;
  }
  for (const std::string& object : made) {
    if (std::find(found.begin(), found.end(), object) == found.end()) return "no " + object;
  }
  return "";
}

// Reads what the file is without writing to it, and refuses what this
// version cannot use: another program's file, a newer schema, and a file
// holding any schema object (a trigger, a view, a table, an index, or one of
// the tool's own defined otherwise) that this tool did not make, which could
// only run someone else's statements inside a run. Returns the schema
// version (0: a new, empty file).
int64_t inspect(SqliteDb& db) {
  // One read transaction, so that the figures come from the same state of
  // the file: another run may create the schema between two reads.
  db.execute("BEGIN", "reading it");
  int64_t application = 0, version = 0;
  std::vector<std::string> objects;
  try {
    application = db.single_int("PRAGMA application_id");
    version = db.single_int("PRAGMA user_version");
    objects = schema_objects(db);
  } catch (...) {
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  db.execute("COMMIT", "reading it");
  if (application != kApplicationId && (application != 0 || !objects.empty() || version != 0)) {
    throw refused(db.path(), "is a SQLite database of another program, not a run history");
  }
  if (version > kSchemaVersion) {
    throw refused(db.path(),
                  fmt::format("was written by a newer version of healthy_report (history "
                              "schema {}; this version reads up to {})",
                              version, kSchemaVersion));
  }
  if (version < 0) throw refused(db.path(), "is a SQLite database of another program");
  const std::string difference = first_difference(objects, objects_made_at(version));
  if (!difference.empty()) {
    throw refused(db.path(),
                  fmt::format("is a SQLite database of another program, not a run history "
                              "as healthy_report makes it (it holds {})",
                              difference));
  }
  return version;
}

// Whether the running user may make files in the folder holding `path`.
bool may_make_files_beside(const std::string& path) {
  return ::faccessat(AT_FDCWD, folder_of(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The path is checked before SQLite sees it (history_path.h); reading opens
// the file read-only, so that it works on a file the user may only read and
// can change nothing in it.
SqliteDb open_file(const std::string& path, HistoryFile::Access access) {
  if (access == HistoryFile::Access::read) {
    check_history_path(path, PathUse::read);
    // A read-only connection makes the -wal and -shm of a file in
    // write-ahead mode when they are absent, and cannot remove them. A file
    // without a -wal is held by no connection: it is first looked at as it
    // lies, so that a file this version refuses is refused with nothing
    // made beside it.
    struct stat wal {};
    if (::lstat((path + "-wal").c_str(), &wal) != 0 && errno == ENOENT) {
      SqliteDb as_it_lies(path, SqliteDb::Mode::read_as_it_lies);
      inspect(as_it_lies);
      // SQLite cannot read a file in write-ahead mode without its -wal and
      // -shm, which a user who may only read cannot make: with no -wal, all
      // that was committed is in the file.
      if (!may_make_files_beside(path)) return as_it_lies;
    }
    return SqliteDb(path, SqliteDb::Mode::read_only);
  }
  if (!check_history_path(path, PathUse::record)) create_private_file(path);
  return SqliteDb(path);
}

// Looking at every page costs about 2 s on a year of daily runs of 2,000
// tables (a 183 MB file), so a file is checked at most once a day: before the
// first write of a day, when the last check that passed is older than this.
constexpr int64_t kIntegrityCheckInterval = 86400;

// Whether the file is due for its integrity check: always before the schema
// kept the time of the last one, and when that time is a day old or lies in
// the future (a clock that was wrong).
bool integrity_check_due(SqliteDb& db, int64_t version, int64_t now) {
  if (version < 3) return true;
  Statement last(db, "SELECT at FROM maintenance WHERE name = 'quick_check'");
  if (!last.step()) return true;
  const int64_t at = last.column_int(0);
  return at > now || now - at >= kIntegrityCheckInterval;
}

// SQLite notices damage only on the pages a statement reads: a damaged index
// would take every later run's rows and spread the damage.
void check_integrity(SqliteDb& db) {
  Statement check(db, "PRAGMA quick_check(1)");
  const std::string verdict = check.step() ? check.column_text(0) : "no answer";
  if (verdict != "ok") throw refused(db.path(), fmt::format("is corrupt ({})", verdict));
}

void note_integrity_check(SqliteDb& db, int64_t now) {
  WriteTransaction transaction(db);
  Statement note(db, "INSERT OR REPLACE INTO maintenance(name, at) VALUES('quick_check', ?1)");
  note.bind(1, now).run();
  transaction.commit();
}

// Switching a new file to the write-ahead log needs the file to itself for a
// moment, and SQLite does not wait for that on its own: a second run that
// creates the same file at the same moment retries within the time-out.
void use_write_ahead_log(SqliteDb& db, int busy_timeout_ms) {
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
  while (sqlite3_exec(db.handle(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) ==
             SQLITE_BUSY &&
         std::chrono::steady_clock::now() < give_up && !time_limit::reached()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  time_limit::check();
  const std::string mode = db.single_text("PRAGMA journal_mode");
  if (ascii_lower(mode) != "wal") {
    throw refused(db.path(), "cannot be shared by concurrent runs (write-ahead log refused)");
  }
}

// Within the dates the history can write (see dates.h), whatever the file
// holds.
Seconds to_seconds(int64_t value) { return date_of(value); }
int64_t from_seconds(Seconds at) { return at.time_since_epoch().count(); }

RunSummary read_summary(const Statement& row) {
  RunSummary summary;
  summary.id = row.column_int(0);
  summary.started_at = to_seconds(row.column_int(1));
  summary.key.frontend_host = row.column_text(2);
  summary.key.frontend_port = static_cast<int>(row.column_int(3));
  summary.key.databases = decode_databases(row.column_text(4));
  summary.status = row.column_text(5);
  summary.duration_seconds = row.column_double(6);
  summary.key.cluster_name = row.column_optional_text(7);
  decode_scope(row.column_view(8), summary.key.include, summary.key.exclude);
  if (const auto judged = row.column_optional_text(9)) summary.judged = decode_judged(*judged);
  return summary;
}

constexpr int kSummaryColumnCount = 10;

// A file of an older schema is read as it is, before any migration: the
// columns it lacks read as NULL.
std::string summary_columns(int64_t schema_version) {
  return fmt::format(
      "id, started_at, frontend_host, frontend_port, databases, status, duration_seconds, {}",
      schema_version >= 3 ? "cluster_name, scope, judged" : "NULL, NULL, NULL");
}

// A table's packed partitions; none in a file read as it is from before
// they were packed.
std::string_view packed_column(int64_t schema_version) {
  return schema_version >= 4 ? "partitions" : "NULL";
}

std::string_view finding_extra_columns(int64_t schema_version) {
  return schema_version >= 3 ? "backend, first_seen" : "NULL, NULL";
}

// Inserts rows many at a time through one statement: running a statement
// costs more than a row it inserts. The statement holds kRows rows of
// parameters; the rows of the last batch that are not bound stay NULL and
// are left out. Texts are bound without a copy, so they must stay as they
// are until finish().
class BatchInsert {
 public:
  static constexpr int kRows = 32;

  // `insert`: "INSERT INTO name(columns)", with `columns` columns, the first
  // of which is never NULL.
  BatchInsert(SqliteDb& db, std::string_view insert, int columns)
      : columns_(columns), statement_(db, batch_sql(insert, columns)) {}

  // Starts a row; its values follow through bind, columns numbered from 1.
  BatchInsert& row() {
    if (rows_ == kRows) finish();
    first_parameter_ = rows_++ * columns_;
    return *this;
  }

  BatchInsert& bind(int column, int64_t value) {
    statement_.bind(first_parameter_ + column, value);
    return *this;
  }
  BatchInsert& bind(int column, double value) {
    statement_.bind(first_parameter_ + column, value);
    return *this;
  }
  BatchInsert& bind(int column, const std::optional<double>& value) {
    statement_.bind(first_parameter_ + column, value);
    return *this;
  }
  BatchInsert& bind(int column, std::string_view text) {
    statement_.bind_borrowed(first_parameter_ + column, text);
    return *this;
  }
  BatchInsert& bind(int column, const std::string& text) {
    return bind(column, std::string_view(text));
  }
  BatchInsert& bind(int column, const std::optional<Seconds>& at) {
    if (at) return bind(column, from_seconds(*at));
    statement_.bind_null(first_parameter_ + column);
    return *this;
  }
  BatchInsert& bind_blob(int column, std::string_view bytes) {
    statement_.bind_blob_borrowed(first_parameter_ + column, bytes);
    return *this;
  }
  BatchInsert& bind(int column, const std::optional<std::string_view>& text) {
    if (text) return bind(column, *text);
    statement_.bind_null(first_parameter_ + column);
    return *this;
  }

  // Inserts the rows bound so far.
  void finish() {
    if (rows_ == 0) return;
    statement_.run();
    rows_ = 0;
  }

 private:
  static std::string batch_sql(std::string_view insert, int columns) {
    std::string sql = fmt::format("{} SELECT * FROM (VALUES ", insert);
    for (int row = 0; row < kRows; ++row) {
      sql += row ? ",(" : "(";
      for (int column = 1; column <= columns; ++column)
        sql += fmt::format("{}?{}", column > 1 ? "," : "", row * columns + column);
      sql += ")";
    }
    sql += ") WHERE column1 IS NOT NULL";
    return sql;
  }

  int columns_;
  Statement statement_;
  int rows_ = 0;
  int first_parameter_ = 0;
};

}  // namespace

const std::vector<std::string_view>& schema_steps() {
  static const std::vector<std::string_view> steps = {kSchemaV1, kSchemaV2, kSchemaV3, kSchemaV4};
  return steps;
}

void migrate(SqliteDb& db, const std::vector<std::string_view>& steps) {
  WriteTransaction transaction(db);
  // Read again under the lock: another run may have migrated meanwhile.
  const int64_t version = db.single_int("PRAGMA user_version");
  const auto target = static_cast<int64_t>(steps.size());
  if (version >= target) return;
  for (auto step = static_cast<size_t>(version); step < steps.size(); ++step) {
    const std::string sql(steps[step]);
    db.execute(sql.c_str(), fmt::format("migrating its schema to version {}", step + 1));
  }
  db.execute(fmt::format("PRAGMA application_id = {}", kApplicationId).c_str());
  db.execute(fmt::format("PRAGMA user_version = {}", target).c_str());
  transaction.commit();
}

HistoryFile::HistoryFile(const std::string& path, Access access, int busy_timeout_ms)
    : db_(open_file(path, access)) {
  db_.set_busy_timeout(busy_timeout_ms);
  if (access == Access::read) {
    schema_version_ = inspect(db_);
    return;
  }
  if (db_.read_only()) throw refused(path, "cannot be written (read-only)");
  const int64_t version = inspect(db_);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A new file has nothing to check.
  const bool check = version > 0 && integrity_check_due(db_, version, now);
  if (check) check_integrity(db_);
  // Freed pages go back to the file system after pruning; this can only be
  // chosen before the first table exists.
  if (version == 0) db_.execute("PRAGMA auto_vacuum = INCREMENTAL");
  use_write_ahead_log(db_, busy_timeout_ms);
  // Safe with the write-ahead log: a crash loses at most the last run, never
  // the file.
  db_.execute("PRAGMA synchronous = NORMAL");
  if (version < kSchemaVersion) migrate(db_, schema_steps());
  if (check || version == 0) note_integrity_check(db_, now);
  schema_version_ = kSchemaVersion;
}

int64_t HistoryFile::record(const RunRecord& run) { return record(RecordSource(run)); }

int64_t HistoryFile::record(const RunSource& run) {
  const RunHeader& header = run.header();
  WriteTransaction transaction(db_);
  Statement insert_run(db_,
                       "INSERT INTO runs(started_at, frontend_host, frontend_port, databases, "
                       "status, duration_seconds, cluster_name, scope, judged) "
                       "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  insert_run.bind(1, from_seconds(header.started_at))
      .bind(2, header.key.frontend_host)
      .bind(3, static_cast<int64_t>(header.key.frontend_port))
      .bind(4, encode_databases(header.key.databases))
      .bind(5, header.status)
      .bind(6, header.duration_seconds)
      .bind_optional(7, header.key.cluster_name)
      .bind(8, encode_scope(header.key.include, header.key.exclude));
  if (header.judged) {
    insert_run.bind(9, encode_judged(*header.judged));
  } else {
    insert_run.bind_null(9);
  }
  insert_run.run();
  const int64_t run_id = sqlite3_last_insert_rowid(db_.handle());

  Statement find_name(db_, "SELECT id FROM table_names WHERE database = ?1 AND name = ?2");
  Statement add_name(db_, "INSERT INTO table_names(database, name) VALUES(?1, ?2)");
  BatchInsert add_figures(db_,
                          "INSERT OR REPLACE INTO table_figures(run_id, table_id, "
                          "data_size_bytes, replica_count, tablet_count, mean_bytes, "
                          "spread_bytes, cv, max_to_mean, partitions)",
                          10);
  // Bound without a copy: each lives until its batch is inserted.
  std::vector<std::string> packed(BatchInsert::kRows);
  size_t packed_at = 0;
  // The tables are looked up in name order, which walks the names' index
  // once, then written in the order of their ids, which walks the indexes
  // by table once: in a file of many runs, rows written in the run's own
  // order would each land on another page of those indexes.
  std::vector<uint32_t> by_name(run.table_count());
  std::iota(by_name.begin(), by_name.end(), uint32_t{0});
  std::stable_sort(by_name.begin(), by_name.end(), [&](uint32_t a, uint32_t b) {
    const TableRef x = run.table_name(a), y = run.table_name(b);
    return std::tie(x.database, x.table) < std::tie(y.database, y.table);
  });
  std::vector<std::pair<int64_t, uint32_t>> ids;
  ids.reserve(by_name.size());
  for (const uint32_t place : by_name) {
    const TableRef name = run.table_name(place);
    find_name.bind_borrowed(1, name.database).bind_borrowed(2, name.table);
    int64_t table_id = 0;
    if (find_name.step()) {
      table_id = find_name.column_int(0);
    } else {
      add_name.bind_borrowed(1, name.database).bind_borrowed(2, name.table).run();
      table_id = sqlite3_last_insert_rowid(db_.handle());
    }
    find_name.reset();
    ids.emplace_back(table_id, place);
  }
  std::vector<uint32_t>().swap(by_name);
  std::sort(ids.begin(), ids.end());
  for (const auto& [table_id, t] : ids) {
    const TableFiguresView table = run.table(t);
    BatchInsert& row = add_figures.row();
    std::string& partitions = packed[packed_at++ % packed.size()];
    pack_partitions(
        run.partition_count(t), [&](size_t p) { return run.partition(t, p); }, partitions);
    row.bind(1, run_id)
        .bind(2, table_id)
        .bind(3, table.data_size_bytes)
        .bind(4, table.replica_count)
        .bind(5, table.tablet_count)
        .bind(6, table.mean_bytes)
        .bind(7, table.spread_bytes)
        .bind(8, table.cv)
        .bind(9, table.max_to_mean)
        .bind_blob(10, partitions);
  }
  add_figures.finish();

  BatchInsert add_findings(db_,
                           "INSERT INTO findings(run_id, position, kind, severity, database, "
                           "table_name, partition, value, threshold, text, backend, first_seen)",
                           12);
  // The texts are made here and bound without a copy: each lives until
  // its batch is inserted.
  std::vector<std::string> texts(BatchInsert::kRows);
  for (size_t i = 0; i < run.finding_count(); ++i) {
    const FindingView finding = run.finding(i);
    BatchInsert& row = add_findings.row();
    std::string& text = texts[i % texts.size()];
    text = run.finding_text(i);
    row.bind(1, run_id)
        .bind(2, static_cast<int64_t>(i))
        .bind(3, finding.kind)
        .bind(4, finding.severity)
        .bind(5, finding.database)
        .bind(6, finding.table)
        .bind(7, finding.partition)
        .bind(8, finding.value)
        .bind(9, finding.threshold)
        .bind(10, std::string_view(text))
        .bind(11, finding.backend)
        .bind(12, run.first_seen(i));
  }
  add_findings.finish();
  transaction.commit();
  return run_id;
}

namespace {

// The runs of `key`'s scope, as a condition on `runs` with parameters ?1 to
// ?5: the same cluster, configured databases and table patterns. A named
// cluster takes the unnamed runs of its frontend as its own, so that naming
// a cluster keeps its history. A run recorded before the patterns were kept
// had none. A file of an older schema, read as it is, holds only unnamed
// runs without patterns.
std::string scope_condition(const RunKey& key, int64_t schema_version) {
  if (schema_version < 3) {
    return fmt::format("frontend_host = ?1 AND frontend_port = ?2 AND databases = ?3 AND ?4 = ''{}",
                       key.cluster_name ? " AND ?5 IS NOT NULL" : "");
  }
  const std::string_view cluster =
      key.cluster_name ? "(cluster_name = ?5 OR (cluster_name IS NULL AND frontend_host = ?1 AND "
                         "frontend_port = ?2))"
                       : "cluster_name IS NULL AND frontend_host = ?1 AND frontend_port = ?2";
  return fmt::format("{} AND databases = ?3 AND coalesce(scope, '') = ?4", cluster);
}

void bind_scope(Statement& query, const RunKey& key) {
  query.bind(1, key.frontend_host)
      .bind(2, static_cast<int64_t>(key.frontend_port))
      .bind(3, encode_databases(key.databases))
      .bind(4, encode_scope(key.include, key.exclude));
  if (key.cluster_name) query.bind(5, *key.cluster_name);
}

}  // namespace

std::optional<RunSummary> HistoryFile::previous_complete_run(const RunKey& key, Seconds not_after) {
  Statement query(
      db_, fmt::format("SELECT {} FROM runs WHERE {} AND status = 'complete' AND "
                       "started_at <= ?6 ORDER BY started_at DESC, id DESC LIMIT 1",
                       summary_columns(schema_version_), scope_condition(key, schema_version_)));
  bind_scope(query, key);
  query.bind(6, from_seconds(not_after));
  if (!query.step()) return std::nullopt;
  return read_summary(query);
}

std::vector<RunSummary> HistoryFile::scope_runs(const RunKey& key, Seconds not_after) {
  Statement query(
      db_, fmt::format("SELECT {} FROM runs WHERE {} AND started_at <= ?6 "
                       "ORDER BY started_at DESC, id DESC",
                       summary_columns(schema_version_), scope_condition(key, schema_version_)));
  bind_scope(query, key);
  query.bind(6, from_seconds(not_after));
  std::vector<RunSummary> runs;
  while (query.step()) runs.push_back(read_summary(query));
  return runs;
}

RunRecord HistoryFile::load_run(int64_t run_id) {
  RunRecord run;
  {
    Statement query(
        db_, fmt::format("SELECT {} FROM runs WHERE id = ?1", summary_columns(schema_version_)));
    query.bind(1, run_id);
    if (!query.step()) throw HistoryError(fmt::format("History holds no run {}", run_id));
    const RunSummary summary = read_summary(query);
    run.started_at = summary.started_at;
    run.key = summary.key;
    run.status = summary.status;
    run.duration_seconds = summary.duration_seconds;
    run.judged = summary.judged;
  }

  std::unordered_map<int64_t, size_t> index_of_table;
  // Sorted by name below, once the partitions found their tables.
  Statement tables(
      db_,
      fmt::format("SELECT f.table_id, n.database, n.name, f.data_size_bytes, "
                  "f.replica_count, f.tablet_count, f.mean_bytes, f.spread_bytes, f.cv, "
                  "f.max_to_mean, {} FROM table_figures f JOIN table_names n ON n.id = f.table_id "
                  "WHERE f.run_id = ?1",
                  packed_column(schema_version_)));
  tables.bind(1, run_id);
  while (tables.step()) {
    TableFigures table;
    table.database = tables.column_text(1);
    table.table = tables.column_text(2);
    table.data_size_bytes = tables.column_optional_double(3);
    table.replica_count = tables.column_int(4);
    table.tablet_count = tables.column_int(5);
    table.mean_bytes = tables.column_optional_double(6);
    table.spread_bytes = tables.column_optional_double(7);
    table.cv = tables.column_optional_double(8);
    table.max_to_mean = tables.column_optional_double(9);
    if (!tables.column_is_null(10)) {
      unpack(tables.column_blob(10), [&](const PartitionView& partition) {
        table.partitions.push_back({std::string(partition.name), partition.replication_num,
                                    partition.data_size_bytes, partition.buckets});
      });
    }
    index_of_table[tables.column_int(0)] = run.tables.size();
    run.tables.push_back(std::move(table));
  }

  Statement partitions(db_,
                       "SELECT table_id, name, replication_num, data_size_bytes, buckets "
                       "FROM partitions WHERE run_id = ?1 ORDER BY table_id, position");
  partitions.bind(1, run_id);
  while (partitions.step()) {
    const auto found = index_of_table.find(partitions.column_int(0));
    if (found == index_of_table.end()) continue;
    run.tables[found->second].partitions.push_back(
        {partitions.column_text(1), partitions.column_int(2), partitions.column_optional_double(3),
         partitions.column_int(4)});
  }
  // Names are unique within a run, so the order is whole.
  std::sort(run.tables.begin(), run.tables.end(), [](const TableFigures& a, const TableFigures& b) {
    return std::tie(a.database, a.table) < std::tie(b.database, b.table);
  });

  run.findings = load_findings(run_id);
  return run;
}

std::vector<Finding> HistoryFile::load_findings(int64_t run_id,
                                                const std::vector<std::string>& kinds) {
  std::vector<Finding> found;
  each_finding(run_id, kinds,
               [&](const RecordedFinding& recorded) { found.push_back(finding_of(recorded)); });
  return found;
}

void HistoryFile::each_finding(int64_t run_id, const std::vector<std::string>& kinds,
                               const std::function<void(const RecordedFinding&)>& take) {
  // The kinds are few (one of each at most): a condition on each is cheaper
  // than a table of them.
  std::string of_kinds;
  for (size_t i = 0; i < kinds.size(); ++i)
    of_kinds += fmt::format("{}kind = ?{}", i ? " OR " : " AND (", i + 2);
  if (!kinds.empty()) of_kinds += ")";
  Statement findings(db_, fmt::format("SELECT kind, severity, database, table_name, partition, "
                                      "value, threshold, text, {} FROM findings WHERE run_id = ?1"
                                      "{} ORDER BY position",
                                      finding_extra_columns(schema_version_), of_kinds));
  findings.bind(1, run_id);
  for (size_t i = 0; i < kinds.size(); ++i)
    findings.bind(static_cast<int>(i) + 2, std::string_view(kinds[i]));
  const auto optional_view = [&](int column) -> std::optional<std::string_view> {
    if (findings.column_is_null(column)) return std::nullopt;
    return findings.column_view(column);
  };
  while (findings.step()) {
    RecordedFinding finding;
    finding.where.kind = findings.column_view(0);
    finding.where.severity = findings.column_view(1);
    finding.where.database = findings.column_view(2);
    finding.where.table = findings.column_view(3);
    finding.where.partition = optional_view(4);
    finding.where.value = findings.column_optional_double(5);
    finding.where.threshold = findings.column_optional_double(6);
    finding.text = findings.column_view(7);
    finding.where.backend = optional_view(8);
    if (const auto first_seen = findings.column_optional_int(9))
      finding.first_seen = to_seconds(*first_seen);
    take(finding);
  }
}

// The names' index gives the order: the run's rows are found through their
// key, with no sorting.
void HistoryFile::each_table(int64_t run_id,
                             const std::function<void(const TableFiguresView&)>& take) {
  Statement tables(db_,
                   "SELECT n.database, n.name, f.data_size_bytes, f.replica_count, "
                   "f.tablet_count, f.mean_bytes, f.spread_bytes, f.cv, f.max_to_mean "
                   "FROM table_names n CROSS JOIN table_figures f "
                   "ON f.run_id = ?1 AND f.table_id = n.id ORDER BY n.database, n.name");
  tables.bind(1, run_id);
  while (tables.step()) {
    TableFiguresView table;
    table.database = tables.column_view(0);
    table.table = tables.column_view(1);
    table.data_size_bytes = tables.column_optional_double(2);
    table.replica_count = tables.column_int(3);
    table.tablet_count = tables.column_int(4);
    table.mean_bytes = tables.column_optional_double(5);
    table.spread_bytes = tables.column_optional_double(6);
    table.cv = tables.column_optional_double(7);
    table.max_to_mean = tables.column_optional_double(8);
    take(table);
  }
}

void HistoryFile::each_partition(
    int64_t run_id, const std::function<void(const TableRef&, const PartitionView&)>& take) {
  Statement tables(db_, fmt::format("SELECT n.database, n.name, f.table_id, {} "
                                    "FROM table_names n CROSS JOIN table_figures f "
                                    "ON f.run_id = ?1 AND f.table_id = n.id "
                                    "ORDER BY n.database, n.name",
                                    packed_column(schema_version_)));
  tables.bind(1, run_id);
  while (tables.step()) {
    const TableRef table{tables.column_view(0), tables.column_view(1)};
    partitions_of(run_id, tables.column_int(2), tables, 3,
                  [&](const PartitionView& partition) { take(table, partition); });
  }
}

FileRun::FileRun(HistoryFile& file, const RunSummary& run)
    : file_(file),
      id_(run.id),
      header_{run.started_at, run.key, run.status, run.duration_seconds, run.judged} {}

std::vector<TableName> HistoryFile::run_tables(int64_t run_id) {
  Statement tables(db_,
                   "SELECT n.database, n.name FROM table_figures f JOIN table_names n ON "
                   "n.id = f.table_id WHERE f.run_id = ?1");
  tables.bind(1, run_id);
  std::vector<TableName> names;
  while (tables.step()) names.push_back({tables.column_text(0), tables.column_text(1)});
  return names;
}

Statement& HistoryFile::cached(std::optional<Statement>& statement, std::string_view sql) {
  if (!statement) statement.emplace(db_, sql);
  return *statement;
}

namespace {

// Resets a cached statement however its use ends, so that it holds no read
// open on the file.
class Use {
 public:
  explicit Use(Statement& statement) : statement_(statement) {}
  ~Use() { statement_.reset(); }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Statement* operator->() { return &statement_; }
  Statement& operator*() { return statement_; }

 private:
  Statement& statement_;
};

// A recorded size enters a series only when it is a finite number.
std::optional<double> finite_size(const Statement& row, int column) {
  const std::optional<double> size = row.column_optional_double(column);
  if (!size || !std::isfinite(*size)) return std::nullopt;
  return size;
}

}  // namespace

void HistoryFile::unpack(std::string_view packed,
                         const std::function<void(const PartitionView&)>& take) {
  if (!unpack_partitions(packed, take)) throw refused(db_.path(), "holds a damaged partition list");
}

void HistoryFile::partitions_of(int64_t run_id, int64_t table_id, const Statement& row, int packed,
                                const std::function<void(const PartitionView&)>& take) {
  if (!row.column_is_null(packed)) {
    unpack(row.column_blob(packed), take);
    return;
  }
  // A run recorded before the partitions were packed.
  Use rows(cached(partition_rows_,
                  "SELECT name, replication_num, data_size_bytes, buckets FROM partitions "
                  "WHERE run_id = ?1 AND table_id = ?2 ORDER BY position"));
  rows->bind(1, run_id).bind(2, table_id);
  while (rows->step()) {
    take({rows->column_view(0), rows->column_int(1), rows->column_optional_double(2),
          rows->column_int(3)});
  }
}

// The one place that decides which recorded runs a series follows.
SeriesRuns HistoryFile::series_runs(const RunKey& key, std::optional<Seconds> now) {
  Use runs(cached(runs_of_frontend_,
                  "SELECT id, started_at FROM runs WHERE frontend_host = ?1 AND frontend_port = ?2 "
                  "AND started_at <= ?3 ORDER BY started_at DESC, id DESC"));
  // A day after the run, without passing the largest time.
  constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
  const int64_t latest =
      now && from_seconds(*now) < kLatest - 86400 ? from_seconds(*now) + 86400 : kLatest;
  runs->bind(1, key.frontend_host).bind(2, static_cast<int64_t>(key.frontend_port)).bind(3, latest);
  SeriesRuns selected;
  while (runs->step()) {
    const int64_t id = runs->column_int(0);
    selected.place_of_id.emplace(id, selected.newest_first.size());
    selected.newest_first.emplace_back(id, to_seconds(runs->column_int(1)));
  }
  return selected;
}

std::optional<int64_t> HistoryFile::table_id(std::string_view database, std::string_view table) {
  Use names(cached(table_id_, "SELECT id FROM table_names WHERE database = ?1 AND name = ?2"));
  names->bind_borrowed(1, database).bind_borrowed(2, table);
  if (!names->step()) return std::nullopt;
  return names->column_int(0);
}

std::vector<SeriesPoint> HistoryFile::table_series(const SeriesRuns& runs, int64_t table_id,
                                                   size_t limit) {
  Use figures(cached(table_figures_,
                     "SELECT data_size_bytes, cv FROM table_figures "
                     "WHERE run_id = ?1 AND table_id = ?2"));
  std::vector<SeriesPoint> series;
  // Newest first, until the limit; turned oldest first at the end.
  for (const auto& [run_id, started_at] : runs.newest_first) {
    if (series.size() >= limit) break;
    figures->bind(1, run_id).bind(2, table_id);
    if (figures->step()) {
      if (const std::optional<double> size = finite_size(*figures, 0))
        series.push_back({started_at, *size, figures->column_optional_double(1)});
    }
    figures->reset();
  }
  std::reverse(series.begin(), series.end());
  return series;
}

std::vector<SeriesPoint> HistoryFile::table_series(const RunKey& key, std::string_view database,
                                                   std::string_view table, size_t limit) {
  const std::optional<int64_t> id = table_id(database, table);
  if (!id) return {};
  return table_series(series_runs(key), *id, limit);
}

std::vector<PartitionFigures> HistoryFile::newest_partitions(const SeriesRuns& runs,
                                                             int64_t table_id) {
  std::vector<PartitionFigures> partitions;
  Use of_run(cached(partitions_of_run_,
                    fmt::format("SELECT {} FROM table_figures WHERE run_id = ?1 AND table_id = ?2",
                                packed_column(schema_version_))));
  // Most tables were recorded by the newest run.
  for (const auto& [run_id, started_at] : runs.newest_first) {
    of_run->bind(1, run_id).bind(2, table_id);
    if (of_run->step()) {
      partitions_of(run_id, table_id, *of_run, 0, [&](const PartitionView& partition) {
        std::optional<double> size = partition.data_size_bytes;
        if (size && !std::isfinite(*size)) size.reset();
        partitions.push_back(
            {std::string(partition.name), partition.replication_num, size, partition.buckets});
      });
    }
    of_run->reset();
    if (!partitions.empty()) break;
  }
  return partitions;
}

std::vector<std::vector<SeriesPoint>> HistoryFile::partition_series(
    const SeriesRuns& runs, int64_t table_id, const std::vector<std::string>& names, size_t limit) {
  std::vector<std::vector<SeriesPoint>> series(names.size());
  Use of_run(cached(partitions_of_run_,
                    fmt::format("SELECT {} FROM table_figures WHERE run_id = ?1 AND table_id = ?2",
                                packed_column(schema_version_))));
  size_t full = 0;
  // Newest first, until each series has its limit; turned oldest first at
  // the end.
  for (const auto& [run_id, started_at] : runs.newest_first) {
    if (full == names.size()) break;
    of_run->bind(1, run_id).bind(2, table_id);
    if (of_run->step()) {
      const Seconds at = started_at;
      partitions_of(run_id, table_id, *of_run, 0, [&](const PartitionView& partition) {
        const auto name = std::find(names.begin(), names.end(), partition.name);
        if (name == names.end()) return;
        std::vector<SeriesPoint>& points = series[static_cast<size_t>(name - names.begin())];
        if (points.size() >= limit) return;
        const std::optional<double> size = partition.data_size_bytes;
        if (!size || !std::isfinite(*size)) return;
        points.push_back({at, *size, std::nullopt});
        if (points.size() == limit) ++full;
      });
    }
    of_run->reset();
  }
  for (std::vector<SeriesPoint>& points : series) std::reverse(points.begin(), points.end());
  return series;
}

std::optional<FutureRuns> HistoryFile::runs_dated_after(Seconds at) {
  Statement query(db_, "SELECT count(*), max(started_at) FROM runs WHERE started_at > ?1");
  query.bind(1, from_seconds(at));
  if (!query.step() || query.column_int(0) == 0) return std::nullopt;
  return FutureRuns{query.column_int(0), to_seconds(query.column_int(1))};
}

std::vector<RunSummary> HistoryFile::runs() {
  Statement query(db_, fmt::format("SELECT {}, (SELECT count(*) FROM table_figures f WHERE "
                                   "f.run_id = runs.id), (SELECT count(*) FROM findings g "
                                   "WHERE g.run_id = runs.id) FROM runs ORDER BY started_at, id",
                                   summary_columns(schema_version_)));
  std::vector<RunSummary> summaries;
  while (query.step()) {
    RunSummary summary = read_summary(query);
    summary.table_count = query.column_int(kSummaryColumnCount);
    summary.finding_count = query.column_int(kSummaryColumnCount + 1);
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

bool HistoryFile::knows_table(std::string_view database, std::string_view table) {
  Statement query(db_, "SELECT 1 FROM table_names WHERE database = ?1 AND name = ?2");
  query.bind(1, database).bind(2, table);
  return query.step();
}

int64_t HistoryFile::prune(Seconds now, int64_t keep_days, int64_t keep_run_id) {
  const int64_t cutoff = from_seconds(now) - keep_days * 86400;
  const int64_t future = from_seconds(now) + kFutureRunSeconds;
  WriteTransaction transaction(db_);
  // A run dated in the future (a clock set wrong) is not older than the
  // retention by its date, but it is older than every run recorded after it
  // (ids grow in the order runs are recorded): it goes with the first of
  // them that retention deletes. A run whose own clock lags keeps the runs
  // it sees in its future, unless retention deletes a run recorded after them.
  constexpr std::string_view kOldRuns =
      "(SELECT id FROM runs WHERE (started_at < ?1 OR (started_at > ?3 AND id < "
      "(SELECT max(id) FROM runs WHERE started_at < ?1))) AND id <> ?2)";
  for (const char* table : {"table_figures", "partitions", "findings"}) {
    Statement remove(db_, fmt::format("DELETE FROM {} WHERE run_id IN {}", table, kOldRuns));
    remove.bind(1, cutoff).bind(2, keep_run_id).bind(3, future).run();
  }
  Statement remove_runs(db_, fmt::format("DELETE FROM runs WHERE id IN {}", kOldRuns));
  remove_runs.bind(1, cutoff).bind(2, keep_run_id).bind(3, future).run();
  const int64_t removed = sqlite3_changes64(db_.handle());
  if (removed > 0) {
    db_.execute(
        "DELETE FROM table_names WHERE NOT EXISTS "
        "(SELECT 1 FROM table_figures f WHERE f.table_id = table_names.id)");
  }
  transaction.commit();
  if (removed > 0) db_.execute("PRAGMA incremental_vacuum", "giving freed space back");
  return removed;
}

namespace {

// Names length-prefixed, so that no name can spell a separator.
std::string length_prefixed(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += fmt::format("{}:{}", name.size(), name);
  return text;
}

// Reads one length-prefixed name off the front of `text`; false at its end
// or at a malformed prefix.
bool take_prefixed(std::string_view& text, std::string& name) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  size_t length = 0;
  for (const char digit : text.substr(0, colon)) {
    if (digit < '0' || digit > '9' || length > text.size()) return false;
    length = length * 10 + static_cast<size_t>(digit - '0');
  }
  text.remove_prefix(colon + 1);
  if (length > text.size()) return false;
  name.assign(text.substr(0, length));
  text.remove_prefix(length);
  return true;
}

}  // namespace

std::string encode_scope(const std::vector<std::string>& include,
                         const std::vector<std::string>& exclude) {
  std::vector<std::string> in = include, out = exclude;
  std::sort(in.begin(), in.end());
  in.erase(std::unique(in.begin(), in.end()), in.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::vector<std::string> tagged;
  for (auto& pattern : in) tagged.push_back("+" + pattern);
  for (auto& pattern : out) tagged.push_back("-" + pattern);
  return length_prefixed(tagged);
}

void decode_scope(std::string_view text, std::vector<std::string>& include,
                  std::vector<std::string>& exclude) {
  include.clear();
  exclude.clear();
  std::string tagged;
  while (take_prefixed(text, tagged)) {
    if (tagged.empty()) continue;
    (tagged[0] == '-' ? exclude : include).push_back(tagged.substr(1));
  }
}

std::string encode_judged(const std::vector<JudgedKind>& judged) {
  std::vector<std::string> parts;
  for (const auto& kind : judged) {
    parts.push_back(kind.kind);
    parts.push_back(kind.settings);
  }
  return length_prefixed(parts);
}

std::vector<JudgedKind> decode_judged(std::string_view text) {
  std::vector<JudgedKind> judged;
  JudgedKind kind;
  while (take_prefixed(text, kind.kind) && take_prefixed(text, kind.settings))
    judged.push_back(kind);
  return judged;
}

std::string encode_databases(const std::vector<std::string>& databases) {
  std::vector<std::string> sorted = databases;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Length-prefixed, so that no name can spell a separator.
  std::string text;
  for (const auto& name : sorted) text += fmt::format("{}:{}", name.size(), name);
  return text;
}

std::vector<std::string> decode_databases(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    size_t length = 0;
    for (const char digit : text.substr(0, colon)) {
      if (digit < '0' || digit > '9') return names;
      length = length * 10 + static_cast<size_t>(digit - '0');
    }
    text.remove_prefix(colon + 1);
    if (length > text.size()) break;
    names.emplace_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return names;
}

}  // namespace history
