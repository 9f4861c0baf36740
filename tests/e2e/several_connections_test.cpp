// --jobs against frontends that lose connections, refuse logins or never
// greet them: the one-connection output, no statement the one-connection run
// would not send, and no wait for connections the run cannot have.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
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
// a2's tablet listing. When `slow` a1 answers slowly, so the pass reaches
// a2's outcome late (the pool used to go on with later tables meanwhile),
// and a3 is in flight when the loss is met, so that the statements in flight
// at that moment are known: a3's first. Without, the other connections race
// ahead with the later tables while a2 is measured.
json lost_connection_cluster(bool once, bool slow) {
  json cluster = shop_cluster(8);
  json close = {{"sql", tablets_of(2)}, {"close_after", true}};
  if (once) close["times"] = 1;
  cluster["overrides"] = {close};
  if (slow) {
    cluster["overrides"].push_back({{"sql", partitions_of(1)}, {"delay_ms", 300}});
    cluster["overrides"].push_back({{"sql", partitions_of(3)}, {"delay_ms", 100}});
  }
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
  bool slow;  // a1 and a3 answer late
  // --check: the pass's lines go to standard error, and the first pass ends
  // with the backend listing, on the lost connection too.
  bool check;
};

class SeveralConnectionsLost : public ::testing::TestWithParam<LostCase> {};

TEST_P(SeveralConnectionsLost, SameOutputTenTimesAndNothingSentAfterTheLoss) {
  const LostCase& c = GetParam();
  const json cluster = lost_connection_cluster(c.once, c.slow);
  const std::vector<std::string> args =
      c.check ? std::vector<std::string>{"--check"} : std::vector<std::string>{};
  const auto alone = run_tool(cluster, args, "shop");
  // The tables left unread warn, which outranks the lost connection's UNKNOWN.
  ASSERT_EQ(alone.result.status, c.check ? 1 : 0) << alone.result.err;
  const std::string& pass_lines = c.check ? alone.result.err : alone.result.out;
  ASSERT_NE(pass_lines.find("error 2013"), std::string::npos) << pass_lines;
  const std::set<std::string> sent_alone(alone.statements.begin(), alone.statements.end());
  // The statement in flight when the loss is met is the only one a pool may
  // send that the one-connection run does not: a1 and a2 are the tables the
  // one-connection run reaches.
  std::set<std::string> allowed = sent_alone;
  allowed.insert(partitions_of(3));
  // Without the delays any later table may be on its way already.
  if (!c.slow) {
    for (int table = 3; table <= 8; ++table) {
      const std::string name = "`shop`.`" + table_name(table) + "`;";
      for (const char* statement :
           {"show partitions from ", "show create table ", "show tablet from "})
        allowed.insert(statement + name);
    }
  }

  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> with_jobs = args;
    with_jobs.insert(with_jobs.end(), {"--jobs", "3"});
    const auto pooled = run_tool(cluster, with_jobs, "shop");
    EXPECT_EQ(pooled.result.status, alone.result.status);
    EXPECT_EQ(pooled.result.out, alone.result.out);
    EXPECT_EQ(pooled.result.err, alone.result.err);
    for (const std::string& statement : pooled.statements) {
      EXPECT_EQ(allowed.count(statement), 1u)
          << "sent only over several connections: " << statement;
    }
    const auto count = [](const std::vector<std::string>& log, const std::string& statement) {
      return std::count(log.begin(), log.end(), statement);
    };
    // The one-time failure of a8 must not be used up by the pool.
    if (c.once) {
      EXPECT_EQ(count(pooled.statements, partitions_of(8)),
                count(alone.statements, partitions_of(8)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CloseAfterAnswer, SeveralConnectionsLost,
                         ::testing::Values(LostCase{"every_time", false, true, false},
                                           LostCase{"once", true, true, false},
                                           LostCase{"every_time_no_delays", false, false, false},
                                           LostCase{"every_time_check", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Statements the frontend never answers

struct StallCase {
  const char* name;
  std::vector<std::string> stalled;  // statements never answered
  int time_outs;                     // per pass
  int logins;      // "connect successful" lines per pass, its first login included
  int unreadable;  // tables counted as unreadable
  bool lost;       // the verdict says the connection was lost
};

class SeveralConnectionsStalled : public ::testing::TestWithParam<StallCase> {};

size_t count_of(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (const std::string& each : tool_run::lines(text)) count += each == line ? 1 : 0;
  return count;
}

// A time-out costs its table only: the pass logs in again and goes on,
// unless the table before timed out too; --jobs 4 prints what one
// connection prints, and a frontend that hangs costs a pass two time-outs.
// With --check the pass's lines go to standard error and the verdict
// counts the tables lost.
TEST_P(SeveralConnectionsStalled, TheTableAloneIsLostAndTheOutputIsTheOneConnectionOutput) {
  const StallCase& c = GetParam();
  json cluster = shop_cluster(8);
  for (const std::string& statement : c.stalled)
    cluster["overrides"].push_back({{"sql", statement}, {"stall", true}});
  const std::string timed_out =
      "query failed: error 2013: timed out: the frontend sent nothing for 1 s (--timeout)";
  // Each pass waits its time-outs and logs in again; the rest is quick.
  const double seconds = 2.0 * c.time_outs + 8;

  for (const bool check : {false, true}) {
    std::optional<ProcessResult> alone;
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(check ? "--check " : "") + "--jobs " + jobs);
      std::vector<std::string> args = {"--timeout", "1", "--jobs", jobs};
      if (check) args.push_back("--check");
      const auto started = std::chrono::steady_clock::now();
      const ProcessResult result = run_tool(cluster, args, "shop").result;
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      EXPECT_LT(took.count(), seconds);
      if (alone) {
        EXPECT_EQ(result.status, alone->status);
        EXPECT_EQ(result.out, alone->out);
        EXPECT_EQ(result.err, alone->err);
      } else {
        alone = result;
      }
      const std::string& pass_lines = check ? result.err : result.out;
      EXPECT_EQ(count_of(pass_lines, timed_out), static_cast<size_t>(2 * c.time_outs))
          << pass_lines;
      EXPECT_EQ(count_of(pass_lines, "connect successful"), static_cast<size_t>(2 * c.logins))
          << pass_lines;
      if (!check) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        continue;
      }
      const std::string verdict = tool_run::lines(result.out).at(0);
      EXPECT_NE(verdict.find("'unreadable_tables'=" + std::to_string(c.unreadable) + " "),
                std::string::npos)
          << verdict;
      EXPECT_EQ(verdict.find("connection to the frontend lost") != std::string::npos, c.lost)
          << verdict;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    TimeOut, SeveralConnectionsStalled,
    ::testing::Values(StallCase{"one_tablet_listing", {tablets_of(3)}, 1, 2, 1, false},
                      StallCase{"two_apart", {tablets_of(2), partitions_of(5)}, 2, 3, 2, false},
                      StallCase{"two_in_a_row", {tablets_of(2), partitions_of(3)}, 2, 2, 2, true},
                      // A frontend that answers the catalog and nothing after it.
                      StallCase{
                          "every_table",
                          {partitions_of(1), partitions_of(2), partitions_of(3), partitions_of(4),
                           partitions_of(5), partitions_of(6), partitions_of(7), partitions_of(8)},
                          2,
                          2,
                          2,
                          true}),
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
