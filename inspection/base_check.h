#pragma once
// BaseCheck: the inspection object of one health pass, and the face of the
// inspection layer. It owns one connection and the console its lines go
// through, and composes the parts: catalog discovery (catalog.h), measuring
// one table (table_measurement.h) and the pass itself (health_pass.h).

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspection/catalog.h"
#include "inspection/console.h"
#include "inspection/pass_request.h"
#include "inspection/records.h"
#include "inspection/statement_runner.h"
#include "inspection/table_filter.h"
#include "inspection/table_measurement.h"
#include "utils/connection_settings.h"
#include "utils/db_handler.h"

class BaseCheck {
 public:
  // Creates the connection and opens it at once: prints "connect successful"
  // (unless `announce` is false) or throws ConnectError. `db` is the
  // connection's default database.
  explicit BaseCheck(const ConnectionSettings& settings, std::ostream& out = std::cout,
                     bool announce = true);
  // The same for a pass: the connection waits at most the request's
  // timeout, and the pass runs as the request asks (output, colour,
  // connections, filter, detail, and the measurement of the overloads
  // without arguments below).
  BaseCheck(const ConnectionSettings& settings, const PassRequest& request);
  explicit BaseCheck(std::string host = "", int port = 9030, std::string user = "",
                     std::string passwd = "", std::string db = "", std::ostream& out = std::cout,
                     bool announce = true);

  // Catalog discovery (see Catalog).
  DatabaseMap get_all_dbs() { return catalog_.databases(); }
  TableMap get_db_tables(const std::vector<std::string>& databases) {
    return catalog_.tables(databases);
  }

  // Size text ("1.5 GB", "0B", "100") to bytes; throws std::invalid_argument
  // when the text does not read as a size (see size_in_bytes in utils/sizes.h).
  static double convert(std::string_view size_text);

  // Per-table statements, in the order a pass uses them (see
  // TableMeasurement); `bucket` changes nothing.
  PartitionSummary get_table_info(const std::string& db, const std::string& table,
                                  std::optional<int64_t> replica, std::optional<int64_t> bucket,
                                  bool debug);
  std::vector<std::optional<std::string>> get_table_schema(const std::string& db,
                                                           const std::string& table, bool debug);
  // Tablet sizes in bytes, in listing order.
  std::vector<double> get_tablet_info(const std::string& db, const std::string& table, bool debug);
  std::optional<TableHealthRecord> measure_table(const std::string& db,
                                                 const std::optional<std::string>& table,
                                                 std::optional<int64_t> replica,
                                                 std::optional<int64_t> bucket, bool debug);

  // The backend listing, sent once. std::nullopt when the frontend does not
  // know the statement, or when it fails or cannot be read: then it is kept
  // as a problem, and the run goes on.
  std::optional<std::vector<BackendFacts>> get_backends();

  // The passes: the first over the configured databases, with progress lines,
  // tolerating a table that cannot be measured; the second over all
  // databases, silent, ending the run on such a table.
  std::vector<TableHealthRecord> table_healthy(std::optional<int64_t> replica,
                                               std::optional<int64_t> bucket,
                                               const std::vector<std::string>& databases,
                                               bool debug);
  std::vector<ReplicaTableRecord> replica_healthy(std::optional<int64_t> replica,
                                                  std::optional<int64_t> bucket, bool debug);
  // The passes as the request asks.
  std::vector<TableHealthRecord> table_healthy(const std::vector<std::string>& databases) {
    return first_pass(get_db_tables(databases), request_.measurement);
  }
  std::vector<ReplicaTableRecord> replica_healthy() {
    return second_pass(get_db_tables({}), request_.measurement);
  }

  // Where this object and its connection print their lines.
  void set_output(std::ostream& out);
  // Whether warning lines are red (they are by default; see Console::colours).
  void set_colour(bool colour);

  // Tables of a pass are measured over this many further connections at
  // once; 1 (the default) measures them one by one on this object's own.
  void set_jobs(int jobs) { request_.jobs = usable_jobs_ = jobs; }
  // How many connections a later pass should ask for: `jobs` as set, or, once
  // further connections could not log in, as many as did (the frontend
  // would refuse more again).
  int usable_jobs() const { return usable_jobs_; }
  // Where the warning about further connections that could not log in goes
  // (standard error by default).
  void set_warnings(std::ostream& warnings) { warnings_ = &warnings; }

  // True once a statement failed because the connection was lost; every
  // later statement on it fails too.
  bool connection_lost() const { return statements_.connection_lost(); }

  // See DbHanlder::interrupt.
  void interrupt() { db.interrupt(); }

  // Which tables the passes measure; a table left out gets no statement.
  void set_filter(TableFilter filter) { request_.filter = std::move(filter); }
  // What the first pass keeps of each table (everything by default).
  void set_kept_detail(KeptDetail kept) { request_.kept = kept; }

  // The warnings printed so far (missing databases, unmeasurable tables,
  // failed statements), in order; handing them over empties the list.
  std::vector<Problem> take_problems() { return console_.take_problems(); }

 private:
  TableMeasurement measurement(std::optional<int64_t> replica, std::optional<int64_t> bucket,
                               bool debug) {
    return TableMeasurement(statements_, console_, PassSettings{replica, bucket, debug});
  }
  std::vector<TableHealthRecord> first_pass(const TableMap& tables, const PassSettings& settings);
  std::vector<ReplicaTableRecord> second_pass(const TableMap& tables, const PassSettings& settings);
  // Runs a pass (`run` calls HealthPass::run or run_replicas), measuring on
  // this connection and the further ones the request asks for.
  template <class Run>
  auto run_pass(const PassSettings& settings, bool first, Run run);

  // This object's own connection.
  DbHanlder db;
  Console console_;
  StatementRunner statements_{db, console_};
  Catalog catalog_{statements_, console_};
  std::ostream* warnings_ = &std::cerr;
  // What the passes are asked for: jobs, filter and detail are read from it.
  PassRequest request_;
  int usable_jobs_ = 1;
};
