// DbHanlder against the simulated frontend (and against loopback ports where
// nothing answers): logins, answer shapes and every way a statement can fail.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "utils/db_handler.h"
#include "utils/errors.h"

namespace {

using nlohmann::json;

// Counts line ends, so a last line without one is left out: "a" gives 0 here but one entry from
// lines_of().
size_t line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// Makes NULL visible as a marker, so that it cannot be mistaken for an empty cell in a comparison.
std::string text_of(Value value) { return value ? std::string(*value) : std::string("<NULL>"); }

// A final line end adds no empty entry: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A small cluster with one login; overrides stage the unusual answers.
json cluster(const std::string& password, json overrides = json::array()) {
  // Tests rely on this shape: one database and one table, so a listing of `/dbs` or `/dbs/10001`
  // has exactly one row unless an override replaces it. The prefix in the database name is
  // expected back unchanged.
  return {
      {"user", "root"},
      {"password", password},
      {"databases",
       json::array({{{"id", "10001"},
                     {"name", "default_cluster:sales"},
                     {"tables", json::array({{{"name", "orders"}, {"type", "OLAP"}}})}}})},
      {"overrides", std::move(overrides)},
  };
}

// A loopback socket bound to a port, in one of three states.
enum class Peer {
  refusing,    // the port is free again at once, so connects are refused
  unanswered,  // a listener whose accept queue is full, so connects wait for
               // an answer that never comes (a frontend that cannot be reached)
  silent,      // connects succeed, but no greeting ever comes
};

// The constructor brings the socket into the wanted state and the destructor closes whatever is
// still open. Except for `refusing`, the object must therefore live as long as a client is meant
// to meet that state.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(Peer peer) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started while it is open. An inherited
    // copy of the listener would keep the port alive after close().
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind a loopback socket");
    }
    socklen_t size = sizeof address;
    // Binding port 0 lets the kernel choose a free port. This call writes the chosen one back into
    // `address`, which the filler connections below also connect to.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The port was bound but never listened on, so once it is closed a connect is turned away at
    // once. Setting `fd_` to -1 keeps the destructor from closing the same number again, which
    // might belong to something else by then.
    if (peer == Peer::refusing) {
      close(fd_);
      fd_ = -1;
      return;
    }
    // The kernel completes handshakes up to the backlog without any accept(). A backlog of 8
    // therefore lets a client of a `silent` socket connect and then wait for a greeting, while 0
    // leaves as little room as possible for the fillers to use up.
    if (listen(fd_, peer == Peer::silent ? 8 : 0) != 0)
      throw std::runtime_error("cannot listen on a loopback socket");
    if (peer == Peer::silent) return;
    // Connections that are never accepted fill the queue.
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a connect that finds the queue full would otherwise hold up this
      // constructor. Four attempts are more than a backlog of 0 has room for, so a later client
      // finds no place.
      int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(client);
    }
  }
  ~LoopbackSocket() {
    for (int client : fillers_) close(client);
    // `fd_` is -1 for a refusing socket, which has nothing left to close.
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Owned by this object; the descriptors stay open until the destructor runs.
  std::vector<int> fillers_;
};

// Keeps what open() printed apart from what it threw, since the tests expect different details in
// each.
struct OpenOutcome {
  std::string out;
  std::string error;  // what() of the ConnectError; empty when open() succeeded
};

// The stream handed to set_output() is local and gone once this returns. A caller that goes on
// using `db` has to set another stream first, as the accepted logins below do. Only ConnectError
// is turned into an outcome; another exception leaves the function and fails the test.
OpenOutcome try_open(DbHanlder& db) {
  std::ostringstream out;
  db.set_output(out);
  OpenOutcome outcome;
  try {
    db.open();
  } catch (const ConnectError& e) {
    outcome.error = e.what();
  }
  outcome.out = out.str();
  return outcome;
}

TEST(DbHanlderConnectTest, RefusedPortNamesTheFrontendToCheck) {
  // The temporary ends with this statement, which does no harm here: a refusing socket has already
  // closed its descriptor, and only the port number is needed.
  const int port = LoopbackSocket(Peer::refusing).port();
  DbHanlder db("root", "pw-not-shown", "_statistics_", "127.0.0.1", port);
  const auto started = std::chrono::steady_clock::now();
  OpenOutcome outcome = try_open(db);
  // A refusal is an answer, so it has to be reported without sitting through a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  const auto lines = lines_of(outcome.out);
  // Stops the test here when the count is wrong, because lines[1] is read below.
  ASSERT_EQ(lines.size(), 2u) << outcome.out;
  EXPECT_EQ(lines[0], "connect failed");
  EXPECT_NE(lines[1].find("127.0.0.1:" + std::to_string(port)), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("fe_query_port"), std::string::npos) << lines[1];
  ASSERT_FALSE(outcome.error.empty()) << "open() did not throw ConnectError";
  // Client libraries use either number for a server that cannot be reached, so both are accepted.
  EXPECT_TRUE(outcome.error.find("error 2002:") != std::string::npos ||
              outcome.error.find("error 2003:") != std::string::npos)
      << outcome.error;
  // Joining the two texts lets one search show that the password appears in neither the output nor
  // the exception.
  EXPECT_EQ((outcome.out + outcome.error).find("pw-not-shown"), std::string::npos);
  EXPECT_EQ(outcome.out.find("connect successful"), std::string::npos);
}

// A frontend that never answers the connection, or never greets: --timeout
// ends the attempt (a connection never answered counts as "cannot be
// reached" too).
TEST(DbHanlderConnectTest, UnansweredConnectAndGreetingTimeOut) {
  for (const Peer peer : {Peer::unanswered, Peer::silent}) {
    SCOPED_TRACE(peer == Peer::silent ? "no greeting" : "connect not answered");
    LoopbackSocket frontend(peer);
    // Built from ConnectionSettings because its last value is the time-out, here 1 s.
    DbHanlder db(
        ConnectionSettings{"127.0.0.1", frontend.port(), "root", "", "", TlsSettings{}, 1});
    const auto started = std::chrono::steady_clock::now();
    OpenOutcome outcome = try_open(db);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Slightly less than the 1 s time-out, to allow for timer rounding. An attempt that fails
    // early, for instance because it was refused, would not reach it.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    const auto lines = lines_of(outcome.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "connect failed");
    // Only the connect that was never answered must give the second line with the port to check.
    // After a connect that succeeded, the test asks for no more than the first line.
    if (peer == Peer::unanswered) {
      ASSERT_EQ(lines.size(), 2u) << outcome.out;
      EXPECT_NE(lines[1].find(std::to_string(frontend.port())), std::string::npos) << lines[1];
    }
    EXPECT_FALSE(outcome.error.empty());
  }
}

TEST(DbHanlderFrontendTest, LoginsRightAndWrong) {
  struct Case {
    const char* what;
    std::string configured;
    std::string given;
    bool accepted;
  };
  // An empty password is right only where none is configured, so it appears both in an accepted
  // case and in a refused one.
  const Case cases[] = {
      {"empty password", "", "", true},
      {"password", "s3cret!", "s3cret!", true},
      {"wrong password", "s3cret!", "wrong-guess", false},
      {"password where none is set", "", "unexpected-pw", false},
      {"empty password where one is set", "s3cret!", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The password belongs to the cluster description, so each case needs a frontend of its own.
    FrontendProcess frontend(cluster(c.configured));
    DbHanlder db("root", c.given, "_statistics_", "127.0.0.1", frontend.port());
    OpenOutcome outcome = try_open(db);
    if (c.accepted) {
      EXPECT_EQ(outcome.out, "connect successful\n");
      EXPECT_EQ(outcome.error, "");
      std::ostringstream out;
      db.set_output(out);
      // Runs a statement as well, since the success line alone would not show that the session can
      // be used. Cell 1 is the database name, after the id in cell 0.
      QueryResult dbs = db.query("SHOW PROC '/dbs';");
      ASSERT_EQ(dbs.data.size(), 1u) << out.str();
      EXPECT_EQ(text_of(dbs.data[0][1]), "default_cluster:sales");
      EXPECT_EQ(out.str(), "");
    } else {
      // Refused by the frontend: it was reached, so no hint about the address.
      EXPECT_EQ(outcome.out, "connect failed\n");
      // 1045 is the server's "access denied" number, which tells a refused login from a failed
      // connect.
      EXPECT_NE(outcome.error.find("1045"), std::string::npos) << outcome.error;
      // Searching for an empty string finds it at position 0, so without this guard the case with
      // the empty password would always fail.
      if (!c.given.empty()) {
        EXPECT_EQ(outcome.error.find(c.given), std::string::npos) << outcome.error;
      }
    }
  }
}

// Overrides for the unusual answers; everything else comes from the cluster.
const char* const kOverrides = R"([
  {"sql": "SHOW PROC '/dbs';", "error": {"code": 1105, "message": "proc busy"}},
  {"sql": "show create table `sales`.`orders`;", "drop": true},
  {"sql": "SELECT raw", "columns": ["DbId", "DbName", "DbName", "Extra"],
   "rows": [["1", null, "late", ""], ["2", "early", null, null]]},
  {"sql": "SELECT none", "columns": ["TableName", "Type"], "rows": []},
  {"sql": "SET anything", "ok": true}
])";

// Each test gets a new fixture, so a connection lost in one does not affect the next. `db_` is
// declared last because its constructor needs the port and the stream, and so that it is destroyed
// before both.
class DbHanlderAnswersTest : public ::testing::Test {
 protected:
  DbHanlderAnswersTest()
      : frontend_(cluster("pw", json::parse(kOverrides))),
        db_("root", "pw", "_statistics_", "127.0.0.1", frontend_.port(), out_) {
    // Opened with false so that no login line lands in `out_`; the tests count the lines their own
    // statements print.
    db_.open(false);
  }

  // Clears the stream too, so a count of one line refers to the latest statement alone.
  std::string take_output() {
    std::string text = out_.str();
    out_.str("");
    return text;
  }

  FrontendProcess frontend_;
  std::ostringstream out_;
  DbHanlder db_;
};

TEST_F(DbHanlderAnswersTest, ErrorAnswerPrintsOneLineAndGivesNothing) {
  // The override replaces the cluster's own answer to exactly this text. The listing of
  // `/dbs/10001` is untouched and serves below to show that the connection still works.
  QueryResult result = db_.query("SHOW PROC '/dbs';");
  EXPECT_TRUE(result.fields.empty());
  EXPECT_TRUE(result.data.empty());
  EXPECT_TRUE(result.status.failed);
  EXPECT_EQ(result.status.error, 1105u);
  EXPECT_FALSE(result.status.connection_lost);
  // Formatting a failed result yields no rows, so code that loops over them does nothing.
  EXPECT_TRUE(DbHanlder::format(result.fields, result.data).empty());
  const std::string printed = take_output();
  EXPECT_EQ(line_count(printed), 1u) << printed;
  EXPECT_NE(printed.find("1105"), std::string::npos) << printed;
  EXPECT_NE(printed.find("proc busy"), std::string::npos) << printed;

  // Statements the frontend does not know fail the same way; the connection stays.
  result = db_.query("SELECT nonsense FROM nowhere");
  EXPECT_TRUE(result.fields.empty());
  EXPECT_NE(take_output().find("1064"), std::string::npos);
  EXPECT_EQ(db_.query("SHOW PROC '/dbs/10001';").data.size(), 1u);
  EXPECT_EQ(take_output(), "");
}

TEST_F(DbHanlderAnswersTest, DroppedConnectionFailsThisAndEveryLaterStatement) {
  // Only the first statement has a `drop` override. The frontend could answer the other two, so
  // they can fail only because the connection is gone.
  const std::vector<std::string> statements = {"show create table `sales`.`orders`;",
                                               "SHOW PROC '/dbs/10001';", "SELECT raw"};
  for (size_t i = 0; i < statements.size(); ++i) {
    SCOPED_TRACE(statements[i]);
    QueryResult result = db_.query(statements[i]);
    EXPECT_TRUE(result.status.failed);
    EXPECT_TRUE(result.status.connection_lost);
    // 2013 stands for a connection lost during a statement and 2006 for one that was already gone.
    // The loop covers both situations and accepts either number.
    EXPECT_TRUE(result.status.error == 2006 || result.status.error == 2013) << result.status.error;
    EXPECT_TRUE(result.fields.empty());
    EXPECT_TRUE(result.data.empty());
    const std::string printed = take_output();
    EXPECT_EQ(line_count(printed), 1u) << printed;
    // This prefix matches both "error 2006" and "error 2013".
    EXPECT_NE(printed.find("error 20"), std::string::npos) << printed;
  }
  // No reconnection: only the statement before the drop reached the frontend.
  const auto received = frontend_.statements();
  // A quiet reconnection would have let this statement through, and it would then be in the
  // frontend's list.
  EXPECT_EQ(std::count(received.begin(), received.end(), "SHOW PROC '/dbs/10001';"), 0);
}

TEST_F(DbHanlderAnswersTest, RawColumnsWithNullsAndDuplicateNames) {
  QueryResult result = db_.query("SELECT raw");
  EXPECT_EQ(take_output(), "");
  // Both columns called `DbName` are kept, in order. Names are merged only by format(), so callers
  // that need each column use the index.
  ASSERT_EQ(result.fields.size(), 4u);
  EXPECT_EQ(result.fields[1].name, "DbName");
  EXPECT_EQ(result.fields[2].name, "DbName");
  ASSERT_EQ(result.data.size(), 2u);
  EXPECT_EQ(text_of(result.data[0][1]), "<NULL>");
  EXPECT_EQ(text_of(result.data[1][1]), "early");

  auto rows = DbHanlder::format(result.fields, result.data);
  ASSERT_EQ(rows.size(), 2u);
  // The later column of the same name wins even when it is NULL: the first row has NULL then
  // "late" and gives "late", the second has "early" then NULL and gives NULL.
  EXPECT_EQ(text_of(rows[0].at("DbName")), "late");
  EXPECT_EQ(text_of(rows[1].at("DbName")), "<NULL>");
  // The first row holds empty text in `Extra` and the second holds NULL, and format() has to keep
  // the two apart.
  ASSERT_TRUE(rows[0].at("Extra").has_value());
  EXPECT_EQ(*rows[0].at("Extra"), "");
  EXPECT_FALSE(rows[1].at("Extra").has_value());
  EXPECT_EQ(text_of(rows[1].at("DbId")), "2");
}

TEST_F(DbHanlderAnswersTest, EmptyListingAndStatementWithoutResultSet) {
  QueryResult none = db_.query("SELECT none");
  // A listing without rows still brings its column names, while a statement without a result set
  // has neither fields nor rows. That is how a caller can tell them apart, since neither counts as
  // failed.
  ASSERT_EQ(none.fields.size(), 2u);
  EXPECT_EQ(none.fields[0].name, "TableName");
  EXPECT_TRUE(none.data.empty());
  EXPECT_TRUE(DbHanlder::format(none.fields, none.data).empty());

  EXPECT_FALSE(none.status.failed);
  QueryResult ok = db_.query("SET anything");
  EXPECT_FALSE(ok.status.failed);
  EXPECT_TRUE(ok.fields.empty());
  EXPECT_TRUE(ok.data.empty());
  EXPECT_EQ(take_output(), "");
}

TEST_F(DbHanlderAnswersTest, StatementTextIsSentAsGiven) {
  const std::string sql = "SHOW PROC '/dbs/10001';";
  QueryResult result = db_.query(sql);
  ASSERT_EQ(result.data.size(), 1u);
  auto rows = DbHanlder::format(result.fields, result.data);
  EXPECT_EQ(text_of(rows[0].at("TableName")), "orders");
  EXPECT_EQ(text_of(rows[0].at("Type")), "OLAP");
  // A lookalike with extra blanks is a different statement to the frontend.
  EXPECT_TRUE(db_.query(sql + "  ").fields.empty());
  EXPECT_EQ(line_count(take_output()), 1u);
  const auto received = frontend_.statements();
  // Guards the index below: size() is unsigned, so subtracting 2 from a shorter list would wrap
  // round to a huge number.
  ASSERT_GE(received.size(), 2u);
  // The lookalike came last, so the original statement is the entry before it.
  EXPECT_EQ(received[received.size() - 2], sql);
}

// Streaming: rows are handed over one at a time as they are fetched, and a
// failure after some rows still makes the whole statement a failed one.

// Records what a stream hands over.
struct Recorder : RowReader {
  void columns(const std::vector<Field>& fields) override {
    for (const Field& field : fields) names.push_back(field.name);
  }
  void row(const Row& row) override {
    ++rows;
    // Column 11 is `DataSize`, as the first stream test checks. The text is copied because a Row
    // only points at values held elsewhere. A short row or a NULL leaves the previous size in
    // place.
    if (row.size() > 11 && row[11]) last_size = std::string(*row[11]);
  }
  std::vector<std::string> names;
  size_t rows = 0;
  std::string last_size;
};

// The tests depend on this number in two ways: it must stay above the 20000 and 100 rows after
// which overrides step in, and be divisible by 3 so that the last row has the third size.
constexpr int kTablets = 30000;

json long_listing(json overrides) {
  json description = cluster("", std::move(overrides));
  // Reaches into the first table of the first database, so it relies on the layout that cluster()
  // builds.
  description["databases"][0]["tables"][0]["tablets"] = {{"count", kTablets},
                                                         {"sizes", {"1 MB", "2 MB", "3 MB"}}};
  return description;
}

class DbHanlderStreamTest : public ::testing::Test {
 protected:
  // Has to be the first call in each test, because `db_` and `frontend_` are null until then. It
  // is not part of the constructor because the overrides differ from test to test.
  void start(json overrides) {
    frontend_ = std::make_unique<FrontendProcess>(long_listing(std::move(overrides)));
    db_ = std::make_unique<DbHanlder>(ConnectionSettings{"127.0.0.1", frontend_->port(), "root", "",
                                                         "", TlsSettings{}, kDefaultTimeoutSeconds},
                                      out_);
    db_->open(false);
  }
  // Hides the constant of the same name outside the fixture: in these tests plain `kTablets` is
  // the statement, and `::kTablets` is the number of rows.
  static constexpr const char* kTablets = "show tablet from `sales`.`orders`;";
  std::unique_ptr<FrontendProcess> frontend_;
  std::ostringstream out_;
  std::unique_ptr<DbHanlder> db_;
};

TEST_F(DbHanlderStreamTest, EveryRowInOrderWithTheColumnsFirst) {
  start(json::array());
  Recorder recorder;
  const StatementStatus status = db_->stream(kTablets, recorder);
  EXPECT_FALSE(status.failed);
  EXPECT_EQ(status.error, 0u);
  EXPECT_EQ(recorder.rows, static_cast<size_t>(::kTablets));
  // Ends the test before names[11] is read if there are too few columns.
  ASSERT_GT(recorder.names.size(), 11u);
  EXPECT_EQ(recorder.names[11], "DataSize");
  // 30000 rows cycling over three sizes end on the third.
  EXPECT_EQ(recorder.last_size, "3 MB");
  EXPECT_EQ(out_.str(), "");
  // The connection is ready for the next statement.
  EXPECT_EQ(db_->query(kTablets).data.size(), static_cast<size_t>(::kTablets));
}

TEST_F(DbHanlderStreamTest, ConnectionDroppedPartWayFailsTheWholeStatement) {
  // The override has no rows of its own; the frontend sends those of the normal listing and drops
  // the connection after 20000 of the 30000.
  start(json::array({{{"sql", kTablets}, {"drop", true}, {"after_rows", 20000}}}));
  Recorder recorder;
  const StatementStatus status = db_->stream(kTablets, recorder);
  EXPECT_TRUE(status.failed);
  EXPECT_TRUE(status.connection_lost);
  EXPECT_EQ(status.error, 2013u);
  // Rows that arrived before the loss were handed over, none after it.
  EXPECT_GT(recorder.rows, 0u);
  // Rows still on their way when the connection drops can be lost, so the exact count is not
  // fixed, only its limits.
  EXPECT_LE(recorder.rows, 20000u);
  const std::string printed = out_.str();
  EXPECT_EQ(lines_of(printed).size(), 1u) << printed;
  // rfind() with position 0 tries only the start of the text, so this checks a prefix. The wording
  // after the number is left open.
  EXPECT_EQ(printed.rfind("query failed: error 2013: ", 0), 0u) << printed;

  // Collected, the same statement gives nothing; later ones fail too.
  out_.str("");
  const QueryResult later = db_->query("SHOW PROC '/dbs';");
  EXPECT_TRUE(later.status.connection_lost);
  EXPECT_TRUE(later.data.empty());
  EXPECT_EQ(lines_of(out_.str()).size(), 1u);
}

TEST_F(DbHanlderStreamTest, ErrorAfterRowsFailsTheStatementButKeepsTheConnection) {
  start(json::array({{{"sql", kTablets},
                      {"error", {{"code", 1105}, {"message", "tablet meta\nlost"}}},
                      {"after_rows", 100}}}));
  // query() discards the 100 rows that came before the error, names included, so a caller never
  // sees part of a listing.
  QueryResult collected = db_->query(kTablets);
  EXPECT_TRUE(collected.status.failed);
  EXPECT_EQ(collected.status.error, 1105u);
  EXPECT_FALSE(collected.status.connection_lost);
  EXPECT_TRUE(collected.fields.empty());
  EXPECT_TRUE(collected.data.empty());
  // The line break inside the server's message is printed as a blank, which keeps each failure on
  // one line.
  EXPECT_EQ(out_.str(), "query failed: error 1105: tablet meta lost\n");

  Recorder recorder;
  EXPECT_EQ(db_->stream(kTablets, recorder).error, 1105u);
  // Unlike query(), stream() has already handed over the rows by the time the error arrives. A
  // reader can treat them as complete only after checking the returned status.
  EXPECT_EQ(recorder.rows, 100u);
  EXPECT_EQ(db_->query("SHOW PROC '/dbs/10001';").data.size(), 1u);
}

}  // namespace
