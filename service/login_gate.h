#pragma once
// Where logins that are not known good are checked: on a thread of their
// own, so that a bcrypt (tens of milliseconds) or the wait after a failed
// login never holds one of the server's threads, which serve many
// connections each. The server suspends the connection, submits the login
// and is called back (done) with the verdict: at once for a success, after
// the client address's delay (LoginThrottle) for a failure. One check at a
// time also bounds the processor time that guessing can take, and a login
// from an address whose last failure is still being answered waits until
// then, while the logins of other addresses go ahead.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/basic_auth.h"

namespace service {

class LoginGate {
 public:
  struct Login {
    std::shared_ptr<BasicAuth> auth;
    std::string address;
    std::string user;
    std::string password;
    // What the login waits in (the server listener): release() answers
    // every login of one owner at once.
    const void* owner = nullptr;
    // Called once, on the gate's thread or in release()/stop().
    std::function<void(bool accepted)> done;
  };

  LoginGate();
  ~LoginGate();
  LoginGate(const LoginGate&) = delete;
  LoginGate& operator=(const LoginGate&) = delete;

  void submit(Login login);
  // Answers every login of `owner` as refused without waiting longer, and
  // returns once none of them is being checked; its logins submitted later
  // are refused at once, until forget(owner).
  void release(const void* owner);
  // `owner` is gone (its address may be used again).
  void forget(const void* owner);
  // Answers every login as refused and ends the thread.
  void stop();

  LoginThrottle& throttle() { return throttle_; }

 private:
  struct Refusal {
    LoginThrottle::Clock::time_point due;
    const void* owner;
    std::function<void(bool)> done;
  };
  void serve();
  // The first login whose address may be checked now, or logins_.end();
  // `earliest` is set to when the next one may be.
  std::deque<Login>::iterator next_ready(LoginThrottle::Clock::time_point now,
                                         LoginThrottle::Clock::time_point& earliest);
  void check_one(std::unique_lock<std::mutex>& lock, std::deque<Login>::iterator chosen);

  LoginThrottle throttle_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable checked_;
  std::deque<Login> logins_;
  std::vector<Refusal> refusals_;
  std::vector<const void*> released_;
  const void* checking_owner_ = nullptr;
  bool checking_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace service
