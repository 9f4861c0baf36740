// The misbehaving frontends the description can stage: a switch to another
// login mechanism, a connection limit, statements never answered, a close
// right after an answer, an unreadable result and rows that trickle in.

#include <chrono>
#include <thread>

#include "fixtures.h"
#include "support/process.h"

using minitest::Client;
using minitest::Login;
using minitest::Reply;

namespace {

using Clock = std::chrono::steady_clock;

// Everything not set here keeps the defaults of Login: user root, database _statistics_ and no
// read timeout. A test that expects silence from the frontend has to set read_timeout_s itself, or
// its query would wait without end.
Login login_for(const FrontendProcess& fe, const std::string& password = "secret") {
  Login login;
  login.port = fe.port();
  login.password = password;
  return login;
}

// Measured on the steady clock, so a change of the system time during a test cannot bend the
// result.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Faults, AuthSwitchRecordsWhatTheClientRevealed) {
  struct Case {
    const char* mechanism;
    bool logs_in;
    const char* logged_answer;  // nullptr: the answer holds no password
  };
  const Case cases[] = {
      {"mysql_clear_password", true, "[login] mysql_clear_password answer: secret"},
      {"mysql_old_password", true, nullptr},
      {"sha256_password", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mechanism);
    // A fresh frontend for each mechanism keeps the logs apart, so log[0] belongs to this login.
    FrontendProcess fe(nlohmann::json{{"password", "secret"}, {"auth_switch", c.mechanism}});
    Client client;
    const Reply reply = client.connect(login_for(fe));
    // Compares success with the expectation and leaves the error number of a refused login open.
    EXPECT_EQ(reply.error == 0, c.logs_in) << reply.error << " " << reply.message;
    const std::vector<std::string> log = fe.statements();
    // Has to be fatal: the checks below read log[0], which does not exist in an empty log.
    ASSERT_FALSE(log.empty()) << "the switch was never answered";
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(log[0].rfind(std::string("[login] ") + c.mechanism + " answer: ", 0), 0u) << log[0];
    if (c.logged_answer) {
      // The clear-text answer ends with a zero byte and the log keeps it: "secret" is logged as
      // seven bytes. The byte is appended to a std::string because a zero inside the literal would
      // end the text there.
      EXPECT_EQ(log[0], std::string(c.logged_answer) + '\0');
    } else {
      EXPECT_EQ(log[0].find("secret"), std::string::npos) << log[0];
    }
  }
}

TEST(Faults, LoginsBeyondTheLimitAreRefusedUntilOneLeaves) {
  FrontendProcess fe(nlohmann::json{{"password", "secret"}, {"max_connections", 2}});
  // Held by pointer so that this one connection can be closed in the middle of the test, while
  // second stays logged in.
  auto first = std::make_unique<Client>();
  Client second;
  ASSERT_EQ(first->connect(login_for(fe)).error, 0u);
  ASSERT_EQ(second.connect(login_for(fe)).error, 0u);
  Client third;
  const Reply refused = third.connect(login_for(fe));
  EXPECT_EQ(refused.error, 1040u) << refused.message;
  EXPECT_EQ(refused.message, "Too many connections");
  // Destroying the client closes its connection. The fourth login follows without a pause or a
  // retry, so the place has to be free again by the time that login is judged.
  first.reset();
  Client fourth;
  EXPECT_EQ(fourth.connect(login_for(fe)).error, 0u);
}

TEST(Faults, LoginsBeyondTheLifetimeLimitAreRefusedForGood) {
  FrontendProcess fe(nlohmann::json{{"password", "secret"}, {"max_logins", 1}});
  {
    Client first;
    ASSERT_EQ(first.connect(login_for(fe)).error, 0u);
  }
  // The first client has left: the limit counts logins, not clients.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A new client for each attempt; the second one shows that a refusal does not give the used-up
    // login back.
    Client later;
    const Reply refused = later.connect(login_for(fe));
    EXPECT_EQ(refused.error, 1040u) << refused.message;
  }
}

TEST(Faults, StalledStatementIsNeverAnsweredButOthersAre) {
  FrontendProcess fe(
      nlohmann::json{{"password", "secret"}, {"overrides", {{{"sql", "hang"}, {"stall", true}}}}});
  Login login = login_for(fe);
  // Ends the wait for the answer that never comes; the default of 0 would leave the query hanging.
  login.read_timeout_s = 1;
  Client stalled;
  ASSERT_EQ(stalled.connect(login).error, 0u);
  const auto start = Clock::now();
  const Reply reply = stalled.query("hang");
  // 2013 is the client library's "lost connection during query", which it also reports when a read
  // times out.
  EXPECT_EQ(reply.error, 2013u) << reply.message;
  // Tells the timeout from a connection that was dropped at once, which would give the same error
  // much sooner. The bound lies a little under the one second to allow for timer tolerance.
  EXPECT_GE(seconds_since(start), 0.9);

  // The stalled client still exists here, so this login and its query are served beside it.
  Client other;
  ASSERT_EQ(other.connect(login_for(fe)).error, 0u);
  EXPECT_EQ(other.query("SHOW PROC '/dbs';").error, 0u);
}

TEST(Faults, CloseAfterAnswerIsVisibleWithTheAnswer) {
  // Repeated: the end of the stream must arrive together with the answer,
  // never a moment later.
  FrontendProcess fe(
      {{"password", "secret"},
       {"overrides",
        {{{"sql", "last"}, {"columns", {"a"}}, {"rows", {{"1"}}}, {"close_after", true}}}}});
  // One frontend serves all the rounds, so closing one connection must leave it ready for the next
  // login.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    Client client;
    ASSERT_EQ(client.connect(login_for(fe)).error, 0u);
    const Reply answer = client.query("last");
    ASSERT_EQ(answer.error, 0u) << answer.message;
    EXPECT_EQ(answer.rows.size(), 1u);
    // Has to follow the query directly: closed_by_peer looks once without waiting, and any step in
    // between would give a late close time to arrive.
    EXPECT_TRUE(client.closed_by_peer());
    EXPECT_EQ(client.query("SHOW PROC '/dbs';").error, 2013u);
  }
}

// An override with empty columns and rows passes the frontend's checks and is sent as a result;
// the client library then gives up on it with 2027, its error for a malformed packet.
TEST(Faults, ResultWithoutColumnsCannotBeRead) {
  FrontendProcess fe(nlohmann::json{{"password", "secret"},
                                    {"overrides",
                                     {{{"sql", "broken"},
                                       {"columns", nlohmann::json::array()},
                                       {"rows", nlohmann::json::array()}}}}});
  Client client;
  ASSERT_EQ(client.connect(login_for(fe)).error, 0u);
  EXPECT_EQ(client.query("broken").error, 2027u);
}

TEST(Faults, RowsTrickleInWithTheirPause) {
  FrontendProcess fe(nlohmann::json{{"password", "secret"},
                                    {"overrides",
                                     {{{"sql", "slow"},
                                       {"columns", {"a"}},
                                       {"rows", {{"1"}, {"2"}, {"3"}}},
                                       {"row_delay_ms", 400}}}}});
  Login login = login_for(fe);
  login.read_timeout_s = 1;  // longer than each pause, shorter than all of them
  Client client;
  ASSERT_EQ(client.connect(login).error, 0u);
  const auto start = Clock::now();
  const Reply reply = client.query("slow");
  EXPECT_EQ(reply.error, 0u) << reply.message;
  EXPECT_EQ(reply.rows.size(), 3u);
  // Three pauses of 400 ms make 1.2 s. Pausing just between the rows would take 0.8 s and fail
  // here, while holding all rows back for 1.2 s would run into the read timeout of one second.
  EXPECT_GE(seconds_since(start), 1.1);
}

}  // namespace
