// DbHanlder against a real MariaDB server, started by the CTest fixture
// "mariadb" (mariadb_server.sh), which writes its port to $HR_MARIADB_STATE/port.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "started_server.h"
#include "utils/db_handler.h"
#include "utils/errors.h"

namespace {

// No test here creates these accounts or this database: the server must already have them.
const char* const kUser = "hr_user";
const char* const kPassword = "hr-secret";
const char* const kNoPasswordUser = "hr_nopass";
const char* const kDatabase = "hr_test";

// Counts line ends, so a last line without one is not counted.
size_t line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// NULL gets a visible marker so that it cannot pass for empty text. The value is copied, so the
// returned string does not depend on the result it came from.
std::string text_of(Value value) { return value ? std::string(*value) : std::string("<NULL>"); }

// Gives every test the port of the running server and helpers to connect and to read one value.
// Each test opens its own connections, so session state such as temporary tables does not pass
// from one test to another.
class MariaDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    const std::optional<StartedServer> server = started_server("", why);
    // After a fatal failure in SetUp, GoogleTest skips the test body, so no test runs with port 0.
    ASSERT_TRUE(server) << why;
    port_ = server->port;
  }

  // An open connection whose printed lines go to `out`.
  std::unique_ptr<DbHanlder> connect(std::ostream& out, const std::string& user = kUser,
                                     const std::string& password = kPassword,
                                     const std::string& host = "127.0.0.1") {
    // Failed statements print to `out` long after the login, so the tests declare the stream
    // before the handler and it is destroyed later.
    auto handler = std::make_unique<DbHanlder>(user, password, kDatabase, host, port_, out);
    handler->open();
    return handler;
  }

  // The one value of a one-row, one-column statement.
  static std::string single(DbHanlder& db, std::string_view sql) {
    QueryResult result = db.query(sql);
    // A failed statement has no rows and ends here too, so a comparison with the expected value
    // fails instead of reading past the end.
    if (result.data.size() != 1 || result.data[0].size() != 1) return "<no single value>";
    return text_of(result.data[0][0]);
  }

  int port_ = 0;
};

TEST_F(MariaDbTest, LogsInWithAndWithoutPassword) {
  struct Case {
    const char* user;
    const char* password;
  };
  for (const Case& c : {Case{kNoPasswordUser, ""}, Case{kUser, kPassword}}) {
    SCOPED_TRACE(c.user);
    std::ostringstream out;
    auto db = connect(out, c.user, c.password);
    EXPECT_EQ(out.str(), "connect successful\n");
    // CURRENT_USER() names the account the server matched, not the client's address, hence the %
    // host.
    EXPECT_EQ(single(*db, "SELECT CURRENT_USER()"), std::string(c.user) + "@%");
    EXPECT_EQ(single(*db, "SELECT DATABASE()"), kDatabase);
    EXPECT_EQ(single(*db, "SELECT @@character_set_client"), "utf8mb3");
    // Still only the login line: successful statements print nothing.
    EXPECT_EQ(out.str(), "connect successful\n");
  }
}

TEST_F(MariaDbTest, QuietOpenPrintsNothing) {
  std::ostringstream out;
  DbHanlder db(kUser, kPassword, "", "127.0.0.1", port_, out);
  db.open(false);
  EXPECT_EQ(out.str(), "");
  // No default database was asked for.
  QueryResult result = db.query("SELECT DATABASE()");
  ASSERT_EQ(result.data.size(), 1u);
  // DATABASE() is NULL when no default database is selected.
  EXPECT_FALSE(result.data[0][0].has_value());
}

TEST_F(MariaDbTest, WrongPasswordFailsWithoutReachHintAndWithoutThePassword) {
  const std::string wrong = "Wr0ng-pa55word";
  std::ostringstream out;
  DbHanlder db(kUser, wrong, kDatabase, "127.0.0.1", port_, out);
  // Declared outside the try block so that the checks below can read it after the exception is
  // gone.
  std::string message;
  try {
    db.open();
    ADD_FAILURE() << "open() succeeded with a wrong password";
  } catch (const ConnectError& e) {
    message = e.what();
  }
  // The whole output is compared, so a hint about an unreachable server would fail here. 1045 is
  // the server's code for denied access.
  EXPECT_EQ(out.str(), "connect failed\n");
  EXPECT_NE(message.find("1045"), std::string::npos) << message;
  EXPECT_NE(message.find("Access denied"), std::string::npos) << message;
  EXPECT_EQ(message.find(wrong), std::string::npos) << message;
  EXPECT_EQ(out.str().find(wrong), std::string::npos);
  // Nothing can run on a connection that never opened.
  std::ostringstream later;
  // A fresh stream separates the line of the failed statement from that of the failed login. The
  // query returns an empty result and does not throw.
  db.set_output(later);
  EXPECT_TRUE(db.query("SELECT 1").fields.empty());
  EXPECT_EQ(line_count(later.str()), 1u);
}

// The server's socket is in a private folder, so only TCP can reach it under
// "localhost" or an empty host; the server also reports how the client came in.
TEST_F(MariaDbTest, LocalHostNamesConnectOverTcp) {
  // On Unix the client library takes "localhost" to mean the local socket, which would fail here.
  for (const std::string host : {"localhost", ""}) {
    SCOPED_TRACE("host '" + host + "'");
    std::ostringstream out;
    auto db = connect(out, kUser, kPassword, host);
    EXPECT_EQ(out.str(), "connect successful\n");
    const std::string client =
        single(*db, "SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()");
    // For a TCP client HOST is the address and a port that varies, so only the start is compared;
    // rfind from position 0 is a prefix test.
    EXPECT_EQ(client.rfind("127.0.0.1:", 0), 0u) << client;
  }
}

TEST_F(MariaDbTest, FailedStatementPrintsOneLineAndConnectionStaysUsable) {
  std::ostringstream out;
  auto db = connect(out);
  // Drops the login line, so that the count below covers the failed statement alone.
  out.str("");
  // The server quotes the statement in its message, line breaks included.
  QueryResult result = db->query("SELEC 1\nFROM\r\nnowhere");
  EXPECT_TRUE(result.fields.empty());
  EXPECT_TRUE(result.data.empty());
  EXPECT_TRUE(DbHanlder::format(result.fields, result.data).empty());
  // The statement contains line breaks, so printing the server's message unchanged could give more
  // than one line. 1064 is the code for a syntax error, and 1146 below for a missing table.
  EXPECT_EQ(line_count(out.str()), 1u) << out.str();
  EXPECT_NE(out.str().find("1064"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("syntax"), std::string::npos) << out.str();

  out.str("");
  result = db->query("SELECT * FROM hr_test.missing_table");
  EXPECT_TRUE(result.fields.empty());
  EXPECT_EQ(line_count(out.str()), 1u);
  EXPECT_NE(out.str().find("1146"), std::string::npos) << out.str();

  out.str("");
  EXPECT_EQ(single(*db, "SELECT 41 + 1"), "42");
  EXPECT_EQ(out.str(), "");
}

TEST_F(MariaDbTest, LaterOfTwoSameNamedColumnsWins) {
  std::ostringstream out;
  auto db = connect(out);
  QueryResult result = db->query("SELECT 1 AS a, 2 AS a, 3 AS b");
  ASSERT_EQ(result.fields.size(), 3u);
  EXPECT_EQ(result.fields[0].name, "a");
  EXPECT_EQ(result.fields[1].name, "a");
  ASSERT_EQ(result.data.size(), 1u);
  // The raw row keeps both columns by position. Only format, which keys a row by column name, lets
  // the second "a" replace the first, giving 2.
  EXPECT_EQ(text_of(result.data[0][0]), "1");
  auto rows = DbHanlder::format(result.fields, result.data);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text_of(rows[0].at("a")), "2");
  EXPECT_EQ(text_of(rows[0].at("b")), "3");
}

TEST_F(MariaDbTest, NullIsDistinctFromEmptyText) {
  std::ostringstream out;
  auto db = connect(out);
  QueryResult result = db->query("SELECT NULL AS n, '' AS e, 'x' AS t");
  ASSERT_EQ(result.data.size(), 1u);
  auto rows = DbHanlder::format(result.fields, result.data);
  EXPECT_FALSE(rows[0].at("n").has_value());
  ASSERT_TRUE(rows[0].at("e").has_value());
  EXPECT_EQ(*rows[0].at("e"), "");
  EXPECT_EQ(text_of(rows[0].at("t")), "x");
}

TEST_F(MariaDbTest, StatementWithoutRowsGivesDescriptorsOnly) {
  std::ostringstream out;
  auto db = connect(out);
  out.str("");
  // The condition is never true, yet the server still describes both columns. This differs from a
  // failed statement, which has no fields either.
  QueryResult result = db->query("SELECT 1 AS x, 'y' AS `Data Size` FROM DUAL WHERE 1 = 0");
  ASSERT_EQ(result.fields.size(), 2u);
  EXPECT_EQ(result.fields[0].name, "x");
  EXPECT_EQ(result.fields[1].name, "Data Size");
  EXPECT_TRUE(result.data.empty());
  EXPECT_TRUE(DbHanlder::format(result.fields, result.data).empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(MariaDbTest, StatementsWithoutResultSetReturnEmpty) {
  std::ostringstream out;
  auto db = connect(out);
  out.str("");
  // The order matters: the INSERT needs the table created just before it. The table is temporary,
  // so it goes away with the connection and needs no cleanup.
  for (const char* sql : {"DO 1", "CREATE TEMPORARY TABLE t (v VARCHAR(20))",
                          "INSERT INTO t VALUES ('a'), (NULL)", "SET @answer = 42"}) {
    SCOPED_TRACE(sql);
    QueryResult result = db->query(sql);
    EXPECT_TRUE(result.fields.empty());
    EXPECT_TRUE(result.data.empty());
  }
  // A failed statement also returns an empty result; the missing error line is what shows that
  // these four succeeded.
  EXPECT_EQ(out.str(), "");
  // "v IS NULL" is 0 for 'a' and 1 for NULL, which puts the NULL row last; MariaDB would otherwise
  // sort it first.
  QueryResult rows = db->query("SELECT v FROM t ORDER BY v IS NULL, v");
  ASSERT_EQ(rows.data.size(), 2u);
  EXPECT_EQ(text_of(rows.data[0][0]), "a");
  EXPECT_FALSE(rows.data[1][0].has_value());
  EXPECT_EQ(single(*db, "SELECT @answer"), "42");
}

TEST_F(MariaDbTest, NonAsciiTextRoundTripsInUtf8) {
  std::ostringstream out;
  auto db = connect(out);
  // Mixes characters of one, two and three bytes: 17 characters in 25 bytes, so a count by bytes
  // would give 25.
  const std::string text = "Zürich – 東京 Ωmega";
  QueryResult result =
      db->query("SELECT '" + text + "' AS `größe`, CHAR_LENGTH('" + text + "') AS n");
  ASSERT_EQ(result.fields.size(), 2u);
  EXPECT_EQ(result.fields[0].name, "größe");
  ASSERT_EQ(result.data.size(), 1u);
  EXPECT_EQ(text_of(result.data[0][0]), text);
  // Counted in characters, so the server read the text as UTF-8, not as bytes.
  EXPECT_EQ(text_of(result.data[0][1]), "17");
}

TEST_F(MariaDbTest, EmbeddedNulBytesSurviveBothWays) {
  std::ostringstream out;
  auto db = connect(out);
  out.str("");
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "a".
  const std::string nul_text("a\0b", 3);
  const std::string sql = "SELECT '" + nul_text + "' AS sent, LENGTH('" + nul_text +
                          "') AS sent_length, CONCAT('x', CHAR(0), 'y') AS built";
  QueryResult result = db->query(sql);
  EXPECT_EQ(out.str(), "");
  ASSERT_EQ(result.data.size(), 1u);
  EXPECT_EQ(text_of(result.data[0][0]), std::string("a\0b", 3));
  // The server counted three bytes, so the statement was sent by length and not cut at the NUL.
  // The next check covers a NUL made by the server itself.
  EXPECT_EQ(text_of(result.data[0][1]), "3");
  EXPECT_EQ(text_of(result.data[0][2]), std::string("x\0y", 3));
}

// Results point into the client library's stored result; they must stay
// readable after later statements and after the connection is gone.
TEST_F(MariaDbTest, ResultsOutliveLaterStatementsAndTheConnection) {
  std::ostringstream out;
  auto db = connect(out);
  QueryResult large = db->query(
      "SELECT seq, CONCAT('value-', seq) AS v, IF(seq % 7 = 0, NULL, seq * 2) AS d "
      "FROM seq_1_to_20000");
  QueryResult other = db->query("SELECT 'other' AS v");
  // Destroys the handler before anything is read, so the checks below work only if the results own
  // or share their storage.
  db.reset();
  ASSERT_EQ(large.data.size(), 20000u);
  ASSERT_EQ(other.data.size(), 1u);
  EXPECT_EQ(text_of(other.data[0][0]), "other");
  size_t checked = 0;
  for (Row row : large.data) {
    ++checked;
    ASSERT_EQ(row.size(), 3u);
    const std::string seq = std::to_string(checked);
    ASSERT_EQ(text_of(row[0]), seq);
    ASSERT_EQ(text_of(row[1]), "value-" + seq);
    // Every seventh row is NULL, the others twice their number: row 7 gives <NULL>, row 8 gives
    // 16. The assertions stop at the first wrong row instead of reporting thousands.
    ASSERT_EQ(text_of(row[2]), checked % 7 == 0 ? "<NULL>" : std::to_string(checked * 2));
  }
  EXPECT_EQ(checked, 20000u);
  QueryResult copy = large;
  // Replacing the original shows that the copy keeps the rows alive by itself.
  large = QueryResult{};
  auto rows = DbHanlder::format(copy.fields, copy.data);
  EXPECT_EQ(text_of(rows[19999].at("v")), "value-20000");
}

// A connection the server ends is not re-opened: every later statement
// fails on its own line.
TEST_F(MariaDbTest, LostConnectionFailsEveryLaterStatement) {
  std::ostringstream out;
  auto victim = connect(out);
  // The id has to be read while the connection still works, as the second connection needs it to
  // end the first.
  const std::string id = single(*victim, "SELECT CONNECTION_ID()");
  std::ostringstream admin_out;
  auto admin = connect(admin_out);
  admin->query("KILL CONNECTION " + id);
  // A failed KILL would have added an error line here, and the rest would then test a live
  // connection.
  EXPECT_EQ(admin_out.str(), "connect successful\n");

  out.str("");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    QueryResult result = victim->query("SELECT 1");
    EXPECT_TRUE(result.fields.empty());
    EXPECT_TRUE(result.data.empty());
    // The output is not cleared between attempts, so the count must grow by exactly one each time:
    // 1, 2, 3.
    EXPECT_EQ(line_count(out.str()), static_cast<size_t>(attempt)) << out.str();
  }
  // Each line names the loss: lost during the statement, gone before it, or
  // the server's own "connection was killed".
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.find("error 2013:") != std::string::npos ||
                line.find("error 2006:") != std::string::npos ||
                line.find("error 1927:") != std::string::npos)
        << line;
  }
  EXPECT_NE(single(*admin, "SELECT 1"), "");
}

}  // namespace
