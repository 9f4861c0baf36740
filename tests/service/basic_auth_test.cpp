// Basic authentication: passwords checked against bcrypt hashes made here
// with the system's crypt, other hash kinds refused, a success remembered
// only for the very credentials, and failed logins slowed per address.

#include "service/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/login_gate.h"

namespace {

using service::BasicAuth;
using service::LoginThrottle;
using std::chrono::milliseconds;

// A bcrypt hash of `password` at the lowest cost, made as an operator's
// tool would.
std::string bcrypt(const std::string& password, const char* prefix = "$2b$") {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  EXPECT_NE(crypt_gensalt_rn(prefix, 4, nullptr, 0, salt.data(), salt.size()), nullptr);
  crypt_data data{};
  const char* hash = crypt_rn(password.c_str(), salt.data(), &data, sizeof data);
  EXPECT_NE(hash, nullptr);
  return hash;
}

TEST(BcryptHash, AcceptsBcryptAndRefusesOtherKinds) {
  EXPECT_EQ(service::bcrypt_hash_fault(bcrypt("x", "$2b$")), std::nullopt);
  EXPECT_EQ(service::bcrypt_hash_fault(bcrypt("x", "$2y$")), std::nullopt);
  struct Case {
    std::string hash;
    std::string fault;
  };
  const std::vector<Case> cases{
      {"$6$salt$" + std::string(86, 'a'), "not a bcrypt hash"},
      {"$1$abcdefgh$abcdefghijklmnopqrstuv", "not a bcrypt hash"},
      {"plain password", "not a bcrypt hash"},
      {"$2b$04$" + std::string(52, 'a'), "60 characters"},
      {"$2b$4$" + std::string(54, 'a'), "no cost"},
      {"$2b$03$" + std::string(53, 'a'), "cost 3 is not between 4 and 31"},
      {"$2b$04$" + std::string(52, 'a') + "!", "outside ./A-Za-z0-9"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> fault = service::bcrypt_hash_fault(c.hash);
    ASSERT_TRUE(fault) << c.hash;
    EXPECT_NE(fault->find(c.fault), std::string::npos) << c.hash << ": " << *fault;
  }
}

TEST(BasicAuth, ChecksPasswordsAgainstTheirHashes) {
  BasicAuth auth({{"prometheus", bcrypt("s3cret")}, {"alice", bcrypt("wonder:land", "$2y$")}});
  ASSERT_TRUE(auth.enabled());
  EXPECT_TRUE(auth.check("prometheus", "s3cret"));
  EXPECT_TRUE(auth.check("alice", "wonder:land"));
  EXPECT_FALSE(auth.check("prometheus", "s3cret "));
  EXPECT_FALSE(auth.check("prometheus", "wonder:land"));
  EXPECT_FALSE(auth.check("alice", "s3cret"));
  EXPECT_FALSE(auth.check("bob", "s3cret"));
  EXPECT_FALSE(auth.check("", ""));
  EXPECT_FALSE(auth.check("prometheus", std::string("s3cret\0x", 8)));
  EXPECT_FALSE(BasicAuth({}).enabled());
}

TEST(BasicAuth, RemembersOnlyTheCredentialsThatSucceeded) {
  BasicAuth auth({{"prometheus", bcrypt("s3cret")}, {"alice", bcrypt("s3cret")}});
  EXPECT_FALSE(auth.known_good("prometheus", "s3cret"));
  EXPECT_FALSE(auth.check("prometheus", "wrong"));
  EXPECT_FALSE(auth.known_good("prometheus", "wrong"));
  ASSERT_TRUE(auth.check("prometheus", "s3cret"));
  EXPECT_TRUE(auth.known_good("prometheus", "s3cret"));
  // Same password, other user; and user and password shifted across the
  // boundary between them.
  EXPECT_FALSE(auth.known_good("alice", "s3cret"));
  EXPECT_FALSE(auth.known_good("prometheuss", "3cret"));
  // A new configuration starts with nothing remembered.
  BasicAuth reloaded({{"prometheus", bcrypt("other")}});
  EXPECT_FALSE(reloaded.known_good("prometheus", "s3cret"));
  EXPECT_FALSE(reloaded.check("prometheus", "s3cret"));
}

TEST(LoginThrottle, DelayDoublesPerAddressUpToTheCap) {
  LoginThrottle throttle;
  const auto start = LoginThrottle::Clock::now();
  std::vector<long> delays;
  for (int i = 0; i < 8; ++i)
    delays.push_back(std::chrono::duration_cast<milliseconds>(
                         throttle.failed("192.0.2.1", start + std::chrono::seconds(i)))
                         .count());
  EXPECT_EQ(delays, (std::vector<long>{250, 500, 1000, 2000, 4000, 8000, 8000, 8000}));
  // Another address is not slowed by the first one's failures.
  EXPECT_EQ(throttle.failed("192.0.2.2", start), milliseconds(250));
  // A success clears the address; so does a quarter of an hour without failing.
  throttle.succeeded("192.0.2.1");
  EXPECT_EQ(throttle.failed("192.0.2.1", start), milliseconds(250));
  EXPECT_EQ(throttle.failed("192.0.2.2", start + milliseconds(1)), milliseconds(500));
  EXPECT_EQ(throttle.failed("192.0.2.2", start + std::chrono::minutes(16)), milliseconds(250));
}

TEST(LoginThrottle, KeepsABoundedNumberOfAddresses) {
  LoginThrottle throttle;
  const auto start = LoginThrottle::Clock::now();
  throttle.failed("oldest", start);
  throttle.failed("oldest", start);
  for (size_t i = 0; i < LoginThrottle::kMaxAddresses; ++i)
    throttle.failed("198.51.100." + std::to_string(i), start + milliseconds(1));
  // "oldest" was forgotten to make room: it starts over.
  EXPECT_EQ(throttle.failed("oldest", start + milliseconds(2)), milliseconds(250));
}

TEST(LoginGate, AnswersSuccessAtOnceAndFailureAfterTheDelay) {
  service::LoginGate gate;
  auto auth = std::make_shared<BasicAuth>(
      std::vector<std::pair<std::string, std::string>>{{"prometheus", bcrypt("s3cret")}});
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> accepted;
    std::chrono::steady_clock::time_point at;
  };
  const auto submit = [&](const std::string& password, Answer& answer,
                          const std::string& address = "127.0.0.1") {
    gate.submit({.auth = auth,
                 .address = address,
                 .user = "prometheus",
                 .password = password,
                 .owner = &gate,
                 .done = [&answer](bool accepted) {
                   std::lock_guard lock(answer.mutex);
                   answer.accepted = accepted;
                   answer.at = std::chrono::steady_clock::now();
                   answer.done.notify_all();
                 }});
  };
  const auto wait = [](Answer& answer) {
    std::unique_lock lock(answer.mutex);
    answer.done.wait_for(lock, std::chrono::seconds(5),
                         [&] { return answer.accepted.has_value(); });
    return answer.accepted;
  };
  const auto start = std::chrono::steady_clock::now();
  Answer wrong;
  submit("wrong", wrong);
  Answer right;
  submit("s3cret", right, "127.0.0.2");
  EXPECT_EQ(wait(right), true);
  EXPECT_EQ(wait(wrong), false);
  EXPECT_GE(wrong.at - start, milliseconds(250));
  // The success came while the failure still waited.
  EXPECT_LT(right.at, wrong.at);

  // release() answers a waiting failure at once.
  Answer again;
  submit("wrong", again);
  std::this_thread::sleep_for(milliseconds(100));
  const auto released = std::chrono::steady_clock::now();
  gate.release(&gate);
  EXPECT_EQ(wait(again), false);
  EXPECT_LT(again.at - released, milliseconds(200));
}

// A client that tries many passwords over parallel connections gets one
// check per delay, not one per connection, and another client's login is
// not held up behind them.
TEST(LoginGate, AnAddressIsCheckedAgainOnlyOnceItsLastFailureIsAnswered) {
  service::LoginGate gate;
  auto auth = std::make_shared<BasicAuth>(
      std::vector<std::pair<std::string, std::string>>{{"prometheus", bcrypt("s3cret")}});
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::chrono::steady_clock::time_point> refused_at;
  std::optional<std::chrono::steady_clock::time_point> accepted_at;
  const auto submit = [&](const std::string& address, const std::string& password) {
    gate.submit({.auth = auth,
                 .address = address,
                 .user = "prometheus",
                 .password = password,
                 .owner = &gate,
                 .done = [&](bool accepted) {
                   std::lock_guard lock(mutex);
                   if (accepted)
                     accepted_at = std::chrono::steady_clock::now();
                   else
                     refused_at.push_back(std::chrono::steady_clock::now());
                   answered.notify_all();
                 }});
  };
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) submit("192.0.2.7", "guess " + std::to_string(i));
  submit("192.0.2.8", "s3cret");
  std::unique_lock lock(mutex);
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(10),
                                [&] { return refused_at.size() == 3 && accepted_at; }));
  EXPECT_LT(*accepted_at - start, milliseconds(500));
  // Checked at 0, 250 and 750 ms, answered 250, 500 and 1,000 ms after
  // each check: the third answer comes no sooner than 1.75 s.
  EXPECT_GE(refused_at[2] - start, milliseconds(1750));
  lock.unlock();
  gate.stop();
}

TEST(ConstantTimeComparison, ComparesWholeTexts) {
  EXPECT_TRUE(service::equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(service::equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(service::equal_in_constant_time("abc", "abcd"));
  EXPECT_TRUE(service::equal_in_constant_time("", ""));
}

}  // namespace
