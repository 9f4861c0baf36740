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

// Gives back the memory of what `detail` leaves out of `record`.
void keep_only(RecordDetail detail, TableHealthRecord& record) {
  switch (detail) {
    case RecordDetail::whole:
      return;
    case RecordDetail::overview:
      std::vector<PartitionFacts>().swap(record.partitions);
      [[fallthrough]];
    case RecordDetail::judged:
      std::vector<std::pair<std::string, double>>().swap(record.figures.backend_bytes);
      [[fallthrough]];
    case RecordDetail::figures_without_size_profile:
      std::vector<double>().swap(record.figures.size_profile);
      [[fallthrough]];
    case RecordDetail::figures:
      std::vector<std::string>().swap(record.replica_partitions);
      return;
    case RecordDetail::partition_table_view: {
      TableHealthRecord view;
      view.db_name = std::move(record.db_name);
      view.tb_name = std::move(record.tb_name);
      view.is_schema = record.is_schema;
      // The listed partitions' own rows, for their sizes: both lists are in
      // listing order, so one walk pairs them.
      size_t next = 0;
      for (PartitionFacts& partition : record.partitions) {
        if (next == record.replica_partitions.size()) break;
        if (partition.name != record.replica_partitions[next]) continue;
        view.partitions.push_back(std::move(partition));
        ++next;
      }
      view.replica_partitions = std::move(record.replica_partitions);
      record = std::move(view);
      return;
    }
  }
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
  const Order order = order_of(tables);
  std::unique_ptr<TablePool> pool;
  const int connections =
      static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs_), order.measured.size()));
  if (connections > 1 && open_further_ && own_connection_) {
    pool = std::make_unique<TablePool>(*own_connection_, open_further_, connections - 1,
                                       order.measured);
  }
  std::vector<TableHealthRecord> records;
  try {
    records = measure_in_order(order, pool.get());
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

std::vector<TableHealthRecord> HealthPass::measure_in_order(const Order& order, TablePool* pool) {
  // A further connection that was lost: from then on the tables are
  // measured one by one on it, where every statement fails exactly as on a
  // single connection that was lost.
  TableMeasurer* taken_over = nullptr;
  bool from_pool = pool != nullptr;

  size_t counter = 0;
  std::vector<TableHealthRecord> records;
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
    try {
      std::optional<TableHealthRecord> record;
      if (from_pool) {
        TableOutcome outcome = pool->take(*order.measured_index[i]);
        console_.out() << outcome.output;
        console_.record(std::move(outcome.problems));
        if (outcome.connection_lost) {
          // The pool started nothing after this table and keeps its
          // connections until the pass ends. When the pass's own connection
          // was lost, the tables are measured on it as without a pool.
          from_pool = false;
          if (outcome.worker != own_connection_) taken_over = outcome.worker;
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
        record = own_.measure(db_name, table);
      }
      if (record) {
        keep_only(rules_.detail, *record);
        records.push_back(std::move(*record));
      }
    } catch (const TableMeasureError& error) {
      if (rules_.failures == TableFailures::end_run) {
        throw RunError(fmt::format("cannot measure table {}.{}: {}", db_name, table.value_or(""),
                                   error.what()));
      }
      console_.warn(Problem{
          Problem::Kind::table_unreadable, db_name, table.value_or(""),
          fmt::format("Failed to get info of db.table {}.{}.", db_name, table.value_or(""))});
    }
  }
  return records;
}
