/*
 * Measures one table by running three statements in a fixed order: partition listing, definition,
 * tablet listing. Each step quotes the table's name, echoes its SQL, streams the result into a
 * reader and then takes the reader's finished value. The first pass combines the three results
 * into a health record, while the second keeps only names, the declaration flag and partition
 * sizes. A table without replicas stops after the first statement, and exceptions from a step pass
 * through to the caller.
 */
#include "inspection/table_measurement.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "inspection/listings.h"
#include "inspection/stats.h"
#include "utils/errors.h"
#include "utils/sizes.h"
#include "utils/text.h"

// For example, db and a`b give `db`.`a``b`, so a backtick inside a name cannot end the quoting
// early.
std::string qualified_name(std::string_view db, std::string_view table) {
  std::string text;
  // The 5 covers four enclosing backticks and the dot; doubled backticks may still make the string
  // grow.
  text.reserve(db.size() + table.size() + 5);
  const auto append_quoted = [&](std::string_view name) {
    text += '`';
    // Up to and including each backtick, which is then doubled.
    for (size_t at = name.find('`'); at != std::string_view::npos; at = name.find('`')) {
      text.append(name.substr(0, at + 1));
      text += '`';
      // Dropping the part already copied keeps the search from finding the same backtick again;
      // only the lambda's own view shrinks.
      name.remove_prefix(at + 1);
    }
    text.append(name);
    text += '`';
  };
  append_quoted(db);
  text += '.';
  append_quoted(table);
  return text;
}

// Callers echo before they run the statement, so its text is out even when it then fails or times
// out.
void TableMeasurement::echo(std::string_view operation, const std::string& sql) {
  if (settings_.debug)
    console_.out() << "DEBUG " << operation << " sql is " << printable_line(sql) << ".\n";
}

PartitionSummary TableMeasurement::partitions(const std::string& db, const std::string& table,
                                              PartitionReader::Kept kept) {
  const std::string sql = "show partitions from " + qualified_name(db, table) + ";";
  echo("get_table_info", sql);
  PartitionReader reader(settings_.replica, kept);
  // The subject leaves `catalog` false, so a time-out throws here. Any other failed statement is
  // only recorded, and finish() still runs on the rows read so far.
  statements_.read(sql, reader, StatementRunner::Subject{db, table});
  // Only finish() is covered: an exception thrown while the rows are streamed is not turned into
  // RunAborted.
  try {
    return std::move(reader).finish();
  } catch (const std::invalid_argument&) {
    console_.warn_line(fmt::format("Failed to get partitions of db.table {}.{}, sql is: {}.",
                                   printable_line(db), printable_line(table), printable_line(sql)));
    throw RunAborted();
  }
}

std::vector<std::optional<std::string>> TableMeasurement::definition(const std::string& db,
                                                                     const std::string& table) {
  const std::string sql = "show create table " + qualified_name(db, table) + ";";
  echo("get_table_schema", sql);
  DefinitionReader reader(db, table);
  statements_.read(sql, reader, StatementRunner::Subject{db, table});
  return std::move(reader).finish();
}

TabletFiguresBuilder TableMeasurement::tablets(const std::string& db, const std::string& table) {
  const std::string sql = "show tablet from " + qualified_name(db, table) + ";";
  echo("get_tablet_info", sql);
  TabletReader reader(db, table);
  statements_.read(sql, reader, StatementRunner::Subject{db, table});
  return std::move(reader).finish();
}

bool TableMeasurement::declares_replica(const std::string& db, const std::string& table) {
  const auto schema = definition(db, table);
  // The text is the row's last column, so a row of name and text uses the second. Both checks must
  // come before the dereference below.
  if (schema.empty() || !schema.back()) {
    throw TableMeasureError(
        fmt::format("the definition listing of {}.{} has no definition text", db, table));
  }
  return declares_replication(*schema.back(), settings_.replica);
}

std::optional<TableHealthRecord> TableMeasurement::measure(
    const std::string& db, const std::optional<std::string>& table) {
  if (!table || table->empty()) return std::nullopt;
  PartitionSummary summary =
      partitions(db, *table,
                 PartitionReader::Kept{.replica_names = kept_.replica_partitions,
                                       .partitions = kept_.partitions,
                                       .replica_sizes = false});
  // Leaving here saves the other two statements and keeps a zero count out of the figures.
  if (summary.replica_counts == 0) return std::nullopt;

  const bool is_schema = declares_replica(db, *table);
  TabletFiguresBuilder sizes = tablets(db, *table);

  TableHealthRecord record;
  record.db_name = db;
  record.tb_name = *table;
  record.data_size_bytes = summary.data_size;
  // Exact halves go to the even hundredth: a quotient of 0.625 becomes 0.62 and 1.375 becomes
  // 1.38. The unrounded size stays in data_size_bytes.
  record.data_size = stats::round2(summary.data_size / kMegabytes.bytes);
  record.replica_counts = summary.replica_counts;
  // The framed table's mean and spread are the figures' own, rounded: the
  // spread is exactly 0 for a table with one replica.
  record.figures = std::move(sizes).finish(summary.replica_counts, kept_);
  // Reads the figures stored just above, so finish() has to come first.
  record.mean = stats::round2(record.figures.mean_bytes / kMegabytes.bytes);
  record.sqrt = stats::round2(record.figures.stddev_bytes / kMegabytes.bytes);
  record.replica_partitions = std::move(summary.replica_partition);
  record.is_schema = is_schema;
  record.partitions = std::move(summary.partitions);
  return record;
}

std::optional<ReplicaTableRecord> TableMeasurement::measure_replicas(
    const std::string& db, const std::optional<std::string>& table) {
  if (!table || table->empty()) return std::nullopt;
  PartitionSummary summary = partitions(
      db, *table,
      PartitionReader::Kept{.replica_names = false, .partitions = false, .replica_sizes = true});
  if (summary.replica_counts == 0) return std::nullopt;
  const bool is_schema = declares_replica(db, *table);
  // Read and checked as in the first pass (a size that does not read ends the
  // run), though none of the figures is kept.
  tablets(db, *table);
  return ReplicaTableRecord{.db_name = db,
                            .tb_name = *table,
                            .is_schema = is_schema,
                            .replica_partitions = std::move(summary.replica_partition_sizes)};
}
