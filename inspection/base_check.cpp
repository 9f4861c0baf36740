/*
 * Runs the health passes and single statements of one database connection, with further
 * connections when a pass asks for more than one job. run_pass puts together the measurement, the
 * rules and the pass, and offers the pass two kinds of TableMeasurer: OwnConnection wraps the
 * connection already open, PoolConnection opens another. Either one points its connection and its
 * console at the table's stream before measuring, so that HealthPass can print the lines and
 * record the problems in catalog order.
 */
#include "inspection/base_check.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "inspection/health_pass.h"
#include "inspection/table_pool.h"
#include "utils/errors.h"
#include "utils/sizes.h"

namespace {

// The error a frontend gives a statement it does not know (a syntax error).
constexpr unsigned int kUnknownStatementError = 1064;

// One table measured for the first pass or for the second.
std::optional<MeasuredTable> measured(TableMeasurement& measurement, const TableRef& table,
                                      bool first_pass) {
  // Both pointers lead into the pass's TableMap, which must stay unchanged while tables are
  // measured. The table name behind the second may itself be null.
  if (first_pass) return measurement.measure(*table.db_name, *table.table);
  return measurement.measure_replicas(*table.db_name, *table.table);
}

// Logs `db` in again after a statement on it timed out: prints the
// connection line as any login does; false when the login failed.
bool open_again(DbHanlder& db, StatementRunner& statements) {
  try {
    db.open();
  } catch (const ConnectError&) {
    // Only a ConnectError counts as a failed login; another exception passes through to the
    // caller.
    return false;
  }
  statements.logged_in_again();
  return true;
}

// A further connection for the table pool, opened silently with a console
// of its own. One that cannot log in prints nothing either: the pass goes on
// without it, and its output must stay the one-connection output.
class PoolConnection : public TableMeasurer {
 public:
  PoolConnection(const ConnectionSettings& settings, const PassSettings& pass, KeptDetail kept,
                 bool first_pass, bool colour)
      : db_(settings, discard_),
        console_(discard_, colour),
        measurement_(statements_, console_, pass, kept),
        first_pass_(first_pass) {
    // A refused login leaves the constructor as an exception, so a PoolConnection that exists has
    // logged in at least once.
    db_.open(/*announce_success=*/false);
  }

  std::optional<MeasuredTable> measure(const TableRef& table, std::ostream& out) override {
    // The connection and the console each have a stream of their own, so both are redirected.
    // Neither is put back afterwards: the next measure redirects them again.
    db_.set_output(out);
    console_.set_output(out);
    return measured(measurement_, table, first_pass_);
  }
  bool connection_lost() const override { return db_.connection_lost(); }
  std::vector<Problem> take_problems() override { return console_.take_problems(); }
  void interrupt() override { db_.interrupt(); }
  bool log_in_again(std::ostream& out) override {
    // Only the connection is redirected, for its connection line; HealthPass passes the pass's own
    // output here, not a table's buffer.
    db_.set_output(out);
    return open_again(db_, statements_);
  }
  DbHanlder* connection() override { return &db_; }

 private:
  // Members are constructed in declaration order: the stream comes before the connection and
  // console that take it, and statements_ before measurement_.
  std::ostream discard_{nullptr};  // no buffer: whatever is written is dropped
  DbHanlder db_;
  Console console_;
  StatementRunner statements_{db_, console_};
  TableMeasurement measurement_;
  bool first_pass_;
};

// The pass's own connection as the table pool's first measurer, used on the
// pass's thread: its lines go to the pool's buffer and its warnings to the
// table's outcome, so that the pass adopts them in catalog order like any
// other connection's.
class OwnConnection : public TableMeasurer {
 public:
  OwnConnection(DbHanlder& db, Console& console, TableMeasurement& measurement, bool first_pass)
      : db_(db), console_(console), measurement_(measurement), first_pass_(first_pass) {}

  std::optional<MeasuredTable> measure(const TableRef& table, std::ostream& out) override {
    std::ostream& pass_output = console_.out();
    // Problems already recorded are set aside so that the table's own can be told apart. With 2
    // recorded before and 1 from this table, the list is emptied of the 2, measuring adds the 1,
    // and restore moves the 1 to taken_ and puts the 2 back.
    std::vector<Problem> pass_problems = console_.take_problems();
    db_.set_output(out);
    console_.set_output(out);
    const auto restore = [&] {
      // The table's problems must leave the console before the earlier ones return, or the two
      // would mix.
      taken_ = console_.take_problems();
      console_.record(std::move(pass_problems));
      db_.set_output(pass_output);
      console_.set_output(pass_output);
    };
    try {
      auto record = measured(measurement_, table, first_pass_);
      restore();
      return record;
    } catch (...) {
      restore();
      // Rethrown unchanged, because HealthPass tells a StatementTimedOut from a TableMeasureError
      // by type.
      throw;
    }
  }
  bool connection_lost() const override { return db_.connection_lost(); }
  // To be called before the next measure, which overwrites taken_; a second call in a row gives an
  // empty list.
  std::vector<Problem> take_problems() override { return std::exchange(taken_, {}); }
  void interrupt() override { db_.interrupt(); }
  DbHanlder* connection() override { return &db_; }

 private:
  DbHanlder& db_;
  Console& console_;
  TableMeasurement& measurement_;
  bool first_pass_;
  std::vector<Problem> taken_;
};

}  // namespace

BaseCheck::BaseCheck(const ConnectionSettings& settings, std::ostream& out, bool announce)
    : db(settings, out), console_(out) {
  db.open(announce);
}

namespace {

ConnectionSettings waiting_at_most(ConnectionSettings settings, int timeout_seconds) {
  settings.timeout_seconds = timeout_seconds;
  return settings;
}

}  // namespace

// The delegated constructor opens the connection before this body runs, so the timeout has to be
// in the settings beforehand. `request.out` is dereferenced and must not be null.
BaseCheck::BaseCheck(const ConnectionSettings& settings, const PassRequest& request)
    : BaseCheck(waiting_at_most(settings, request.timeout_seconds), *request.out) {
  request_ = request;
  usable_jobs_ = request.jobs;
  console_.set_colour(request.colour);
}

BaseCheck::BaseCheck(std::string host, int port, std::string user, std::string passwd,
                     std::string default_db, std::ostream& out, bool announce)
    : BaseCheck(ConnectionSettings{std::move(host), port, std::move(user), std::move(passwd),
                                   std::move(default_db), TlsSettings{}, kDefaultTimeoutSeconds},
                out, announce) {}

void BaseCheck::set_output(std::ostream& out) {
  console_.set_output(out);
  db.set_output(out);
}

void BaseCheck::set_colour(bool colour) { console_.set_colour(colour); }

double BaseCheck::convert(std::string_view size_text) { return size_in_bytes(size_text); }

PartitionSummary BaseCheck::get_table_info(const std::string& db_name, const std::string& table,
                                           std::optional<int64_t> replica,
                                           std::optional<int64_t> bucket, bool debug) {
  return measurement(replica, bucket, debug).partitions(db_name, table);
}

std::vector<std::optional<std::string>> BaseCheck::get_table_schema(const std::string& db_name,
                                                                    const std::string& table,
                                                                    bool debug) {
  return measurement(std::nullopt, std::nullopt, debug).definition(db_name, table);
}

std::vector<double> BaseCheck::get_tablet_info(const std::string& db_name, const std::string& table,
                                               bool debug) {
  const TabletFiguresBuilder tablets =
      measurement(std::nullopt, std::nullopt, debug).tablets(db_name, table);
  return std::vector<double>(tablets.sizes().begin(), tablets.sizes().end());
}

std::optional<TableHealthRecord> BaseCheck::measure_table(const std::string& db_name,
                                                          const std::optional<std::string>& table,
                                                          std::optional<int64_t> replica,
                                                          std::optional<int64_t> bucket,
                                                          bool debug) {
  return measurement(replica, bucket, debug).measure(db_name, table);
}

std::optional<std::vector<BackendFacts>> BaseCheck::get_backends() {
  const std::string sql = "SHOW PROC '/backends';";
  BackendReader reader;
  // The failure line is held back: a frontend that does not know the
  // statement answers it as a syntax error, and then simply has no backends
  // to name, which is no warning.
  std::ostream held_back(nullptr);
  db.set_output(held_back);
  const StatementStatus status = read_listing(db, sql, reader);
  // Put back before the status is looked at, so every return below leaves the connection printing
  // normally.
  db.set_output(console_.out());
  // A lost connection is excluded here, so it is reported below whatever error number came with
  // it.
  if (status.failed && status.error == kUnknownStatementError && !status.connection_lost)
    return std::nullopt;
  if (status.failed) {
    console_.out() << status.description << '\n';
    Problem problem{Problem::Kind::statement_failed, "", "", status.description};
    problem.connection_lost = status.connection_lost;
    // Recorded without warn, which would print the description a second time.
    console_.record(std::move(problem));
    return std::nullopt;
  }
  try {
    // Read before finish, which consumes the reader.
    const std::vector<BackendReader::Repeated> repeated_ids = reader.repeated();
    std::vector<BackendFacts> backends = std::move(reader).finish();
    for (const BackendReader::Repeated& repeated : repeated_ids) {
      // These warnings wait until finish has returned, so a listing it rejects brings only the
      // warning in the handler. A backend on 3 rows gives one warning, and the list is still
      // returned.
      console_.warn(Problem{Problem::Kind::backend_listed_twice, "", "",
                            fmt::format("The backend listing names backend {} on {} rows; they "
                                        "count as one backend, down if any of them is down.",
                                        repeated.id, repeated.rows)});
    }
    return backends;
  } catch (const std::invalid_argument& error) {
    console_.warn(Problem{Problem::Kind::statement_failed, "", "",
                          fmt::format("The backend listing cannot be read: {}.", error.what())});
    return std::nullopt;
  }
}

// The return type is deduced, so this definition must stay above first_pass and second_pass.
// `first` and `run` must agree: true goes with HealthPass::run, false with run_replicas, since the
// pass takes each record out by its type.
template <class Run>
auto BaseCheck::run_pass(const PassSettings& settings, bool first, Run run) {
  const KeptDetail kept = request_.kept;
  TableMeasurement own(statements_, console_, settings, kept);
  // With tolerate, a TableMeasureError becomes a warning and the pass goes on; with end_run it
  // becomes a RunError.
  const HealthPass::Rules rules =
      first ? HealthPass::Rules{true, HealthPass::TableFailures::tolerate}
            : HealthPass::Rules{false, HealthPass::TableFailures::end_run};
  HealthPass pass(own, console_, rules);
  OwnConnection own_connection(db, console_, own, first);
  pass.set_filter(request_.filter);
  // Serves this object's own connection only; for a pool connection HealthPass calls that
  // measurer's log_in_again.
  pass.set_log_in_again([this] { return open_again(db, statements_); });
  // Copied into locals so that the factory below captures values and reads nothing from this
  // object when it is called.
  const ConnectionSettings connection = db.settings();
  const bool colour = console_.colour();
  // The job count includes this connection and is capped by the tables to measure: 4 jobs over 10
  // tables ask for 3 further connections, over 2 tables for 1. With a single job or table no pool
  // is made.
  pass.set_further_connections(
      request_.jobs,
      [connection, settings, kept, first, colour] {
        return std::make_unique<PoolConnection>(connection, settings, kept, first, colour);
      },
      *warnings_, own_connection);
  auto records = run(pass);
  // Asked after the run, when refused logins are known. request_.jobs stays as set, and a pass
  // that throws leaves usable_jobs_ as it was.
  usable_jobs_ = pass.usable_jobs(request_.jobs);
  return records;
}

std::vector<TableHealthRecord> BaseCheck::table_healthy(std::optional<int64_t> replica,
                                                        std::optional<int64_t> bucket,
                                                        const std::vector<std::string>& databases,
                                                        bool debug) {
  // Discovery finishes before the pass starts, so a CatalogError ends the call with no table
  // measured.
  return first_pass(get_db_tables(databases), PassSettings{replica, bucket, debug});
}

std::vector<ReplicaTableRecord> BaseCheck::replica_healthy(std::optional<int64_t> replica,
                                                           std::optional<int64_t> bucket,
                                                           bool debug) {
  // The empty list stands for all databases but the system ones.
  return second_pass(get_db_tables({}), PassSettings{replica, bucket, debug});
}

std::vector<TableHealthRecord> BaseCheck::first_pass(const TableMap& tables,
                                                     const PassSettings& settings) {
  return run_pass(settings, /*first=*/true, [&](HealthPass& pass) { return pass.run(tables); });
}

std::vector<ReplicaTableRecord> BaseCheck::second_pass(const TableMap& tables,
                                                       const PassSettings& settings) {
  return run_pass(settings, /*first=*/false,
                  [&](HealthPass& pass) { return pass.run_replicas(tables); });
}
