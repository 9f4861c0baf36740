#pragma once
// Measuring one table: its partition listing, its definition and its tablet
// listing, the three statements that make a record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/console.h"
#include "inspection/listings.h"
#include "inspection/records.h"
#include "inspection/statement_runner.h"
#include "inspection/tablet_figures.h"

// What every table of a pass is measured with, fixed for the pass.
struct PassSettings {
  // The replication number asked about; none matches no partition.
  std::optional<int64_t> replica = 1;
  // Accepted for the command line's sake; it changes no measurement.
  std::optional<int64_t> bucket = 1;
  // Echo each per-table statement before it runs.
  bool debug = false;
};

class TableMeasurement {
 public:
  // `kept`: what `measure` keeps of each table (see KeptDetail).
  TableMeasurement(StatementRunner& statements, Console& console, PassSettings settings,
                   KeptDetail kept = {})
      : statements_(statements), console_(console), settings_(settings), kept_(kept) {}

  // The partition listing summed up, with the lists `kept` names. Prints the
  // red partitions line and throws RunAborted when the listing's rows cannot
  // be read.
  PartitionSummary partitions(const std::string& db, const std::string& table,
                              PartitionReader::Kept kept = {});
  // The first row of the definition listing, by position; throws
  // TableMeasureError when the listing has no rows.
  std::vector<std::optional<std::string>> definition(const std::string& db,
                                                     const std::string& table);
  // The tablet sizes and backend totals; throws TableMeasureError when a size
  // is missing, null, empty or not a size.
  TabletFiguresBuilder tablets(const std::string& db, const std::string& table);

  // Measures one table: std::nullopt when it is skipped (null or empty name,
  // no replicas). Throws TableMeasureError or RunAborted as the steps do.
  std::optional<TableHealthRecord> measure(const std::string& db,
                                           const std::optional<std::string>& table);
  // The same three statements, skipped and failing alike, for the second
  // pass: only the table's names, whether its definition declares the
  // replication number and its partitions carrying that number are kept.
  std::optional<ReplicaTableRecord> measure_replicas(const std::string& db,
                                                     const std::optional<std::string>& table);

  const PassSettings& settings() const { return settings_; }

 private:
  // The per-table statements are echoed when debug is on.
  void echo(std::string_view operation, const std::string& sql);
  // Whether the table's definition declares the replication number; throws
  // TableMeasureError when the listing has no definition text.
  bool declares_replica(const std::string& db, const std::string& table);

  StatementRunner& statements_;
  Console& console_;
  PassSettings settings_;
  KeptDetail kept_;
};

// The qualified name of a table: each name in backticks, inner backticks doubled.
std::string qualified_name(std::string_view db, std::string_view table);
