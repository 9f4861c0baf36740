/*
 * Runs a worker thread over two collections under one mutex: logins awaiting a password check and
 * refusals awaiting their due time. submit() queues a login and wakes the worker; each pass of
 * serve() answers the refusals that are due, then checks at most one login or sleeps. A failed
 * check moves the login's callback into the refusals. Except for the immediate refusal in
 * submit(), callbacks run with the mutex held, so they must not call submit(), release(), forget()
 * or stop().
 */
#include "service/login_gate.h"

#include <algorithm>

namespace service {

// thread_ is declared last in the class, so the members serve() uses exist before it starts.
LoginGate::LoginGate() : thread_([this] { serve(); }) {}

LoginGate::~LoginGate() { stop(); }

void LoginGate::submit(Login login) {
  std::unique_lock lock(mutex_);
  if (stopping_ || std::find(released_.begin(), released_.end(), login.owner) != released_.end()) {
    lock.unlock();
    login.done(false);
    return;
  }
  logins_.push_back(std::move(login));
  wake_.notify_all();
}

void LoginGate::release(const void* owner) {
  std::unique_lock lock(mutex_);
  // Marked before the wait below, which gives up the mutex: a submit() in that time is refused
  // instead of queued.
  if (std::find(released_.begin(), released_.end(), owner) == released_.end())
    released_.push_back(owner);
  // Must come before the loops: a check that fails during this wait adds a refusal, which the
  // second loop then answers without its delay.
  checked_.wait(lock, [&] { return !checking_ || checking_owner_ != owner; });
  for (auto login = logins_.begin(); login != logins_.end();) {
    if (login->owner != owner) {
      ++login;
      continue;
    }
    login->done(false);
    login = logins_.erase(login);
  }
  for (auto refusal = refusals_.begin(); refusal != refusals_.end();) {
    if (refusal->owner != owner) {
      ++refusal;
      continue;
    }
    refusal->done(false);
    refusal = refusals_.erase(refusal);
  }
}

void LoginGate::forget(const void* owner) {
  std::lock_guard lock(mutex_);
  released_.erase(std::remove(released_.begin(), released_.end(), owner), released_.end());
}

void LoginGate::stop() {
  {
    std::unique_lock lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    wake_.notify_all();
  }
  // Joined without the mutex, which the worker needs to finish its check and see stopping_.
  if (thread_.joinable()) thread_.join();
  std::unique_lock lock(mutex_);
  for (Login& login : logins_) login.done(false);
  logins_.clear();
  for (Refusal& refusal : refusals_) refusal.done(false);
  refusals_.clear();
}

std::deque<LoginGate::Login>::iterator LoginGate::next_ready(
    LoginThrottle::Clock::time_point now, LoginThrottle::Clock::time_point& earliest) {
  earliest = LoginThrottle::Clock::time_point::max();
  // Goes in order of arrival but passes over addresses that must wait. With now at 10 s and next
  // checks at 12, 11 and 10 s, the third login is returned.
  for (auto login = logins_.begin(); login != logins_.end(); ++login) {
    const auto at = throttle_.next_check(login->address, now);
    if (at <= now) return login;
    earliest = std::min(earliest, at);
  }
  return logins_.end();
}

void LoginGate::check_one(std::unique_lock<std::mutex>& lock, std::deque<Login>::iterator chosen) {
  // Taken out of the queue before unlocking, since a submit() during the check would invalidate
  // the iterator.
  Login login = std::move(*chosen);
  logins_.erase(chosen);
  checking_ = true;
  checking_owner_ = login.owner;
  lock.unlock();
  const bool accepted = login.auth->check(login.user, login.password);
  std::fill(login.password.begin(), login.password.end(), '\0');
  LoginThrottle::Clock::duration delay{};
  if (accepted)
    throttle_.succeeded(login.address);
  else
    delay = throttle_.failed(login.address);
  lock.lock();
  // The verdict is delivered or stored before checking_ is cleared under the same lock, so
  // release() cannot miss it.
  if (accepted)
    login.done(true);
  else
    refusals_.push_back(Refusal{.due = LoginThrottle::Clock::now() + delay,
                                .owner = login.owner,
                                .done = std::move(login.done)});
  checking_ = false;
  checking_owner_ = nullptr;
  checked_.notify_all();
}

void LoginGate::serve() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = LoginThrottle::Clock::now();
    for (auto refusal = refusals_.begin(); refusal != refusals_.end();) {
      if (refusal->due > now) {
        ++refusal;
        continue;
      }
      refusal->done(false);
      refusal = refusals_.erase(refusal);
    }
    auto earliest = LoginThrottle::Clock::time_point::max();
    if (const auto ready = next_ready(now, earliest); ready != logins_.end()) {
      check_one(lock, ready);
      continue;
    }
    for (const Refusal& refusal : refusals_) earliest = std::min(earliest, refusal.due);
    // With nothing pending, only a notification can bring work. Otherwise a refusal due in 3 s and
    // an address free in 5 s give a sleep of 3 s; an early wake-up just costs another pass.
    if (earliest == LoginThrottle::Clock::time_point::max())
      wake_.wait(lock);
    else
      wake_.wait_until(lock, earliest);
  }
}

}  // namespace service
