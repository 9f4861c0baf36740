#pragma once
// HealthPass: one pass over the tables of the catalog. It decides the order
// (catalog order, the filter's tables alone getting statements), prints the
// progress lines, applies the pass's policy for a table that cannot be
// measured, logs in again after a statement time-out, and, with several
// connections, takes the pool's outcomes in order and takes over from a
// worker whose connection was lost.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <vector>

#include "inspection/console.h"
#include "inspection/records.h"
#include "inspection/table_filter.h"
#include "inspection/table_measurement.h"
#include "inspection/table_pool.h"

class HealthPass {
 public:
  // What the pass does with a table that cannot be measured: warn and go on
  // (the first pass), or end the run (the second).
  enum class TableFailures { tolerate, end_run };

  struct Rules {
    bool progress_lines = false;
    TableFailures failures = TableFailures::tolerate;
  };

  // `own` measures on the pass's own connection and prints through
  // `console`.
  HealthPass(TableMeasurement& own, Console& console, Rules rules)
      : own_(own), console_(console), rules_(rules) {}

  void set_filter(TableFilter filter) { filter_ = std::move(filter); }
  // Logs the pass's own connection in again, printing the connection line;
  // false when the login failed. Without it, a statement time-out on the
  // pass's own connection leaves it lost.
  void set_log_in_again(std::function<bool()> log_in_again) {
    log_in_again_ = std::move(log_in_again);
  }
  // With `jobs` > 1, tables are measured over that many connections in all:
  // the pass's own, measuring through `own_connection`, and `jobs` - 1
  // further ones, each opened by `open`; the warning about those that could
  // not log in goes to `warnings`.
  void set_further_connections(int jobs, OpenMeasurer open, std::ostream& warnings,
                               TableMeasurer& own_connection) {
    jobs_ = jobs;
    open_further_ = std::move(open);
    warnings_ = &warnings;
    own_connection_ = &own_connection;
  }
  // After `run`: the `jobs` a later pass should ask for, fewer than `asked`
  // once further connections could not log in.
  int usable_jobs(int asked) const { return refused_ ? 1 + logged_in_ : asked; }

  // Measures every table of `tables` in order; the records of those that
  // were measured and not skipped. The further connections must give the
  // same kind of record.
  std::vector<TableHealthRecord> run(const TableMap& tables);
  // The same, each table measured for the second pass (see
  // TableMeasurement::measure_replicas).
  std::vector<ReplicaTableRecord> run_replicas(const TableMap& tables);

 private:
  // Each table of the catalog in order, and its place among those the filter
  // lets through (the pool's order), none for a table left out.
  struct Order {
    std::vector<TableRef> tables;
    std::vector<bool> first_of_database;
    std::vector<std::optional<size_t>> measured_index;
    std::vector<TableRef> measured;
    size_t databases = 0;
  };
  Order order_of(const TableMap& tables) const;
  template <class Record>
  std::vector<Record> run_pass(const TableMap& tables);
  template <class Record>
  std::vector<Record> measure_in_order(const Order& order, TablePool* pool);
  // One line for the pass: how many further connections could not log in.
  void warn_refused_connections(const TablePool& pool, int asked);
  // After a table whose statement timed out on `connection` (the pass's own
  // when null): logs that connection in again, unless the table before also
  // timed out. False when the pass goes on as on a lost connection.
  bool log_in_again(TableMeasurer* connection);
  void warn_unreadable(const std::string& db_name, const std::optional<std::string>& table);
  // The pass goes on without the pool, on `connection` as it is (lost, or
  // not logged in again). The pass's own connection takes it over where it
  // can, so that what the pass's owner sends after the tables fails as on
  // one connection too; otherwise the pass measures on it: returned.
  TableMeasurer* go_on_with(TableMeasurer* connection);

  TableMeasurement& own_;
  Console& console_;
  Rules rules_;
  TableFilter filter_;
  int jobs_ = 1;
  OpenMeasurer open_further_;
  std::ostream* warnings_ = nullptr;
  TableMeasurer* own_connection_ = nullptr;
  bool refused_ = false;
  int logged_in_ = 0;
  std::function<bool()> log_in_again_;
  // Tables in a row, in catalog order, whose statement timed out: the
  // second does not log in again, so a frontend that hangs costs a pass two
  // time-outs at most.
  int time_outs_in_a_row_ = 0;
  static constexpr int kTimeOutsBeforeGivingUp = 2;
};
