// What the frontend answers to the statements of the cluster model and to
// the overrides of a description, seen through the client library.

#include <chrono>
#include <functional>

#include "fixtures.h"
#include "simulated_frontend/cluster.h"
#include "support/process.h"

using minitest::Cell;
using minitest::column;
using minitest::connect_ok;
using minitest::Reply;
using minitest::sample_cluster;

namespace {

// A null pointer in the list stands for SQL NULL and becomes an empty cell, so it has to be tested
// before a string is built from it. The text is copied into the cell, which is why a caller may
// pass the c_str() of a temporary.
std::vector<Cell> cells(std::initializer_list<const char*> values) {
  std::vector<Cell> out;
  for (const char* v : values) out.push_back(v ? Cell(v) : std::nullopt);
  return out;
}

// One frontend process serves the whole suite, while each test opens its own connection to it. The
// tests only send statements and never change the cluster, so their order does not matter. A test
// that needs another description starts its own FrontendProcess, as the plain TEST cases below do.
class ModelAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { frontend_ = new FrontendProcess(sample_cluster()); }
  // The pointer is reset after the delete so that a repeated set-up of the suite starts from a
  // clean state and nothing can reach the ended process through it.
  static void TearDownTestSuite() {
    delete frontend_;
    frontend_ = nullptr;
  }
  // A fresh connection for each test keeps a broken or closed session in one test from spoiling
  // the next.
  void SetUp() override { client_ = connect_ok(frontend_->port()); }

  // For statements that must succeed with a result set, even one without rows. ASSERT macros need
  // a function returning void, so a failure here is recorded but the test goes on with the reply;
  // tests that index rows check the count first. Statements expected to be refused go through
  // client_->query directly.
  Reply ask(const std::string& sql) {
    Reply r = client_->query(sql);
    EXPECT_EQ(r.error, 0u) << sql << ": " << r.message;
    EXPECT_TRUE(r.has_result) << sql;
    return r;
  }

  static FrontendProcess* frontend_;
  std::unique_ptr<minitest::Client> client_;
};

FrontendProcess* ModelAnswers::frontend_ = nullptr;

TEST_F(ModelAnswers, DatabaseListingHasIdAndListedNameFirst) {
  Reply r = ask("SHOW PROC '/dbs';");
  EXPECT_EQ(r.columns, frontend::database_listing_columns());
  ASSERT_EQ(r.rows.size(), 3u);
  // The whole row is compared, including the NULL in the fifth column, which must arrive as NULL
  // and not as empty text.
  EXPECT_EQ(r.rows[0],
            cells({"10001", "default_cluster:sales", "3", "1024.000 TB", nullptr, "1073741824"}));
  EXPECT_EQ(r.rows[1][0], "10002");
  // The listing carries the full listed name. Statements on tables use only the part between the
  // first and second colon, so this database is addressed as `b` in the tests below.
  EXPECT_EQ(r.rows[1][1], "a:b:c");
  // A database without an id gets one from its position.
  EXPECT_EQ(r.rows[2][0], "10003");
  EXPECT_EQ(r.rows[2][1], "d`b");
}

TEST_F(ModelAnswers, TableListingByDatabaseId) {
  Reply r = ask("SHOW PROC '/dbs/10001'");
  EXPECT_EQ(r.columns, frontend::table_listing_columns());
  EXPECT_EQ(column(r, "TableName"), cells({"orders", "orders_view", "plain"}));
  EXPECT_EQ(column(r, "Type"), cells({"OLAP", "VIEW", "OLAP"}));
  EXPECT_EQ(column(r, "PartitionNum"), cells({"2", "1", "1"}));
  // 3 x 8 + 1 x 2 replicas.
  EXPECT_EQ(column(r, "ReplicaCount")[0], "26");
  // Ids that the tables are listed under must at least be distinct; their exact values are left
  // open.
  auto ids = column(r, "TableId");
  EXPECT_NE(ids[0], ids[1]);

  // 10003 is the id the third database got from its position, so this shows that a generated id
  // can be used in a statement just like a given one.
  Reply empty = ask("SHOW PROC '/dbs/10003'");
  EXPECT_EQ(column(empty, "TableName"), cells({"t"}));
}

TEST_F(ModelAnswers, PartitionListingKeepsGivenValuesAndFillsTheRest) {
  Reply r = ask("show partitions from `sales`.`orders`;");
  EXPECT_EQ(r.columns, frontend::partition_listing_columns());
  EXPECT_EQ(column(r, "PartitionName"), cells({"p1", "p2"}));
  // Numbers given as JSON numbers arrive as text like the rest.
  EXPECT_EQ(column(r, "ReplicationNum"), cells({"3", "1"}));
  EXPECT_EQ(column(r, "Buckets"), cells({"8", "2"}));
  // A NULL size stays NULL in the listing instead of being replaced by a default.
  EXPECT_EQ(column(r, "DataSize"), cells({"1.250 GB", nullptr}));
  EXPECT_EQ(column(r, "State"), cells({"NORMAL", "NORMAL"}));
  auto ids = column(r, "PartitionId");
  EXPECT_NE(ids[0], ids[1]);
}

// A table described without partitions still lists one row, with 3 replicas and 10 buckets as its
// defaults. The second half covers the opposite case, a table whose listing has no rows at all.
TEST_F(ModelAnswers, TableWithoutPartitionsHasOneNamedAfterIt) {
  Reply r = ask("show partitions from `sales`.`plain`;");
  EXPECT_EQ(column(r, "PartitionName"), cells({"plain"}));
  EXPECT_EQ(column(r, "ReplicationNum"), cells({"3"}));
  EXPECT_EQ(column(r, "Buckets"), cells({"10"}));

  // The backtick in the database name d`b is doubled inside the quotes. The reply still has its
  // column headers, so a client can tell an empty listing from a statement that returns no result
  // set.
  Reply none = ask("show partitions from `d``b`.`t`;");
  EXPECT_EQ(none.columns, frontend::partition_listing_columns());
  EXPECT_TRUE(none.rows.empty());
}

TEST_F(ModelAnswers, DefinitionListing) {
  Reply given = ask("show create table `sales`.`orders`;");
  EXPECT_EQ(given.columns, (std::vector<std::string>{"Table", "Create Table"}));
  ASSERT_EQ(given.rows.size(), 1u);
  EXPECT_EQ(
      given.rows[0],
      cells({"orders", "CREATE TABLE `orders` (...) PROPERTIES (\"replication_num\" = \"3\")"}));

  // The default definition declares the first partition's replication number.
  Reply plain = ask("show create table `sales`.`plain`;");
  ASSERT_EQ(plain.rows.size(), 1u);
  // Only fragments of the default definition are checked, so the rest of its text may change
  // without touching this test.
  EXPECT_NE(plain.rows[0][1]->find("\"replication_num\" = \"3\""), std::string::npos)
      << *plain.rows[0][1];
  EXPECT_NE(plain.rows[0][1]->find("CREATE TABLE `plain`"), std::string::npos);
}

TEST_F(ModelAnswers, TabletListingFromList) {
  Reply r = ask("show tablet from `sales`.`orders`;");
  EXPECT_EQ(r.columns, frontend::tablet_listing_columns());
  EXPECT_EQ(r.columns.size(), 21u);
  EXPECT_EQ(column(r, "DataSize"), cells({"120.5 MB", "98.0 MB", nullptr}));
  auto backends = column(r, "BackendId");
  // The second tablet names its backend and keeps it; the first one gets a backend from the model,
  // which must not be the same 77.
  EXPECT_EQ(backends[1], "77");
  EXPECT_NE(backends[0], "77");
  auto ids = column(r, "TabletId");
  // Tablet ids are consecutive in listing order. They are compared as numbers because the cells
  // hold text.
  EXPECT_EQ(std::stoll(*ids[1]), std::stoll(*ids[0]) + 1);
  EXPECT_EQ(std::stoll(*ids[2]), std::stoll(*ids[0]) + 2);
}

// Two sizes are repeated over five tablets: the tablet at index i takes size i % 2, so index 4
// comes back to 1 MB. The table belongs to the database listed as a:b:c.
TEST_F(ModelAnswers, TabletGeneratorRepeatsSizes) {
  Reply r = ask("show tablet from `b`.`we``ird`;");
  EXPECT_EQ(column(r, "DataSize"), cells({"1 MB", "2 MB", "1 MB", "2 MB", "1 MB"}));
}

// Statements name a database by the part of its listed name after the first
// colon, up to the next one, and double every backtick inside a name.
TEST_F(ModelAnswers, StatementTextsMustMatchExactly) {
  struct Case {
    const char* sql;
    bool known;
  };
  const Case cases[] = {
      {"show partitions from `sales`.`orders`;", true},
      {"show partitions from `default_cluster:sales`.`orders`;", false},
      {"show partitions from `b`.`we``ird`;", true},
      {"show partitions from `a`.`we``ird`;", false},
      {"show partitions from `b`.`we`ird`;", false},
      {"show tablet from `d``b`.`t`;", true},
      {"show tablet from `d`b`.`t`;", false},
      {"show create table `sales`.`orders_view`;", true},
      {"show partitions from sales.orders;", false},
      {"SHOW PARTITIONS FROM `sales`.`orders`;", false},
      {"show proc '/dbs';", false},
      {"SHOW PROC '/dbs/99999'", false},
      {"show  tablet from `sales`.`orders`;", false},
      // The trailing semicolon alone may differ (command-line clients strip it).
      {"SHOW PROC '/dbs'", true},
      {"SHOW PROC '/dbs/10002';", true},
      {"show tablet from `sales`.`orders`", true},
  };
  for (const auto& c : cases) {
    // The query bypasses ask(), which would record a failure for each statement that is meant to
    // be refused.
    Reply r = client_->query(c.sql);
    if (c.known) {
      EXPECT_EQ(r.error, 0u) << c.sql << ": " << r.message;
    } else {
      // 1064 with state 42000 is MySQL's syntax error. An unknown database id such as 99999 is
      // refused the same way, not answered with an empty listing.
      EXPECT_EQ(r.error, 1064u) << c.sql;
      EXPECT_EQ(r.sqlstate, "42000") << c.sql;
    }
  }
  // The connection stays usable after refused statements.
  EXPECT_EQ(ask("SHOW PROC '/dbs';").rows.size(), 3u);
}

TEST(BackendListing, RowsWithDefaultsAndUnknownWithoutBackends) {
  auto cluster = sample_cluster();
  cluster["backends"] = nlohmann::json::parse(R"json([
    {"Host": "be1.example", "TabletNum": 12, "DataUsedCapacity": "1.500 GB"},
    {"BackendId": "77", "Alive": "false", "Host": null}
  ])json");
  FrontendProcess fe(cluster);
  auto client = connect_ok(fe.port());
  Reply listing = client->query("SHOW PROC '/backends';");
  ASSERT_EQ(listing.error, 0u) << listing.message;
  EXPECT_EQ(listing.columns, frontend::backend_listing_columns());
  // The first backend has no BackendId and gets 10002; the second keeps its 77. Absent columns are
  // filled in (Alive is true, TabletNum is 0), whereas the explicit null for Host is sent as NULL.
  EXPECT_EQ(column(listing, "BackendId"), cells({"10002", "77"}));
  EXPECT_EQ(column(listing, "Host"), cells({"be1.example", nullptr}));
  EXPECT_EQ(column(listing, "Alive"), cells({"true", "false"}));
  EXPECT_EQ(column(listing, "TabletNum"), cells({"12", "0"}));
  // The default capacity ends in a space, since the number has no unit after it; the comparison is
  // exact, so the space matters.
  EXPECT_EQ(column(listing, "DataUsedCapacity"), cells({"1.500 GB", "0.000 "}));

  // Without `backends` the statement is one the frontend does not know.
  FrontendProcess plain(sample_cluster());
  Reply unknown = connect_ok(plain.port())->query("SHOW PROC '/backends';");
  EXPECT_EQ(unknown.error, 1064u);
  EXPECT_EQ(unknown.sqlstate, "42000");
}

// The description is parsed inside the test process, so the exception itself can be checked
// without starting a frontend. Two mistakes are covered: a column name that the listing does not
// have, and a single object where a list of backends is expected.
TEST(BackendListing, UnknownColumnsAreRefused) {
  auto cluster = sample_cluster();
  cluster["backends"] = nlohmann::json::parse(R"json([{"Hostname": "x"}])json");
  EXPECT_THROW(frontend::Cluster::from_json(cluster), frontend::DescriptionError);
  cluster["backends"] = nlohmann::json::parse(R"json({"BackendId": "1"})json");
  EXPECT_THROW(frontend::Cluster::from_json(cluster), frontend::DescriptionError);
}

TEST(Overrides, EveryAnswerKind) {
  auto cluster = sample_cluster();
  cluster["overrides"] = nlohmann::json::parse(R"json([
    {"sql": "show tablet from `sales`.`orders`;", "error": {"code": 1105, "message": "tablet meta lost"}},
    {"sql": "show tablet from `sales`.`plain`;",
     "error": {"code": 1146, "message": "Unknown table", "sqlstate": "42S02"}},
    {"sql": "SHOW PROC '/dbs';", "columns": ["DbId", "DbName", "DbName"],
     "rows": [["1", null, "x"], ["2", "y", 7]]},
    {"sql": "SHOW PROC '/dbs/10001'", "columns": ["TableId", "TableName", "Type"], "rows": []},
    {"sql": "show partitions from `sales`.`plain`;", "ok": true},
    {"sql": "SELECT 1", "columns": ["1"], "rows": [["1"]]}
  ])json");
  FrontendProcess fe(cluster);
  auto client = connect_ok(fe.port());

  Reply error = client->query("show tablet from `sales`.`orders`;");
  EXPECT_EQ(error.error, 1105u);
  // This override gives no sqlstate, so the general state HY000 is sent; the next one gives 42S02
  // and keeps it.
  EXPECT_EQ(error.sqlstate, "HY000");
  EXPECT_EQ(error.message, "tablet meta lost");

  Reply state = client->query("show tablet from `sales`.`plain`;");
  EXPECT_EQ(state.error, 1146u);
  EXPECT_EQ(state.sqlstate, "42S02");

  Reply raw = client->query("SHOW PROC '/dbs';");
  ASSERT_EQ(raw.error, 0u) << raw.message;
  // Columns and rows of an override are sent as written: the repeated DbName is kept, null becomes
  // NULL and the number 7 arrives as text.
  EXPECT_EQ(raw.columns, (std::vector<std::string>{"DbId", "DbName", "DbName"}));
  ASSERT_EQ(raw.rows.size(), 2u);
  EXPECT_EQ(raw.rows[0], cells({"1", nullptr, "x"}));
  EXPECT_EQ(raw.rows[1], cells({"2", "y", "7"}));

  Reply empty = client->query("SHOW PROC '/dbs/10001'");
  ASSERT_EQ(empty.error, 0u) << empty.message;
  // An empty `rows` list still makes a result set with columns, in contrast to the `ok` override
  // below, which succeeds without any result set.
  EXPECT_TRUE(empty.has_result);
  EXPECT_EQ(empty.columns, (std::vector<std::string>{"TableId", "TableName", "Type"}));
  EXPECT_TRUE(empty.rows.empty());

  Reply ok = client->query("show partitions from `sales`.`plain`;");
  EXPECT_EQ(ok.error, 0u) << ok.message;
  EXPECT_FALSE(ok.has_result);

  // An override also answers a statement the model does not know.
  EXPECT_EQ(client->query("SELECT 1").rows, std::vector<std::vector<Cell>>{cells({"1"})});

  // The statements not overridden keep the model's answers.
  Reply model = client->query("show partitions from `sales`.`orders`;");
  EXPECT_EQ(column(model, "PartitionName"), cells({"p1", "p2"}));
}

TEST(Overrides, DropClosesTheConnectionWithoutAnswer) {
  auto cluster = sample_cluster();
  cluster["overrides"] = {{{"sql", "show create table `sales`.`orders`;"}, {"drop", true}}};
  FrontendProcess fe(cluster);
  auto client = connect_ok(fe.port());
  EXPECT_EQ(client->query("SHOW PROC '/dbs';").error, 0u);
  Reply dropped = client->query("show create table `sales`.`orders`;");
  // 2013 (connection lost during the query) and 2006 (server has gone away) are both client-side
  // codes; which one appears depends on when the client notices the closed socket.
  EXPECT_TRUE(dropped.error == 2013 || dropped.error == 2006)
      << dropped.error << " " << dropped.message;
  // The client does not reconnect by itself, so a statement that worked before the drop now fails
  // on the same connection.
  EXPECT_NE(client->query("SHOW PROC '/dbs';").error, 0u);
  // Other clients are not affected.
  auto other = connect_ok(fe.port());
  EXPECT_EQ(other->query("SHOW PROC '/dbs';").rows.size(), 3u);
}

// Uses the steady clock, which adjustments of the system time cannot move, and returns fractional
// milliseconds so that the bounds below are not blurred by rounding.
double elapsed_ms(const std::function<void()>& action) {
  auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

TEST(Overrides, DelayAloneOrWithAnotherAnswer) {
  auto cluster = sample_cluster();
  cluster["overrides"] = nlohmann::json::parse(R"json([
    {"sql": "SHOW PROC '/dbs/10001'", "delay_ms": 500},
    {"sql": "show tablet from `sales`.`plain`;", "delay_ms": 500, "error": {"code": 1105, "message": "late"}}
  ])json");
  FrontendProcess fe(cluster);
  auto client = connect_ok(fe.port());

  // An upper bound below the 500 ms delay shows that a statement without an override is not held
  // up.
  EXPECT_LT(elapsed_ms([&] { client->query("SHOW PROC '/dbs';"); }), 400);
  Reply delayed;
  // The lower bound leaves 10 ms of slack under the configured 500. With a delay and no other
  // answer in the override, the model's own table listing must follow.
  EXPECT_GE(elapsed_ms([&] { delayed = client->query("SHOW PROC '/dbs/10001'"); }), 490);
  EXPECT_EQ(column(delayed, "TableName"), cells({"orders", "orders_view", "plain"}));
  Reply late;
  EXPECT_GE(elapsed_ms([&] { late = client->query("show tablet from `sales`.`plain`;"); }), 490);
  EXPECT_EQ(late.message, "late");
}

// The description asks for 2000 ms and the option for 300. The first statement must take at least
// 295 ms but less than 1500, which only the option's value satisfies. The overridden statement
// adds its own delay: 300 + 200 = 500, checked against 495.
TEST(Latency, OptionOverridesDescriptionAndAddsToDelays) {
  auto cluster = sample_cluster();
  cluster["latency_ms"] = 2000;
  cluster["overrides"] = {{{"sql", "SHOW PROC '/dbs/10001'"}, {"delay_ms", 200}}};
  FrontendProcess fe(cluster, {"--latency-ms", "300"});
  auto client = connect_ok(fe.port());
  double plain = elapsed_ms([&] { client->query("SHOW PROC '/dbs';"); });
  EXPECT_GE(plain, 295);
  EXPECT_LT(plain, 1500);
  EXPECT_GE(elapsed_ms([&] { client->query("SHOW PROC '/dbs/10001'"); }), 495);
  // Pings are not delayed.
  EXPECT_LT(elapsed_ms([&] { client->ping(); }), 250);
}

TEST(Latency, FromDescription) {
  auto cluster = sample_cluster();
  cluster["latency_ms"] = 200;
  FrontendProcess fe(cluster);
  auto client = connect_ok(fe.port());
  EXPECT_GE(elapsed_ms([&] { client->query("SHOW PROC '/dbs';"); }), 195);
}

TEST(LargeListings, TwoHundredThousandGeneratedTablets) {
  // `tablets` is an object with a count and sizes here, not a list, so the frontend generates the
  // rows and the description stays small.
  nlohmann::json cluster = {
      {"databases",
       {{{"id", "1"},
         {"name", "big"},
         {"tables",
          {{{"name", "t"},
            {"tablets", {{"count", 200000}, {"sizes", {"1.000 MB", "2.5 KB", "3 GB"}}}}}}}}}}};
  FrontendProcess fe(cluster);
  auto client = connect_ok(fe.port(), "");
  Reply r;
  double ms = elapsed_ms([&] { r = client->query("show tablet from `big`.`t`;"); });
  ASSERT_EQ(r.error, 0u) << r.message;
  // Has to stop the test on failure, because the lines below index row 199999 directly.
  ASSERT_EQ(r.rows.size(), 200000u);
  auto sizes = column(r, "DataSize");
  EXPECT_EQ(sizes[0], "1.000 MB");
  // The last index picks its size by 199999 % 3 = 1, the second of the three. Together with the id
  // difference below, this shows that no row was lost or moved between the ends.
  EXPECT_EQ(sizes[199999], "2.5 KB");
  auto ids = column(r, "TabletId");
  EXPECT_EQ(std::stoll(*ids[199999]) - std::stoll(*ids[0]), 199999);
  // Generous: it takes well under a second in an optimised build.
  EXPECT_LT(ms, 20000);
}

// Many small tables instead of one large one: the listing must hold all 2000, and single tables
// must still be found by name.
TEST(LargeListings, TwoThousandTables) {
  nlohmann::json tables = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i) {
    tables.push_back({{"name", "t" + std::to_string(i)},
                      {"partitions", {{{"PartitionName", "p"}, {"ReplicationNum", i % 3 + 1}}}},
                      {"tablets", {"1 MB", "2 MB"}}});
  }
  nlohmann::json cluster = {{"databases", {{{"id", "5"}, {"name", "many"}, {"tables", tables}}}}};
  FrontendProcess fe(cluster);
  auto client = connect_ok(fe.port(), "");
  EXPECT_EQ(client->query("SHOW PROC '/dbs/5'").rows.size(), 2000u);
  // Samples both ends and two tables between them. With i % 3 + 1, table t0 has 1 replica and t1,
  // t1234 and t1999 have 2, so an answer taken from t0 for another table would show.
  for (int i : {0, 1, 1234, 1999}) {
    Reply r = client->query("show partitions from `many`.`t" + std::to_string(i) + "`;");
    EXPECT_EQ(column(r, "ReplicationNum"), cells({std::to_string(i % 3 + 1).c_str()}));
  }
}

}  // namespace
