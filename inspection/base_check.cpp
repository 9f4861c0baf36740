#include "inspection/base_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "inspection/stats.h"
#include "inspection/table_pool.h"
#include "utils/errors.h"
#include "utils/sizes.h"
#include "utils/terminal.h"
#include "utils/text.h"
#include "utils/whole_number.h"

namespace {

// ---------------------------------------------------------------------------
// Catalog helpers

// "prefix:name" lists the database `name`; "a:b:c" lists `b`.
std::string database_key(std::string_view listed_name) {
  const size_t colon = listed_name.find(':');
  if (colon == std::string_view::npos) return std::string(listed_name);
  const std::string_view rest = listed_name.substr(colon + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

// The body of a single-quoted SQL string literal holding `text`. Database ids
// come from the frontend's answer; digits pass through unchanged.
std::string sql_literal_body(std::string_view text) {
  std::string body;
  body.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '\'') body += '\\';
    body += c;
  }
  return body;
}

std::optional<std::string> owned(Value value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

// ---------------------------------------------------------------------------
// Catalog listings

// Appends the OLAP tables of one database; the database enters the map with
// its first OLAP table.
void add_olap_tables(const QueryResult& result, const std::string& sql, const std::string& name,
                     TableMap& tables) {
  for (const NamedRow& row : DbHanlder::format(result.fields, result.data)) {
    const std::optional<Value> type = row.find("Type");
    if (!type)
      throw CatalogError(
          fmt::format("the table listing of database '{}' ({}) has no Type column", name, sql));
    if (*type != "OLAP") continue;
    const std::optional<Value> table = row.find("TableName");
    if (!table) {
      throw CatalogError(fmt::format(
          "the table listing of database '{}' ({}) has no TableName column", name, sql));
    }
    tables[name].push_back(owned(*table));
  }
}

// The per-table statements are echoed when debug is on; catalog ones never.
void echo(std::ostream& out, bool debug, std::string_view operation, const std::string& sql) {
  if (debug) out << "DEBUG " << operation << " sql is " << printable_line(sql) << ".\n";
}

// What every table of a pass is measured with.
struct MeasureRequest {
  std::optional<int64_t> replica;
  std::optional<int64_t> bucket;
  bool debug = false;
};

// A further connection for the table pool: a BaseCheck of its own, opened
// silently. One that cannot log in prints nothing either: the pass goes on
// without it, and its output must stay the one-connection output.
class PoolConnection : public TableMeasurer {
 public:
  PoolConnection(const ConnectionSettings& settings, MeasureRequest request)
      : check_(settings, discard_, /*announce=*/false), request_(request) {}

  std::optional<TableHealthRecord> measure(const TableRef& table, std::ostream& out) override {
    check_.set_output(out);
    return check_.measure_table(*table.db_name, *table.table, request_.replica, request_.bucket,
                                request_.debug);
  }
  bool connection_lost() const override { return check_.connection_lost(); }
  std::vector<Problem> take_problems() override { return check_.take_problems(); }
  void interrupt() override { check_.interrupt(); }

 private:
  std::ostream discard_{nullptr};  // no buffer: whatever is written is dropped
  BaseCheck check_;
  MeasureRequest request_;
};

}  // namespace

std::string qualified_name(std::string_view db, std::string_view table) {
  const auto quoted = [](std::string_view name) {
    std::string text = "`";
    for (char c : name) {
      if (c == '`') text += '`';
      text += c;
    }
    text += '`';
    return text;
  };
  return quoted(db) + "." + quoted(table);
}

// ---------------------------------------------------------------------------
// Construction and catalog discovery

BaseCheck::BaseCheck(const ConnectionSettings& settings, std::ostream& out, bool announce)
    : db(settings, out), out_(&out) {
  db.open(announce);
}

BaseCheck::BaseCheck(std::string host, int port, std::string user, std::string passwd,
                     std::string default_db, std::ostream& out, bool announce)
    : BaseCheck(ConnectionSettings{std::move(host), port, std::move(user), std::move(passwd),
                                   std::move(default_db), TlsSettings{}, kDefaultTimeoutSeconds},
                out, announce) {}

void BaseCheck::set_output(std::ostream& out) {
  out_ = &out;
  db.set_output(out);
}

DatabaseMap BaseCheck::get_all_dbs() {
  const QueryResult result = query("SHOW PROC '/dbs';", Subject{"", "", /*catalog=*/true});
  DatabaseMap databases;
  size_t row_number = 0;
  for (Row row : result.data) {
    ++row_number;
    if (row.size() < 2 || !row[1]) {
      throw CatalogError(fmt::format(
          "the database listing (SHOW PROC '/dbs';) has no database name in row {}", row_number));
    }
    databases.assign(database_key(*row[1]), owned(row[0]));
  }
  return databases;
}

TableMap BaseCheck::get_db_tables(const std::vector<std::string>& databases) {
  const DatabaseMap all = get_all_dbs();
  std::vector<std::string> candidates = databases;
  if (candidates.empty()) {
    for (const auto& entry : all) candidates.push_back(entry.first);
  }

  TableMap tables;
  for (const std::string& name : candidates) {
    if (std::find(table_black_list.begin(), table_black_list.end(), name) != table_black_list.end())
      continue;
    const std::optional<std::string>* id = all.find(name);
    if (!id) {
      // Only a configured name can be missing, and it comes from the
      // operator's own file: it is printed as written, tabs and line breaks
      // included.
      const std::string line =
          fmt::format("The database {} not found,please check config.ini.", name);
      *out_ << red(line) << '\n';
      problems_.push_back(Problem{Problem::Kind::database_not_found, name, "", line});
      continue;
    }
    if (!*id)
      throw CatalogError(fmt::format("the database listing gives database '{}' no id", name));
    const std::string sql = "SHOW PROC '/dbs/" + sql_literal_body(**id) + "'";
    add_olap_tables(query(sql, Subject{name, "", /*catalog=*/true}), sql, name, tables);
  }
  return tables;
}

// ---------------------------------------------------------------------------
// Measurements

double BaseCheck::convert(std::string_view size_text) { return size_in_bytes(size_text); }

QueryResult BaseCheck::query(const std::string& sql, Subject subject) {
  QueryResult result = db.query(sql);
  note(result.status, subject);
  return result;
}

template <class Reader>
void BaseCheck::read(const std::string& sql, Reader& reader, Subject subject) {
  note(read_listing(db, sql, reader), subject);
}

void BaseCheck::note(const StatementStatus& status, Subject subject) {
  if (status.connection_lost) connection_lost_ = true;
  if (!status.failed) return;
  Problem problem{Problem::Kind::statement_failed, std::string(subject.database),
                  std::string(subject.table), status.description};
  problem.connection_lost = status.connection_lost;
  problem.catalog_statement = subject.catalog;
  problems_.push_back(std::move(problem));
}

PartitionSummary BaseCheck::get_table_info(const std::string& db_name, const std::string& table,
                                           std::optional<int64_t> replica,
                                           std::optional<int64_t> /*bucket*/, bool debug) {
  const std::string sql = "show partitions from " + qualified_name(db_name, table) + ";";
  echo(*out_, debug, "get_table_info", sql);
  PartitionReader reader(replica);
  read(sql, reader, Subject{db_name, table});
  try {
    return reader.finish();
  } catch (const std::invalid_argument&) {
    *out_ << red(fmt::format("Failed to get partitions of db.table {}.{}, sql is: {}.",
                             printable_line(db_name), printable_line(table), printable_line(sql)))
          << '\n';
    throw RunAborted();
  }
}

std::vector<std::optional<std::string>> BaseCheck::get_table_schema(const std::string& db_name,
                                                                    const std::string& table,
                                                                    bool debug) {
  const std::string sql = "show create table " + qualified_name(db_name, table) + ";";
  echo(*out_, debug, "get_table_schema", sql);
  DefinitionReader reader(db_name, table);
  read(sql, reader, Subject{db_name, table});
  return std::move(reader).finish();
}

TabletFiguresBuilder BaseCheck::read_tablets(const std::string& db_name, const std::string& table,
                                             bool debug) {
  const std::string sql = "show tablet from " + qualified_name(db_name, table) + ";";
  echo(*out_, debug, "get_tablet_info", sql);
  TabletReader reader(db_name, table);
  read(sql, reader, Subject{db_name, table});
  return std::move(reader).finish();
}

std::vector<double> BaseCheck::get_tablet_info(const std::string& db_name, const std::string& table,
                                               bool debug) {
  const TabletFiguresBuilder tablets = read_tablets(db_name, table, debug);
  return std::vector<double>(tablets.sizes().begin(), tablets.sizes().end());
}

std::optional<TableHealthRecord> BaseCheck::measure_table(const std::string& db_name,
                                                          const std::optional<std::string>& table,
                                                          std::optional<int64_t> replica,
                                                          std::optional<int64_t> bucket,
                                                          bool debug) {
  if (!table || table->empty()) return std::nullopt;
  PartitionSummary summary = get_table_info(db_name, *table, replica, bucket, debug);
  if (summary.replica_counts == 0) return std::nullopt;

  const auto schema = get_table_schema(db_name, *table, debug);
  if (schema.empty() || !schema.back()) {
    throw TableMeasureError(
        fmt::format("the definition listing of {}.{} has no definition text", db_name, *table));
  }
  const bool is_schema = declares_replication(*schema.back(), replica);
  TabletFiguresBuilder tablets = read_tablets(db_name, *table, debug);

  TableHealthRecord record;
  record.db_name = db_name;
  record.tb_name = *table;
  record.data_size_bytes = summary.data_size;
  record.data_size = stats::round2(summary.data_size / kMegabytes.bytes);
  record.replica_counts = summary.replica_counts;
  // The framed table's mean and spread are the figures' own, rounded: the
  // spread is exactly 0 for a table with one replica.
  record.figures = std::move(tablets).finish(summary.replica_counts);
  record.mean = stats::round2(record.figures.mean_bytes / kMegabytes.bytes);
  record.sqrt = stats::round2(record.figures.stddev_bytes / kMegabytes.bytes);
  record.replica_partitions = std::move(summary.replica_partition);
  record.is_schema = is_schema;
  return record;
}

// ---------------------------------------------------------------------------
// The passes

std::vector<TableHealthRecord> BaseCheck::table_healthy(std::optional<int64_t> replica,
                                                        std::optional<int64_t> bucket,
                                                        const std::vector<std::string>& databases,
                                                        bool debug) {
  return measure_tables(get_db_tables(databases), /*progress_lines=*/true, TableFailures::tolerate,
                        replica, bucket, debug);
}

std::vector<TableHealthRecord> BaseCheck::replica_healthy(std::optional<int64_t> replica,
                                                          std::optional<int64_t> bucket,
                                                          bool debug) {
  return measure_tables(get_db_tables({}), /*progress_lines=*/false, TableFailures::end_run,
                        replica, bucket, debug);
}

std::vector<TableHealthRecord> BaseCheck::measure_tables(
    const TableMap& tables, bool progress_lines, TableFailures failures,
    std::optional<int64_t> replica, std::optional<int64_t> bucket, bool debug) {
  std::vector<TableRef> order;
  std::vector<bool> first_of_database;
  // The tables the filter lets through, which alone get statements; a null
  // name goes through and is skipped as always.
  std::vector<TableRef> measured;
  std::vector<std::optional<size_t>> measured_index;
  for (const auto& [db_name, table_names] : tables) {
    for (const auto& table : table_names) {
      first_of_database.push_back(&table == &table_names.front());
      order.push_back(TableRef{&db_name, &table});
      if (!table || filter_.measures(db_name, *table)) {
        measured_index.push_back(measured.size());
        measured.push_back(order.back());
      } else {
        measured_index.push_back(std::nullopt);
      }
    }
  }

  std::unique_ptr<TablePool> pool;
  if (jobs_ > 1 && measured.size() > 1) {
    const int workers =
        static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs_), measured.size()));
    const MeasureRequest request{replica, bucket, debug};
    const ConnectionSettings settings = db.settings();
    pool = std::make_unique<TablePool>(
        [&] { return std::make_unique<PoolConnection>(settings, request); }, workers, measured);
    if (pool->refused() > 0) warn_refused_connections(*pool, workers);
    if (pool->size() == 0) pool.reset();
  }
  try {
    return measure_in_order(order, first_of_database, measured_index, tables.size(), pool.get(),
                            progress_lines, failures, replica, bucket, debug);
  } catch (...) {
    // A run that ends does not wait for the statements other connections
    // still have in flight: a one-connection run would never have sent them.
    if (pool) pool->abort();
    throw;
  }
}

void BaseCheck::warn_refused_connections(const TablePool& pool, int asked) {
  const std::string goes_on_with = pool.size() == 0 ? std::string("its own connection alone")
                                                    : std::to_string(pool.size()) + " of them";
  // Standard output first, so the lines keep their order on a shared terminal.
  out_->flush();
  *warnings_ << fmt::format(
      "healthy_report: {} of {} further connections could not log in ({}); the pass goes on "
      "with {}\n",
      pool.refused(), asked, pool.first_refusal(), goes_on_with);
  warnings_->flush();
}

std::vector<TableHealthRecord> BaseCheck::measure_in_order(
    const std::vector<TableRef>& order, const std::vector<bool>& first_of_database,
    const std::vector<std::optional<size_t>>& measured_index, size_t total, TablePool* pool,
    bool progress_lines, TableFailures failures, std::optional<int64_t> replica,
    std::optional<int64_t> bucket, bool debug) {
  // A pool worker whose connection was lost: from then on the tables are
  // measured one by one on it, where every statement fails exactly as on a
  // single connection that was lost.
  TableMeasurer* taken_over = nullptr;
  bool from_pool = pool != nullptr;
  const auto adopt = [this](std::vector<Problem> problems) {
    problems_.insert(problems_.end(), std::make_move_iterator(problems.begin()),
                     std::make_move_iterator(problems.end()));
  };

  size_t counter = 0;
  std::vector<TableHealthRecord> records;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& db_name = *order[i].db_name;
    const std::optional<std::string>& table = *order[i].table;
    if (first_of_database[i] && ++counter != total && progress_lines) {
      *out_ << "In progress............" << counter << '/' << total << '\n';
    }
    if (!measured_index[i]) continue;
    try {
      std::optional<TableHealthRecord> record;
      if (from_pool) {
        TableOutcome outcome = pool->take(*measured_index[i]);
        *out_ << outcome.output;
        adopt(std::move(outcome.problems));
        if (outcome.connection_lost) {
          // The pool keeps its workers alive until the pass ends.
          pool->stop();
          from_pool = false;
          taken_over = outcome.worker;
        }
        if (outcome.failure) std::rethrow_exception(outcome.failure);
        record = std::move(outcome.record);
      } else if (taken_over) {
        std::exception_ptr failure;
        try {
          record = taken_over->measure(order[i], *out_);
        } catch (...) {
          failure = std::current_exception();
        }
        adopt(taken_over->take_problems());
        if (failure) std::rethrow_exception(failure);
      } else {
        record = measure_table(db_name, table, replica, bucket, debug);
      }
      if (record) records.push_back(std::move(*record));
    } catch (const TableMeasureError& error) {
      if (failures == TableFailures::end_run) {
        throw RunError(fmt::format("cannot measure table {}.{}: {}", db_name, table.value_or(""),
                                   error.what()));
      }
      const std::string line =
          fmt::format("Failed to get info of db.table {}.{}.", db_name, table.value_or(""));
      *out_ << red(printable_line(line)) << '\n';
      problems_.push_back(
          Problem{Problem::Kind::table_unreadable, db_name, table.value_or(""), line});
    }
  }
  return records;
}
