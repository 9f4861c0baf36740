// Pass set-up from a configuration file.

#include "inspection/passes.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_fixture.h"
#include "utils/errors.h"

namespace {

using nlohmann::json;

// Each database gets one table with a partition of 3 replicas and 2 buckets, so its record must
// count 3 * 2 = 6 replicas. The tablet sizes of 1 MB and 3 MB make its mean 2.
json small_cluster() {
  const json t = table("t", {partition("p", 3, 2, "1 MB")}, {"1 MB", "3 MB"});
  return json{{"databases", {database("a", {t}, "1"), database("b", {t}, "2")}}};
}

// Leaves out the `databases` key unless `extra` brings it, which separates the pass that needs the
// key from the one that does not.
std::string config_text(int port, const std::string& extra) {
  return "[common]\nfe_host = 127.0.0.1\nfe_query_port = " + std::to_string(port) +
         "\nuser = root\npassword =\n" + extra;
}

TEST(Passes, NoConfigurationFile) {
  const std::vector<std::function<void(std::ostream&)>> passes = {
      [](std::ostream& out) { get_sub_tables_info(std::nullopt, 1, 1, false, 1, out); },
      [](std::ostream& out) { get_tables_info(std::nullopt, 1, 1, false, 1, out); }};
  for (const auto& pass : passes) {
    try {
      std::ostringstream out;
      pass(out);
      // FAIL returns from the test, so a first pass that accepts the missing path also ends the
      // check of the second.
      FAIL() << "no ConfigError";
    } catch (const ConfigError& error) {
      EXPECT_EQ(std::string(error.what()), "no configuration file given: use --config FILE");
    }
  }
}

TEST(Passes, FirstPassReadsTheConfiguredDatabases) {
  FrontendProcess frontend(small_cluster());
  TempDir dir;
  // `missing` is not in the cluster: it costs one red line after the connection message, and `b`
  // is still measured. `a` exists but is not listed, so it must give no record.
  const std::string conf = frontend.write_config(dir, "b,missing");
  std::ostringstream out;
  const auto records = get_sub_tables_info(conf, 3, 1, false, 1, out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].db_name, "b");
  EXPECT_EQ(records[0].replica_counts, 6);
  EXPECT_EQ(records[0].mean, 2.0);
  EXPECT_EQ(out.str(), "connect successful\n" +
                           red_line("The database missing not found,please check config.ini."));
}

TEST(Passes, SecondPassCoversAllDatabasesAndNeedsNoDatabasesKey) {
  FrontendProcess frontend(small_cluster());
  TempDir dir;
  // The same text makes the first pass throw in the next test; here both databases must come back,
  // in cluster order.
  const std::string conf = dir.write("no_databases.ini", config_text(frontend.port(), ""));
  std::ostringstream out;
  const auto records = get_tables_info(conf, 3, 1, false, 1, out);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].db_name, "a");
  EXPECT_EQ(records[1].db_name, "b");
  EXPECT_EQ(out.str(), "connect successful\n");
}

TEST(Passes, ConfigurationFailuresComeBeforeTheConnection) {
  // A live frontend is needed although no case should reach it: the first two configurations carry
  // a usable host, and the first also the real port, so an early connection would show up in the
  // output or the statement list.
  FrontendProcess frontend(small_cluster());
  TempDir dir;
  struct Case {
    std::string name;
    std::string text;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"no_databases.ini", config_text(frontend.port(), ""), "databases"},
      {"bad_port.ini",
       "[common]\nfe_host = 127.0.0.1\nfe_query_port = x\nuser = root\npassword =\ndatabases =\n",
       "fe_query_port"},
      {"no_common.ini", "[Common]\nfe_host = 127.0.0.1\n", "common"},
  };
  for (const auto& c : cases) {
    const std::string conf = dir.write(c.name, c.text);
    std::ostringstream out;
    try {
      get_sub_tables_info(conf, 1, 1, false, 1, out);
      FAIL() << c.name << ": no ConfigError";
    } catch (const ConfigError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
    // Empty output means that not even "connect successful" was printed before the error.
    EXPECT_EQ(out.str(), "") << c.name;
  }
  EXPECT_THROW(get_tables_info(dir.path() + "/absent.ini", 1, 1, false), ConfigError);
  EXPECT_TRUE(frontend.statements().empty());
}

TEST(Passes, EachPassHasItsOwnConnection) {
  FrontendProcess frontend(small_cluster());
  TempDir dir;
  // An empty `databases` value makes the first pass cover both databases, so its records can be
  // compared one by one with those of the second.
  const std::string conf = frontend.write_config(dir, "");
  std::ostringstream out;
  const auto first = get_sub_tables_info(conf, 3, 1, false, 1, out);
  const auto second = get_tables_info(conf, 3, 1, false, 1, out);
  // The same tables, each as its pass keeps it.
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].db_name, second[i].db_name);
    EXPECT_EQ(first[i].tb_name, second[i].tb_name);
    EXPECT_EQ(first[i].is_schema, second[i].is_schema);
    EXPECT_EQ(first[i].replica_partitions.size(), second[i].replica_partitions.size());
  }
  EXPECT_EQ(out.str(),
            "connect successful\n"
            "In progress............1/2\n"
            "connect successful\n");
  // Nothing is carried over: the second pass repeats the catalog and every table.
  EXPECT_EQ(frontend.statements().size(), 2 * (3 + 2 * 3u));
}

}  // namespace
