#pragma once
// Basic authentication against the bcrypt hashes of the web configuration,
// and the slowing of failed logins per client address.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

// What is wrong with `hash` as a bcrypt hash ($2y$, $2b$ or $2a$, a cost
// from 04 to 31 and 53 characters of salt and digest), or nothing.
std::optional<std::string> bcrypt_hash_fault(std::string_view hash);

// The users of one web configuration. A check of a password costs a bcrypt
// (tens of milliseconds or more, by the hash's cost), so a success is kept
// for the life of this object, which lasts until the web configuration
// changes: the next requests with the same credentials are answered without
// one. What is kept is a keyed hash of the user and password (HMAC-SHA-256
// under a random key drawn once per object), never the password.
// Thread-safe.
class BasicAuth {
 public:
  // The hashes were checked with bcrypt_hash_fault when the configuration
  // was read.
  explicit BasicAuth(std::vector<std::pair<std::string, std::string>> users);

  bool enabled() const { return !users_.empty(); }

  // Whether these credentials were accepted before (no bcrypt).
  bool known_good(std::string_view user, std::string_view password) const;

  // Checks the password with the system's crypt. An unknown user costs a
  // bcrypt too, so that the time taken does not tell which users exist.
  bool check(std::string_view user, std::string_view password);

 private:
  using Digest = std::array<uint8_t, 32>;
  Digest digest_of(std::string_view user, std::string_view password) const;

  std::map<std::string, std::string, std::less<>> users_;
  // A hash of a random password of the users' cost, checked for unknown users.
  std::string decoy_hash_;
  std::array<uint8_t, 32> key_{};
  mutable std::mutex mutex_;
  std::vector<Digest> accepted_;
};

// How long the answer to a failed login waits, per client address: 250 ms
// for a first failure, doubling with each failure that follows within a
// quarter of an hour of the one before, up to 8 s; its next login is not
// checked before then. A success clears the address. The answer waits
// without holding a worker (see LoginGate), so other clients are not
// slowed. At most 4,096 addresses are kept; beyond
// that, the ones whose last failure is oldest are forgotten.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // Records a failure of `address` and returns how long its answer waits.
  Clock::duration failed(const std::string& address, Clock::time_point now = Clock::now());
  void succeeded(const std::string& address);
  // When the next login of `address` may be checked: not before the answer
  // to its last failure is due, so that a client gains no tries by opening
  // connections in parallel. Clock::time_point::min() for an address that
  // has not failed lately.
  Clock::time_point next_check(const std::string& address, Clock::time_point now = Clock::now());

  static constexpr Clock::duration kFirstDelay = std::chrono::milliseconds(250);
  static constexpr Clock::duration kLongestDelay = std::chrono::seconds(8);
  static constexpr Clock::duration kMemory = std::chrono::minutes(15);
  static constexpr size_t kMaxAddresses = 4096;

 private:
  struct Failures {
    unsigned count = 0;
    Clock::time_point last;
  };
  void forget_oldest();
  static Clock::duration delay_after(unsigned failures);

  std::mutex mutex_;
  std::map<std::string, Failures> failures_;
};

// Compares two byte strings in time that depends only on their lengths.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace service
