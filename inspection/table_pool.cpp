#include "inspection/table_pool.h"

#include <sstream>

#include "inspection/base_check.h"

TablePool::TablePool(const BaseCheck& prototype, std::ostream& out, int workers,
                     const std::vector<TableRef>& tables, MeasureRequest request)
    : tables_(tables), request_(request), outcomes_(tables.size()) {
  const DbHanlder& conn = prototype.db;
  for (int i = 0; i < workers; ++i) {
    workers_.push_back(std::make_unique<BaseCheck>(conn.host, conn.port, conn.user, conn.passwd,
                                                   conn.dbName, out, /*announce=*/false));
  }
  threads_.reserve(workers_.size());
  for (auto& worker : workers_) threads_.emplace_back([this, &worker] { work(*worker); });
}

TablePool::~TablePool() {
  stop();
  for (std::thread& thread : threads_) thread.join();
}

void TablePool::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
}

TableOutcome TablePool::take(size_t index) {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return outcomes_[index].has_value(); });
  TableOutcome outcome = std::move(*outcomes_[index]);
  outcomes_[index].reset();
  return outcome;
}

void TablePool::work(BaseCheck& worker) {
  while (true) {
    size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || next_ >= tables_.size()) return;
      index = next_++;
    }
    std::ostringstream output;
    worker.set_output(output);
    TableOutcome outcome;
    outcome.worker = &worker;
    try {
      const TableRef& ref = tables_[index];
      outcome.record = worker.measure_table(*ref.db_name, *ref.table, request_.replica,
                                            request_.bucket, request_.debug);
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    outcome.output = std::move(output).str();
    // Read before the outcome is handed over: from then on the pass may take
    // this worker over.
    const bool lost = worker.db.connection_lost();
    outcome.connection_lost = lost;
    {
      std::lock_guard lock(mutex_);
      outcomes_[index] = std::move(outcome);
    }
    ready_.notify_all();
    // A dead connection would only fail every further statement; the pass
    // takes over sequentially from this table on.
    if (lost) return;
  }
}
