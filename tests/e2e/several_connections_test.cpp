// --jobs against frontends that lose connections, refuse logins or never
// greet them: the one-connection output, no statement the one-connection run
// would not send, and no wait for connections the run cannot have.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/tool_run.h"

namespace {

using tool_run::json;
using tool_run::olap;
using tool_run::partition;
using tool_run::run_tool;

std::string table_name(int number) { return "a" + std::to_string(number); }

std::string partitions_of(int table) {
  return "show partitions from `shop`.`" + table_name(table) + "`;";
}
std::string tablets_of(int table) { return "show tablet from `shop`.`" + table_name(table) + "`;"; }

// Tables a1 to a`count` in the configured database `shop`.
json shop_cluster(int count) {
  std::vector<json> tables;
  for (int i = 1; i <= count; ++i) {
    tables.push_back(
        olap(table_name(i), {partition("p1", i % 2 ? 1 : 3, i, "4 MB")}, {"1 MB", "3 MB"}));
  }
  return json{{"databases", {{{"name", "default_cluster:shop"}, {"tables", tables}}}},
              {"overrides", json::array()}};
}

// ---------------------------------------------------------------------------
// A connection lost part way through a pass

// Eight tables; the frontend closes the connection right after answering
// a2's tablet listing. a1 answers slowly, so the pass reaches a2's outcome
// late (the pool used to go on with later tables meanwhile), and a3 is in
// flight when the loss is met, so that the statements in flight at that
// moment are known: a3's first.
json lost_connection_cluster(bool once) {
  json cluster = shop_cluster(8);
  json close = {{"sql", tablets_of(2)}, {"close_after", true}};
  if (once) close["times"] = 1;
  cluster["overrides"] = {close,
                          {{"sql", partitions_of(1)}, {"delay_ms", 300}},
                          {{"sql", partitions_of(3)}, {"delay_ms", 100}}};
  if (once) {
    // A one-time failure of the last table: the one-connection run meets it
    // in the second pass only. A statement sent for it in the first pass
    // would use it up and change the second pass's output.
    cluster["overrides"].push_back({{"sql", partitions_of(8)},
                                    {"error", {{"code", 1105}, {"message", "meta busy"}}},
                                    {"times", 1}});
  }
  return cluster;
}

struct LostCase {
  const char* name;
  bool once;  // the connection is closed only the first time
};

class SeveralConnectionsLost : public ::testing::TestWithParam<LostCase> {};

TEST_P(SeveralConnectionsLost, SameOutputTenTimesAndNothingSentAfterTheLoss) {
  const json cluster = lost_connection_cluster(GetParam().once);
  const auto alone = run_tool(cluster, {}, "shop");
  ASSERT_EQ(alone.result.status, 0) << alone.result.err;
  ASSERT_NE(alone.result.out.find("error 2013"), std::string::npos) << alone.result.out;
  const std::set<std::string> sent_alone(alone.statements.begin(), alone.statements.end());
  // The statement in flight when the loss is met is the only one a pool may
  // send that the one-connection run does not: a1 and a2 are the tables the
  // one-connection run reaches.
  std::set<std::string> allowed = sent_alone;
  allowed.insert(partitions_of(3));

  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto pooled = run_tool(cluster, {"--jobs", "3"}, "shop");
    EXPECT_EQ(pooled.result.status, alone.result.status);
    EXPECT_EQ(pooled.result.out, alone.result.out);
    EXPECT_EQ(pooled.result.err, "");
    for (const std::string& statement : pooled.statements) {
      EXPECT_EQ(allowed.count(statement), 1u)
          << "sent only over several connections: " << statement;
    }
    const auto count = [](const std::vector<std::string>& log, const std::string& statement) {
      return std::count(log.begin(), log.end(), statement);
    };
    EXPECT_EQ(count(pooled.statements, partitions_of(8)),
              count(alone.statements, partitions_of(8)));
  }
}

INSTANTIATE_TEST_SUITE_P(CloseAfterAnswer, SeveralConnectionsLost,
                         ::testing::Values(LostCase{"every_time", false}, LostCase{"once", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Further connections that cannot log in

struct LoginCase {
  const char* name;
  json limit;  // added to the cluster
  int tables;
  int jobs;
  double seconds;  // the run ends within this
  const char* refusal;
};

class SeveralConnectionsLogins : public ::testing::TestWithParam<LoginCase> {};

// The logins are attempted at once, the pass measures on its own connection
// meanwhile, and a later pass asks for no more connections than logged in:
// one warning in all, the one-connection output.
TEST_P(SeveralConnectionsLogins, EndsInTimeWithTheOneConnectionOutput) {
  const LoginCase& c = GetParam();
  json cluster = shop_cluster(c.tables);
  cluster.update(c.limit);
  const auto alone = run_tool(cluster, {}, "shop");
  ASSERT_EQ(alone.result.status, 0) << alone.result.err;

  const auto started = std::chrono::steady_clock::now();
  const auto pooled =
      run_tool(cluster, {"--jobs", std::to_string(c.jobs), "--timeout", "2"}, "shop");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took.count(), c.seconds);
  EXPECT_EQ(pooled.result.status, 0);
  EXPECT_EQ(pooled.result.out, alone.result.out);
  EXPECT_TRUE(std::regex_match(
      pooled.result.err,
      std::regex(std::string("healthy_report: [0-9]+ of [0-9]+ further connections could not log "
                             "in \\([^\n]*") +
                 c.refusal + "[^\n]*\\); the pass went on with [^\n]*\n")))
      << pooled.result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, SeveralConnectionsLogins,
    ::testing::Values(
        // 63 logins at once, 61 refused after the frontend's 0.2 s wait.
        LoginCase{"limit_of_three", {{"max_connections", 3}}, 70, 64, 3.0, "Too many connections"},
        // Only one client is greeted: three logins wait in parallel for one
        // login time-out (--timeout 2) while the pass goes on alone.
        LoginCase{"never_greeted", {{"max_greeted", 1}}, 6, 4, 4.0, "error 2013"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
