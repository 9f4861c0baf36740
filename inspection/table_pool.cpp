#include "inspection/table_pool.h"

#include <sstream>

#include "utils/errors.h"

TablePool::TablePool(const OpenMeasurer& open, int workers, const std::vector<TableRef>& tables)
    : tables_(tables), outcomes_(tables.size()) {
  for (int i = 0; i < workers; ++i) {
    try {
      workers_.push_back(open());
    } catch (const ConnectError& error) {
      // A frontend that limits its connections: the pass makes do with fewer.
      if (refused_++ == 0) first_refusal_ = error.what();
    }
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

void TablePool::abort() {
  stop();
  for (auto& worker : workers_) worker->interrupt();
}

TableOutcome TablePool::take(size_t index) {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return outcomes_[index].has_value(); });
  TableOutcome outcome = std::move(*outcomes_[index]);
  outcomes_[index].reset();
  return outcome;
}

void TablePool::work(TableMeasurer& worker) {
  while (true) {
    size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || next_ >= tables_.size()) return;
      index = next_++;
    }
    std::ostringstream output;
    TableOutcome outcome;
    outcome.worker = &worker;
    try {
      outcome.record = worker.measure(tables_[index], output);
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    outcome.output = std::move(output).str();
    outcome.problems = worker.take_problems();
    // Read before the outcome is handed over: from then on the pass may take
    // this worker over.
    const bool lost = worker.connection_lost();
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
