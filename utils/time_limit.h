#pragma once
// The whole run's time limit (--max-time), shared by every connection of the
// process. Once it has passed, the connections that are open are interrupted,
// and every statement or login ends with TimeLimitReached instead of printing
// a failure: the run ends there, keeping the lines printed before.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace time_limit {

// Sets the limit, `limit` from now; without a call there is none.
void set(std::chrono::seconds limit);
// Clears the limit and its passing, for the next run of a process that makes
// several (the service); call it while no connection is watched.
void reset();
// When the limit passes, if there is one.
std::optional<std::chrono::steady_clock::time_point> deadline();
// Marks the limit as passed and interrupts every watched connection; called
// by whoever watches the clock.
void expire();
bool expired();
// True once the limit has passed, whether or not its watcher has woken yet:
// a wait that gives up at the deadline can tell why it gave up.
bool reached();
// Throws TimeLimitReached once the limit has passed.
void check();
// The seconds a login may take: `usual`, or fewer (at least 1) when the
// limit passes sooner.
unsigned int login_seconds(unsigned int usual);

// Sets the limit, `seconds` from now (none when 0 or less), and watches it
// on a thread of its own while it lives: when the limit passes, every
// watched connection is interrupted. The run's limit (--max-time).
class Watcher {
 public:
  explicit Watcher(int seconds);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

// Keeps `interrupt` registered while it lives; it is called once, from
// another thread, if the limit passes meanwhile.
class Watch {
 public:
  explicit Watch(std::function<void()> interrupt);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  std::list<std::function<void()>>::iterator entry_;
};

}  // namespace time_limit
