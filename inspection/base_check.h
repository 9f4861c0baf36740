#pragma once
// BaseCheck: the inspection object of one health pass. It owns one
// connection, discovers databases and OLAP tables, measures tables and runs
// the passes that turn tables into records.

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspection/listings.h"
#include "inspection/records.h"
#include "inspection/table_filter.h"
#include "inspection/table_pool.h"
#include "utils/connection_settings.h"
#include "utils/db_handler.h"

class BaseCheck {
 public:
  // Creates the connection and opens it at once: prints "connect successful"
  // (unless `announce` is false) or throws ConnectError. `db` is the
  // connection's default database.
  explicit BaseCheck(const ConnectionSettings& settings, std::ostream& out = std::cout,
                     bool announce = true);
  explicit BaseCheck(std::string host = "", int port = 9030, std::string user = "",
                     std::string passwd = "", std::string db = "", std::ostream& out = std::cout,
                     bool announce = true);

  // Catalog discovery.
  DatabaseMap get_all_dbs();
  // The empty list means all databases. Throws CatalogError on rows that
  // cannot be read.
  TableMap get_db_tables(const std::vector<std::string>& databases);

  // Size text ("1.5 GB", "0B", "100") to bytes; throws std::invalid_argument
  // when the text does not read as a size (see size_in_bytes in utils/sizes.h).
  static double convert(std::string_view size_text);

  // Per-table statements, in the order a pass uses them.
  // Prints the red partitions line and throws RunAborted when the listing's
  // rows cannot be read.
  PartitionSummary get_table_info(const std::string& db, const std::string& table,
                                  std::optional<int64_t> replica, std::optional<int64_t> bucket,
                                  bool debug);
  // The first row of the definition listing, by position; throws
  // TableMeasureError when the listing has no rows.
  std::vector<std::optional<std::string>> get_table_schema(const std::string& db,
                                                           const std::string& table, bool debug);
  // Tablet sizes in bytes, in listing order; throws TableMeasureError when a
  // size is missing, null, empty or not a size.
  std::vector<double> get_tablet_info(const std::string& db, const std::string& table, bool debug);

  // Measures one table: std::nullopt when it is skipped (null or empty name,
  // no replicas). Throws TableMeasureError or RunAborted as the steps do.
  std::optional<TableHealthRecord> measure_table(const std::string& db,
                                                 const std::optional<std::string>& table,
                                                 std::optional<int64_t> replica,
                                                 std::optional<int64_t> bucket, bool debug);

  // The passes.
  std::vector<TableHealthRecord> table_healthy(std::optional<int64_t> replica,
                                               std::optional<int64_t> bucket,
                                               const std::vector<std::string>& databases,
                                               bool debug);
  std::vector<TableHealthRecord> replica_healthy(std::optional<int64_t> replica,
                                                 std::optional<int64_t> bucket, bool debug);

  // Where this object and its connection print their lines.
  void set_output(std::ostream& out);

  // Tables of a pass are measured over this many further connections at
  // once; 1 (the default) measures them one by one on this object's own.
  void set_jobs(int jobs) { jobs_ = jobs; }
  // Where the warning about further connections that could not log in goes
  // (standard error by default).
  void set_warnings(std::ostream& warnings) { warnings_ = &warnings; }

  // True once a statement failed because the connection was lost; every
  // later statement on it fails too.
  bool connection_lost() const { return connection_lost_; }

  // See DbHanlder::interrupt.
  void interrupt() { db.interrupt(); }

  // Which tables the passes measure; a table left out gets no statement.
  void set_filter(TableFilter filter) { filter_ = std::move(filter); }

  // The warnings printed so far (missing databases, unmeasurable tables,
  // failed statements), in order; handing them over empties the list.
  std::vector<Problem> take_problems() { return std::exchange(problems_, {}); }

 private:
  // The databases that catalog discovery never inspects (the system ones),
  // compared exactly; a list of databases, whatever the name says.
  const std::vector<std::string> table_black_list{"information_schema", "_statistics_",
                                                  "quenfield_monitor"};
  // This object's own connection.
  DbHanlder db;

  enum class TableFailures { tolerate, end_run };
  // Measures every table of `tables` in order, printing progress lines when
  // asked, and handles a table that cannot be measured as `failures` says.
  std::vector<TableHealthRecord> measure_tables(const TableMap& tables, bool progress_lines,
                                                TableFailures failures,
                                                std::optional<int64_t> replica,
                                                std::optional<int64_t> bucket, bool debug);
  // The loop of measure_tables over `order`, with the pool when there is one;
  // `measured_index` gives each table's place among those the filter lets
  // through (the pool's order), none for a table left out.
  std::vector<TableHealthRecord> measure_in_order(
      const std::vector<TableRef>& order, const std::vector<bool>& first_of_database,
      const std::vector<std::optional<size_t>>& measured_index, size_t total, TablePool* pool,
      bool progress_lines, TableFailures failures, std::optional<int64_t> replica,
      std::optional<int64_t> bucket, bool debug);
  // One line for the pass: how many further connections could not log in.
  void warn_refused_connections(const TablePool& pool, int asked);

  // What a statement is about, for the problem a failure of it becomes.
  struct Subject {
    std::string_view database;
    std::string_view table;
    bool catalog = false;
  };
  // Runs a catalog statement, collecting its result; notes a lost
  // connection and keeps a failure as a problem.
  QueryResult query(const std::string& sql, Subject subject);
  // Streams one listing into `reader` (see read_listing), likewise.
  template <class Reader>
  void read(const std::string& sql, Reader& reader, Subject subject);
  void note(const StatementStatus& status, Subject subject);
  TabletFiguresBuilder read_tablets(const std::string& db, const std::string& table, bool debug);

  std::ostream* out_;
  std::ostream* warnings_ = &std::cerr;
  int jobs_ = 1;
  bool connection_lost_ = false;
  TableFilter filter_;
  std::vector<Problem> problems_;
};

// The qualified name of a table: each name in backticks, inner backticks doubled.
std::string qualified_name(std::string_view db, std::string_view table);
