#include "inspection/health_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "utils/errors.h"

namespace {

// The pass's own measurement of one table, as the record kind asks.
std::optional<TableHealthRecord> measured(TableMeasurement& measurement, const std::string& db,
                                          const std::optional<std::string>& table,
                                          const TableHealthRecord*) {
  return measurement.measure(db, table);
}

std::optional<ReplicaTableRecord> measured(TableMeasurement& measurement, const std::string& db,
                                           const std::optional<std::string>& table,
                                           const ReplicaTableRecord*) {
  return measurement.measure_replicas(db, table);
}

}  // namespace

HealthPass::Order HealthPass::order_of(const TableMap& tables) const {
  Order order;
  order.databases = tables.size();
  for (const auto& [db_name, table_names] : tables) {
    for (const auto& table : table_names) {
      order.first_of_database.push_back(&table == &table_names.front());
      order.tables.push_back(TableRef{&db_name, &table});
      // The tables the filter lets through alone get statements; a null
      // name goes through and is skipped as always.
      if (!table || filter_.measures(db_name, *table)) {
        order.measured_index.push_back(order.measured.size());
        order.measured.push_back(order.tables.back());
      } else {
        order.measured_index.push_back(std::nullopt);
      }
    }
  }
  return order;
}

std::vector<TableHealthRecord> HealthPass::run(const TableMap& tables) {
  return run_pass<TableHealthRecord>(tables);
}

std::vector<ReplicaTableRecord> HealthPass::run_replicas(const TableMap& tables) {
  return run_pass<ReplicaTableRecord>(tables);
}

template <class Record>
std::vector<Record> HealthPass::run_pass(const TableMap& tables) {
  const Order order = order_of(tables);
  std::unique_ptr<TablePool> pool;
  const int connections =
      static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs_), order.measured.size()));
  if (connections > 1 && open_further_ && own_connection_) {
    pool = std::make_unique<TablePool>(*own_connection_, open_further_, connections - 1,
                                       order.measured);
  }
  std::vector<Record> records;
  try {
    records = measure_in_order<Record>(order, pool.get());
  } catch (...) {
    // A run that ends does not wait for the statements other connections
    // still have in flight: a one-connection run would never have sent them.
    if (pool) pool->abort();
    throw;
  }
  if (pool) {
    pool->finish();
    logged_in_ = pool->logged_in();
    if (pool->refused() > 0) {
      refused_ = true;
      warn_refused_connections(*pool, connections - 1);
    }
  }
  return records;
}

void HealthPass::warn_refused_connections(const TablePool& pool, int asked) {
  const int logged_in = pool.logged_in();
  const std::string went_on_with = logged_in == 0
                                       ? std::string("its own connection alone")
                                       : fmt::format("{} connections in all", 1 + logged_in);
  // Standard output first, so the lines keep their order on a shared terminal.
  console_.out().flush();
  *warnings_ << fmt::format(
      "healthy_report: {} of {} further connections could not log in ({}); the pass went on "
      "with {}\n",
      pool.refused(), asked, pool.first_refusal(), went_on_with);
  warnings_->flush();
}

void HealthPass::warn_unreadable(const std::string& db_name,
                                 const std::optional<std::string>& table) {
  console_.warn(
      Problem{Problem::Kind::table_unreadable, db_name, table.value_or(""),
              fmt::format("Failed to get info of db.table {}.{}.", db_name, table.value_or(""))});
}

TableMeasurer* HealthPass::go_on_with(TableMeasurer* connection) {
  if (!connection || connection == own_connection_) return nullptr;
  if (own_connection_ && own_connection_->take_connection_of(*connection)) return nullptr;
  return connection;
}

bool HealthPass::log_in_again(TableMeasurer* connection) {
  if (++time_outs_in_a_row_ >= kTimeOutsBeforeGivingUp) return false;
  if (!connection || connection == own_connection_) return log_in_again_ && log_in_again_();
  return connection->log_in_again(console_.out());
}

template <class Record>
std::vector<Record> HealthPass::measure_in_order(const Order& order, TablePool* pool) {
  // A lost connection of the pool that the pass's own connection could not
  // take over: from then on the tables are measured one by one on it, where
  // every statement fails exactly as on a single connection that was lost.
  TableMeasurer* taken_over = nullptr;
  bool from_pool = pool != nullptr;

  size_t counter = 0;
  std::vector<Record> records;
  // One record per measured table at most: the records are never copied
  // while they grow.
  records.reserve(order.measured.size());
  for (size_t i = 0; i < order.tables.size(); ++i) {
    const std::string& db_name = *order.tables[i].db_name;
    const std::optional<std::string>& table = *order.tables[i].table;
    if (order.first_of_database[i] && ++counter != order.databases && rules_.progress_lines) {
      console_.out() << "In progress............" << counter << '/' << order.databases << '\n';
    }
    if (!order.measured_index[i]) continue;
    const size_t index = *order.measured_index[i];
    // The connection a statement of this table may time out on; null for
    // the pass's own connection measuring without the pool.
    TableMeasurer* timed_out_on = taken_over;
    try {
      std::optional<MeasuredTable> record;
      if (from_pool) {
        TableOutcome outcome = pool->take(index);
        console_.out() << outcome.output;
        console_.record(std::move(outcome.problems));
        if (outcome.timed_out) {
          timed_out_on = outcome.worker;
        } else if (outcome.connection_lost) {
          // The pool started nothing after this table and keeps its
          // connections until the pass ends. The later tables are measured
          // on the lost connection, as without a pool.
          from_pool = false;
          taken_over = go_on_with(outcome.worker);
        }
        if (outcome.failure) std::rethrow_exception(outcome.failure);
        record = std::move(outcome.record);
      } else if (taken_over) {
        std::exception_ptr failure;
        try {
          record = taken_over->measure(order.tables[i], console_.out());
        } catch (...) {
          failure = std::current_exception();
        }
        console_.record(taken_over->take_problems());
        if (failure) std::rethrow_exception(failure);
      } else {
        record = measured(own_, db_name, table, static_cast<const Record*>(nullptr));
      }
      time_outs_in_a_row_ = 0;
      if (record) records.push_back(std::get<Record>(std::move(*record)));
    } catch (const StatementTimedOut&) {
      // Only this table is lost: in both passes the pass goes on with the
      // next one over a connection logged in again, as one connection would.
      warn_unreadable(db_name, table);
      const bool logged_in = log_in_again(timed_out_on);
      if (from_pool && logged_in) {
        pool->resume(*timed_out_on);
      } else if (from_pool) {
        // The rest fails as on that connection once lost: the tables the
        // pool measured after this one are dropped.
        pool->stop_after(index);
        from_pool = false;
        taken_over = go_on_with(timed_out_on);
      }
    } catch (const TableMeasureError& error) {
      time_outs_in_a_row_ = 0;
      if (rules_.failures == TableFailures::end_run) {
        throw RunError(fmt::format("cannot measure table {}.{}: {}", db_name, table.value_or(""),
                                   error.what()));
      }
      warn_unreadable(db_name, table);
    }
  }
  return records;
}
