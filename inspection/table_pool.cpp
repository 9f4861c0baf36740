#include "inspection/table_pool.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "utils/errors.h"

TablePool::TablePool(TableMeasurer& own, OpenMeasurer open, int further,
                     const std::vector<TableRef>& tables)
    : tables_(tables), open_(std::move(open)), end_(tables.size()) {
  slots_.push_back(std::make_unique<Slot>(Slot{&own, std::nullopt}));
  own_ = slots_.front().get();
  threads_.reserve(static_cast<size_t>(std::max(further, 0)));
  for (int i = 0; i < further; ++i) threads_.emplace_back([this] { open_and_work(); });
}

TablePool::~TablePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  join();
}

void TablePool::join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void TablePool::abort() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (auto& measurer : opened_) measurer->interrupt();
}

void TablePool::finish() { join(); }

void TablePool::stop_after(size_t index) {
  std::lock_guard lock(mutex_);
  cut_after(index);
}

void TablePool::resume(TableMeasurer& measurer) {
  std::lock_guard lock(mutex_);
  if (&measurer == own_->measurer) {
    own_stopped_ = false;
    return;
  }
  if (stopping_ || next_ >= end_) return;
  for (auto& slot : slots_) {
    // Its thread ended with the time-out; the pass alone calls this, and so
    // alone touches `threads_` besides the constructor.
    if (slot->measurer == &measurer)
      threads_.emplace_back([this, &resumed = *slot] { work(resumed); });
  }
}

int TablePool::logged_in() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(opened_.size());
}

int TablePool::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

std::string TablePool::first_refusal() const {
  std::lock_guard lock(mutex_);
  return first_refusal_;
}

TableOutcome TablePool::take(size_t index) {
  std::unique_lock lock(mutex_);
  while (!outcomes_.contains(index)) {
    // Rather than wait, the pass's own connection measures the next table.
    if (!own_stopped_ && !stopping_ && next_ < end_) {
      const size_t claimed = next_++;
      own_->current = claimed;
      lock.unlock();
      auto measured = measure_one(*own_->measurer, claimed);
      lock.lock();
      if (measured.first.connection_lost) own_stopped_ = true;
      hand_over(*own_, claimed, std::move(measured));
      continue;
    }
    ready_.wait(lock);
  }
  return std::move(outcomes_.extract(index).mapped());
}

void TablePool::open_and_work() {
  std::unique_ptr<TableMeasurer> measurer;
  try {
    measurer = open_();
  } catch (const std::exception& error) {
    // A frontend that limits its connections: the pass makes do with fewer.
    std::lock_guard lock(mutex_);
    if (refused_++ == 0) first_refusal_ = error.what();
    return;
  }
  Slot* slot = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the connection closes as `measurer` goes
    opened_.push_back(std::move(measurer));
    slots_.push_back(std::make_unique<Slot>(Slot{opened_.back().get(), std::nullopt}));
    slot = slots_.back().get();
  }
  work(*slot);
}

void TablePool::work(Slot& slot) {
  while (true) {
    size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || next_ >= end_) return;
      index = next_++;
      slot.current = index;
    }
    auto measured = measure_one(*slot.measurer, index);
    const bool lost = measured.first.connection_lost;
    {
      std::lock_guard lock(mutex_);
      hand_over(slot, index, std::move(measured));
    }
    // A dead connection would only fail every further statement; one that
    // timed out is given back by `resume` if it logs in again.
    if (lost) return;
  }
}

std::pair<TableOutcome, bool> TablePool::measure_one(TableMeasurer& measurer, size_t index) {
  std::ostringstream output;
  TableOutcome outcome;
  outcome.worker = &measurer;
  bool ends = false;
  try {
    outcome.record = measurer.measure(tables_[index], output);
  } catch (const StatementTimedOut&) {
    // The pass decides, in catalog order, whether the pass goes on.
    outcome.failure = std::current_exception();
    outcome.timed_out = true;
  } catch (const TableMeasureError&) {
    // Tolerated or not as the pass decides; later tables are still measured.
    outcome.failure = std::current_exception();
  } catch (...) {
    outcome.failure = std::current_exception();
    ends = true;
  }
  outcome.output = std::move(output).str();
  outcome.problems = measurer.take_problems();
  // Read before the outcome is handed over: from then on the pass may take
  // this measurer over.
  outcome.connection_lost = measurer.connection_lost();
  ends = ends || (outcome.connection_lost && !outcome.timed_out);
  return {std::move(outcome), ends};
}

void TablePool::hand_over(Slot& slot, size_t index, std::pair<TableOutcome, bool> measured) {
  slot.current.reset();
  if (measured.second) cut_after(index);
  outcomes_.insert_or_assign(index, std::move(measured.first));
  ready_.notify_all();
}

void TablePool::cut_after(size_t index) {
  end_ = std::min(end_, index + 1);
  for (auto& slot : slots_) {
    if (slot->current && *slot->current > index) slot->measurer->interrupt();
  }
}
