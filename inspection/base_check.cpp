#include "inspection/base_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "inspection/definition.h"
#include "inspection/stats.h"
#include "inspection/table_pool.h"
#include "utils/errors.h"
#include "utils/terminal.h"
#include "utils/text.h"
#include "utils/whole_number.h"

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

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
// Partition listing helpers. Every unreadable value throws
// std::invalid_argument; get_table_info turns that into the run-ending line.

// Positions of the named column, last first: like `format`, the later of two
// same-named columns wins, as far as a row reaches it.
std::vector<size_t> column_positions(const std::vector<Field>& fields, std::string_view name) {
  std::vector<size_t> positions;
  for (size_t i = fields.size(); i-- > 0;) {
    if (fields[i].name == name) positions.push_back(i);
  }
  return positions;
}

std::optional<Value> value_at(const std::vector<size_t>& positions, const Row& row) {
  for (size_t position : positions) {
    if (position < row.size()) return row[position];
  }
  return std::nullopt;
}

struct PartitionColumns {
  std::vector<size_t> replication_num, buckets, name, data_size;
};

Value required_column(const Row& row, const std::vector<size_t>& positions, std::string_view column) {
  const std::optional<Value> value = value_at(positions, row);
  if (!value) throw std::invalid_argument(fmt::format("no column {}", column));
  return *value;
}

int64_t whole_number_column(const Row& row, const std::vector<size_t>& positions, std::string_view column) {
  const Value value = required_column(row, positions, column);
  if (!value) throw std::invalid_argument(fmt::format("{} is null", column));
  const auto number = parse_whole_number(*value);
  if (!number)
    throw std::invalid_argument(fmt::format("{} is not a whole number: '{}'", column, *value));
  return *number;
}

int64_t checked_replicas(int64_t sum, int64_t replication_num, int64_t buckets) {
  int64_t product = 0;
  if (__builtin_mul_overflow(replication_num, buckets, &product) ||
      __builtin_add_overflow(sum, product, &sum)) {
    throw std::invalid_argument("the replica count does not fit a 64-bit whole number");
  }
  return sum;
}

void add_partition(const Row& row, const PartitionColumns& c, std::optional<int64_t> replica, PartitionSummary& summary) {
  const int64_t replication_num = whole_number_column(row, c.replication_num, "ReplicationNum");
  const int64_t buckets = whole_number_column(row, c.buckets, "Buckets");
  if (replica && replication_num == *replica) {
    const Value name = required_column(row, c.name, "PartitionName");
    if (!name) throw std::invalid_argument("PartitionName is null");
    summary.replica_partition.emplace_back(*name);
  }
  const Value data_size = required_column(row, c.data_size, "DataSize");
  if (data_size && !data_size->empty()) summary.data_size += BaseCheck::convert(*data_size);
  summary.replica_counts = checked_replicas(summary.replica_counts, replication_num, buckets);
}

PartitionSummary summarize_partitions(const QueryResult& result, std::optional<int64_t> replica) {
  PartitionSummary summary;
  const PartitionColumns columns{column_positions(result.fields, "ReplicationNum"),
                                 column_positions(result.fields, "Buckets"),
                                 column_positions(result.fields, "PartitionName"),
                                 column_positions(result.fields, "DataSize")};
  for (Row row : result.data) add_partition(row, columns, replica, summary);
  return summary;
}

// ---------------------------------------------------------------------------
// Tablet listing helpers

// Appends the OLAP tables of one database; the database enters the map with
// its first OLAP table.
void add_olap_tables(DbHanlder& db, const std::string& name, const std::string& id,
                     TableMap& tables) {
  const std::string sql = "SHOW PROC '/dbs/" + sql_literal_body(id) + "'";
  const QueryResult result = db.query(sql);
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
  if (debug) out << "DEBUG " << operation << " sql is " << sql << ".\n";
}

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

BaseCheck::BaseCheck(std::string host, int port, std::string user, std::string passwd,
                     std::string default_db, std::ostream& out, bool announce)
    : db(std::move(user), std::move(passwd), std::move(default_db), std::move(host), port, out),
      out_(&out) {
  db.open(announce);
}

void BaseCheck::set_output(std::ostream& out) {
  out_ = &out;
  db.set_output(out);
}

DatabaseMap BaseCheck::get_all_dbs() {
  const QueryResult result = db.query("SHOW PROC '/dbs';");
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
      *out_ << red(fmt::format("The database {} not found,please check config.ini.", name)) << '\n';
      continue;
    }
    if (!*id)
      throw CatalogError(fmt::format("the database listing gives database '{}' no id", name));
    add_olap_tables(db, name, **id, tables);
  }
  return tables;
}

// ---------------------------------------------------------------------------
// Measurements

double BaseCheck::convert(std::string_view size_text) {
  struct Unit {
    std::string_view suffix;
    double factor;
  };
  static constexpr Unit kUnits[] = {{"PB", 1125899906842624.0},
                                    {"TB", 1099511627776.0},
                                    {"GB", 1073741824.0},
                                    {"MB", 1048576.0},
                                    {"KB", 1024.0}};

  const auto number_before = [&](size_t end) {
    const auto number = parse_decimal(trim_blanks(size_text.substr(0, end)));
    if (!number) throw std::invalid_argument(fmt::format("not a size: '{}'", size_text));
    return *number;
  };
  size_t first[5] = {std::string_view::npos, std::string_view::npos, std::string_view::npos,
                     std::string_view::npos, std::string_view::npos};
  for (size_t i = 1; i < size_text.size(); ++i) {
    if (size_text[i] != 'B') continue;
    int unit = -1;
    switch (size_text[i - 1]) {
      case 'P': unit = 0; break;
      case 'T': unit = 1; break;
      case 'G': unit = 2; break;
      case 'M': unit = 3; break;
      case 'K': unit = 4; break;
      default: break;
    }
    if (unit >= 0 && first[unit] == std::string_view::npos) first[unit] = i - 1;
  }
  for (int unit = 0; unit < 5; ++unit) {
    if (first[unit] != std::string_view::npos) return number_before(first[unit]) * kUnits[unit].factor;
  }
  return number_before(size_text.find('B'));
}

PartitionSummary BaseCheck::get_table_info(const std::string& db_name, const std::string& table,
                                           std::optional<int64_t> replica,
                                           std::optional<int64_t> /*bucket*/, bool debug) {
  const std::string sql = "show partitions from " + qualified_name(db_name, table) + ";";
  echo(*out_, debug, "get_table_info", sql);
  const QueryResult result = db.query(sql);
  try {
    return summarize_partitions(result, replica);
  } catch (const std::invalid_argument&) {
    *out_ << red(fmt::format("Failed to get partitions of db.table {}.{}, sql is: {}.", db_name,
                             table, sql))
          << '\n';
    throw RunAborted();
  }
}

std::vector<std::optional<std::string>> BaseCheck::get_table_schema(const std::string& db_name,
                                                                    const std::string& table,
                                                                    bool debug) {
  const std::string sql = "show create table " + qualified_name(db_name, table) + ";";
  echo(*out_, debug, "get_table_schema", sql);
  const QueryResult result = db.query(sql);
  if (result.data.empty()) {
    throw TableMeasureError(
        fmt::format("the definition listing of {}.{} has no rows", db_name, table));
  }
  const Row first = result.data[0];
  std::vector<std::optional<std::string>> values;
  values.reserve(first.size());
  for (size_t i = 0; i < first.size(); ++i) values.push_back(owned(first[i]));
  return values;
}

std::vector<double> BaseCheck::get_tablet_info(const std::string& db_name, const std::string& table,
                                               bool debug) {
  const std::string sql = "show tablet from " + qualified_name(db_name, table) + ";";
  echo(*out_, debug, "get_tablet_info", sql);
  const QueryResult result = db.query(sql);
  // A listing can hold hundreds of thousands of rows: the column is looked up
  // once and no per-row map is built.
  const std::vector<size_t> positions = column_positions(result.fields, "DataSize");
  std::vector<double> sizes;
  sizes.reserve(result.data.size());
  for (Row row : result.data) {
    const std::optional<Value> size = value_at(positions, row);
    const auto where = [&] {
      return fmt::format("tablet {} of {}.{}", sizes.size() + 1, db_name, table);
    };
    if (!size) throw TableMeasureError(where() + " has no DataSize column");
    if (!*size) throw TableMeasureError(where() + " has a null DataSize");
    try {
      sizes.push_back(convert(**size));
    } catch (const std::invalid_argument&) {
      throw TableMeasureError(
          fmt::format("{} has a DataSize that is not a size: '{}'", where(), **size));
    }
  }
  return sizes;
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
  const std::vector<double> sizes = get_tablet_info(db_name, *table, debug);

  TableHealthRecord record;
  record.db_name = db_name;
  record.tb_name = *table;
  record.data_size = stats::round2(summary.data_size / kBytesPerMegabyte);
  record.replica_counts = summary.replica_counts;
  record.mean = stats::round2(stats::mean(sizes) / kBytesPerMegabyte);
  record.sqrt = summary.replica_counts == 1
                    ? 0.0
                    : stats::round2(stats::sample_stddev(sizes) / kBytesPerMegabyte);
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
  return measure_tables(get_db_tables(databases), /*progress_lines=*/true,
                        TableFailures::tolerate, replica, bucket, debug);
}

std::vector<TableHealthRecord> BaseCheck::replica_healthy(std::optional<int64_t> replica,
                                                          std::optional<int64_t> bucket,
                                                          bool debug) {
  return measure_tables(get_db_tables({}), /*progress_lines=*/false, TableFailures::end_run,
                        replica, bucket, debug);
}

std::vector<TableHealthRecord> BaseCheck::measure_tables(const TableMap& tables,
                                                         bool progress_lines,
                                                         TableFailures failures,
                                                         std::optional<int64_t> replica,
                                                         std::optional<int64_t> bucket,
                                                         bool debug) {
  std::vector<TableRef> order;
  std::vector<bool> first_of_database;
  for (const auto& [db_name, table_names] : tables) {
    for (const auto& table : table_names) {
      first_of_database.push_back(&table == &table_names.front());
      order.push_back(TableRef{&db_name, &table});
    }
  }

  std::unique_ptr<TablePool> pool;
  if (jobs_ > 1 && order.size() > 1) {
    const int workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs_), order.size()));
    pool = std::make_unique<TablePool>(*this, *out_, workers, order,
                                       MeasureRequest{replica, bucket, debug});
  }
  // The connection that measures sequentially: this object's own, or a pool
  // worker whose connection was lost (every later statement fails on it,
  // exactly as on a single connection that was lost).
  BaseCheck* sequential = this;
  bool from_pool = pool != nullptr;

  const size_t total = tables.size();
  size_t counter = 0;
  std::vector<TableHealthRecord> records;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& db_name = *order[i].db_name;
    const std::optional<std::string>& table = *order[i].table;
    if (first_of_database[i] && ++counter != total && progress_lines) {
      *out_ << "In progress............" << counter << '/' << total << '\n';
    }
    try {
      std::optional<TableHealthRecord> record;
      if (from_pool) {
        TableOutcome outcome = pool->take(i);
        *out_ << outcome.output;
        if (outcome.connection_lost) {
          // The pool keeps its workers alive until the pass ends; from the
          // next table on they are measured one by one on the dead one.
          pool->stop();
          from_pool = false;
          sequential = outcome.worker;
          sequential->set_output(*out_);
        }
        if (outcome.failure) std::rethrow_exception(outcome.failure);
        record = std::move(outcome.record);
      } else {
        record = sequential->measure_table(db_name, table, replica, bucket, debug);
      }
      if (record) records.push_back(std::move(*record));
    } catch (const TableMeasureError& error) {
      if (failures == TableFailures::end_run) {
        throw RunError(fmt::format("cannot measure table {}.{}: {}", db_name, table.value_or(""),
                                   error.what()));
      }
      *out_ << red(fmt::format("Failed to get info of db.table {}.{}.", db_name, table.value_or("")))
            << '\n';
    }
  }
  return records;
}
