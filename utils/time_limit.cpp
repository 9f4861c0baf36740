/*
 * Keeps one process-wide deadline behind a mutex, with a list of callbacks to run when it passes.
 * A Watcher sets the deadline and sleeps on its own thread until then or until it is destroyed; on
 * time-out it calls expire, which runs the callback of each live Watch. Other threads poll through
 * reached or check.
 */
#include "utils/time_limit.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "utils/errors.h"

namespace time_limit {
namespace {

struct State {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::seconds limit{0};
  bool expired = false;
  // A list, because each Watch keeps an iterator that must survive other insertions and removals.
  std::list<std::function<void()>> interrupts;
};

// Never destroyed: connections may still be closed while static objects go.
State& state() {
  static State* const shared = new State;
  return *shared;
}

}  // namespace

void set(std::chrono::seconds limit) {
  std::lock_guard lock(state().mutex);
  state().limit = limit;
  state().deadline = std::chrono::steady_clock::now() + limit;
}

void reset() {
  std::lock_guard lock(state().mutex);
  state().limit = std::chrono::seconds(0);
  state().deadline.reset();
  state().expired = false;
}

std::optional<std::chrono::steady_clock::time_point> deadline() {
  std::lock_guard lock(state().mutex);
  return state().deadline;
}

void expire() {
  std::lock_guard lock(state().mutex);
  state().expired = true;
  // The callbacks run with the mutex held, so a Watch cannot finish its destruction during one; a
  // callback must not call back into this namespace, or it would deadlock.
  for (const auto& interrupt : state().interrupts) interrupt();
}

bool expired() {
  std::lock_guard lock(state().mutex);
  return state().expired;
}

namespace {

// The caller must hold the state's mutex.
bool reached_locked() {
  return state().expired ||
         (state().deadline && std::chrono::steady_clock::now() >= *state().deadline);
}

}  // namespace

bool reached() {
  std::lock_guard lock(state().mutex);
  return reached_locked();
}

void check() {
  std::lock_guard lock(state().mutex);
  if (!reached_locked()) return;
  throw TimeLimitReached(fmt::format(
      "the run did not end within --max-time ({} s): the statements in flight were abandoned",
      state().limit.count()));
}

unsigned int login_seconds(unsigned int usual) {
  std::lock_guard lock(state().mutex);
  if (!state().deadline) return usual;
  const auto left = *state().deadline - std::chrono::steady_clock::now();
  // Rounded up, so that the login is not cut before the limit itself.
  const auto whole = std::chrono::ceil<std::chrono::seconds>(left).count();
  // With 2.3 s left and a usual 10 this gives 3; once the deadline has passed it gives 1. The
  // bounds need usual to be at least 1.
  return static_cast<unsigned int>(std::clamp<long long>(whole, 1, usual));
}

Watcher::Watcher(int seconds) {
  if (seconds <= 0) return;
  set(std::chrono::seconds(seconds));
  // The deadline is copied at the start, so a later set does not move this wait.
  thread_ = std::thread([this, limit = *deadline()] {
    std::unique_lock lock(mutex_);
    if (!finished_.wait_until(lock, limit, [this] { return done_; })) expire();
  });
}

Watcher::~Watcher() {
  {
    // Changed under the mutex so that the waiting thread cannot miss it between its test and its
    // sleep.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Watch::Watch(std::function<void()> interrupt) {
  std::lock_guard lock(state().mutex);
  entry_ = state().interrupts.insert(state().interrupts.end(), std::move(interrupt));
}

Watch::~Watch() {
  std::lock_guard lock(state().mutex);
  state().interrupts.erase(entry_);
}

}  // namespace time_limit
