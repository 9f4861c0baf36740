// DbHanlder against a frontend that misbehaves: statements never answered or
// answered slowly, a close right after an answer, an unreadable answer, a
// statement ended from another thread, and login mechanisms that would reveal
// the password.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "support/process.h"
#include "utils/db_handler.h"
#include "utils/errors.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Goes into both the frontend's description and the client's settings, so the two match and a
// login fails only where a test stages it.
constexpr const char* kPassword = "pw";

// `extra` is merged in last with update(), so a key it shares with the base description replaces
// the base value. The login test adds its `auth_switch` key this way.
json cluster(json overrides, json extra = json::object()) {
  json description = {{"user", "root"},
                      {"password", kPassword},
                      {"databases", json::array({{{"id", "1"}, {"name", "db"}}})},
                      {"overrides", std::move(overrides)}};
  description.update(extra);
  return description;
}

// Gives one column `n` whose cells are the row numbers as text: a count of 3 gives the rows "0",
// "1" and "2". Callers add keys for delays or a close to the returned object.
json rows_answer(const std::string& sql, int row_count) {
  json rows = json::array();
  for (int i = 0; i < row_count; ++i) rows.push_back(json::array({std::to_string(i)}));
  return {{"sql", sql}, {"columns", {"n"}}, {"rows", rows}};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A frontend and a client logged in to it. Member order matters: the port is needed before `db`
// can be built, and `db` is declared last so that it is destroyed first, while its output stream
// and the frontend still exist.
struct Connected {
  explicit Connected(const json& description, int timeout_seconds = kDefaultTimeoutSeconds)
      : frontend(description) {
    ConnectionSettings settings{"127.0.0.1", frontend.port(), "root",         kPassword,
                                "",          TlsSettings{},   timeout_seconds};
    db = std::make_unique<DbHanlder>(settings, out);
    // With false, a successful login leaves no line in `out`. The tests compare the whole text, so
    // a login line would break each of them.
    db->open(false);
  }
  // Empties the stream as well, so each comparison covers only what was printed since the previous
  // call.
  std::string take_output() {
    std::string text = out.str();
    out.str("");
    return text;
  }
  FrontendProcess frontend;
  std::ostringstream out;
  std::unique_ptr<DbHanlder> db;
};

TEST(ConnectionFaults, UnansweredStatementTimesOutAndLosesTheConnection) {
  Connected c(cluster({{{"sql", "hang"}, {"stall", true}}}), 1);
  auto start = Clock::now();
  EXPECT_TRUE(c.db->query("hang").data.empty());
  // The lower bound sits just under the 1 s time-out to allow for timer rounding; the upper one
  // leaves room for a slow machine.
  EXPECT_GE(seconds_since(start), 0.9);
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_EQ(c.take_output(),
            "query failed: error 2013: timed out: the frontend sent nothing for 1 s (--timeout)\n");
  EXPECT_TRUE(c.db->connection_lost());

  // The clock starts again because this statement must fail at once: 0.5 s is half the time-out,
  // so a second full wait would not pass.
  start = Clock::now();
  c.db->query("SHOW PROC '/dbs';");
  EXPECT_LT(seconds_since(start), 0.5);
  EXPECT_EQ(c.take_output(), "query failed: error 2006: Server has gone away\n");
}

TEST(ConnectionFaults, RowsThatKeepArrivingAreNeverCut) {
  json slow = rows_answer("slow", 3);
  // Three rows at 400 ms each take about 1.2 s, yet no single gap reaches 1 s. The time-out limits
  // the silence between rows, not the length of the statement.
  slow["row_delay_ms"] = 400;
  Connected c(cluster({slow}), 1);
  const auto start = Clock::now();
  const QueryResult result = c.db->query("slow");
  EXPECT_GE(seconds_since(start), 1.1);  // longer than the time-out in all
  EXPECT_EQ(result.data.size(), 3u);
  EXPECT_EQ(c.take_output(), "");
  EXPECT_FALSE(c.db->connection_lost());
}

TEST(ConnectionFaults, CloseAfterAnAnswerIsSeenWithTheAnswer) {
  json closing = rows_answer("last", 1);
  closing["close_after"] = true;
  Connected c(cluster({closing}));
  EXPECT_EQ(c.db->query("last").data.size(), 1u);
  EXPECT_EQ(c.take_output(), "");
  // The loss is known as soon as the answer is in, without another statement having to fail first.
  EXPECT_TRUE(c.db->connection_lost());
  // The next statement reports 2013 here, whereas after a time-out it reports 2006. The texts are
  // compared in full, so the two cases must stay distinct.
  c.db->query("SHOW PROC '/dbs';");
  EXPECT_EQ(c.take_output(), "query failed: error 2013: Lost connection to server during query\n");
}

TEST(ConnectionFaults, UnreadableAnswerLeavesNothingForLaterStatements) {
  Connected c(cluster({{{"sql", "broken"}, {"columns", json::array()}, {"rows", json::array()}}}));
  c.db->query("broken");
  EXPECT_EQ(c.take_output(), "query failed: error 2027: Received malformed packet\n");
  EXPECT_TRUE(c.db->connection_lost());
  // What the frontend sent after the unreadable part is never read as an
  // answer: every later statement fails the same way.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(c.db->query("SHOW PROC '/dbs';").data.empty());
    EXPECT_EQ(c.take_output(), "query failed: error 2006: Server has gone away\n");
  }
}

TEST(ConnectionFaults, ServerErrorsKeepTheConnection) {
  Connected c(
      cluster({{{"sql", "bad"}, {"error", {{"code", 1105}, {"message", "no such thing"}}}}}));
  c.db->query("bad");
  EXPECT_EQ(c.take_output(), "query failed: error 1105: no such thing\n");
  EXPECT_FALSE(c.db->connection_lost());
  // One row is the cluster's single database, which shows that the connection still carries real
  // answers.
  EXPECT_EQ(c.db->query("SHOW PROC '/dbs';").data.size(), 1u);
}

TEST(ConnectionFaults, InterruptEndsAStatementInFlight) {
  Connected c(cluster({{{"sql", "hang"}, {"stall", true}}}), 0);
  std::thread interrupter([&] {
    // Gives the main thread time to send the statement and start waiting, so that interrupt()
    // meets a statement in flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.db->interrupt();
  });
  const auto start = Clock::now();
  c.db->query("hang");
  // The thread uses `c` by reference and must be joined before `c` goes away; destroying a
  // joinable std::thread would also end the program.
  interrupter.join();
  EXPECT_LT(seconds_since(start), 3.0);
  EXPECT_TRUE(c.db->connection_lost());
  // The text lacks the "timed out" wording of the first test, so it was interrupt() that ended the
  // statement.
  EXPECT_EQ(c.take_output(), "query failed: error 2013: Lost connection to server during query\n");
}

TEST(ConnectionFaults, LoginMechanismsThatRevealThePasswordAreRefused) {
  for (const char* mechanism : {"mysql_clear_password", "dialog", "mysql_old_password"}) {
    SCOPED_TRACE(mechanism);
    FrontendProcess frontend(cluster(json::array(), {{"auth_switch", mechanism}}));
    std::ostringstream out;
    // Built by hand instead of through Connected, whose constructor opens the connection itself
    // and would throw outside the try block.
    DbHanlder db("root", kPassword, "", "127.0.0.1", frontend.port(), out);
    try {
      db.open();
      // A login that succeeds would skip the catch block, and with it the check of the message.
      ADD_FAILURE() << "logged in";
    } catch (const ConnectError& error) {
      // Named as the frontend asked for it, not as the library's text says.
      EXPECT_NE(std::string(error.what())
                    .find(std::string("error 5010: the frontend asked for the login mechanism '") +
                          mechanism +
                          "', which this tool does not use, so the password was not sent "
                          "(accepted: mysql_native_password,client_ed25519; the others only with "
                          "ssl_mode verify_ca or verify_identity)"),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(out.str(), "connect failed\n");
    EXPECT_TRUE(frontend.statements().empty());  // no answer to the switch was sent
  }
}

}  // namespace
