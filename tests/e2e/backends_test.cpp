// The backend listing through the built program: sent once, after the first
// pass, only for what renders it; a refusal is a problem of the run, never
// its end.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

// Compared as a whole string with the statements sent and used as the key of the overrides, so it
// must match the program's text to the last character, semicolon included.
const std::string kBackendListing = "SHOW PROC '/backends';";

// One database with one table, so the first pass has a single tablet listing. Each backend holds
// one tablet of 1 GB. The backend rows give no id; the tests expect be1 as 10002 and be2 as 10003,
// in the order of the rows. As be2 is not alive, a run that reads the listing has a critical
// finding.
json small_cluster() {
  return json{{"databases",
               {{{"name", "shop"},
                 {"tables",
                  {olap("orders", {partition("p1", 3, 2, "2 GB")},
                        {tablet("1 GB", "10002"), tablet("1 GB", "10003")})}}}}},
              {"backends",
               {{{"Host", "be1"}, {"TabletNum", "1"}, {"DataUsedCapacity", "1 GB"}},
                {{"Host", "be2"}, {"Alive", "false"}}}}};
}

// Counts exact matches only. The cast turns the signed result of std::count into the unsigned type
// the callers compare with.
size_t times_sent(const std::vector<std::string>& statements, const std::string& sql) {
  return static_cast<size_t>(std::count(statements.begin(), statements.end(), sql));
}

TEST(BackendListing, TheSpecifiedReportNeverAsksForIt) {
  // The first list spells out its type, from which the loop deduces the type of the others. It
  // stands for a run without options; the other two sort and cut the tables or set a replica
  // floor.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--sort", "size", "--top", "1"}, {"--min-replicas", "3"}}) {
    const ToolRun run = run_tool(small_cluster(), args, "shop");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(times_sent(run.statements, kBackendListing), 0u);
  }
}

TEST(BackendListing, SentOnceRightAfterTheFirstPass) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--findings"},
                                               {"--format", "json"},
                                               {"--format", "prometheus"},
                                               {"--format", "html"},
                                               {"--check"}}) {
    SCOPED_TRACE(args.front());
    const ToolRun run = run_tool(small_cluster(), args, "shop");
    // be2 is not alive: the verdict is critical.
    EXPECT_EQ(run.result.status, args.front() == "--check" ? 2 : 0) << run.result.err;
    // Asserted before the search, so that the iterator below is known to point at the one
    // occurrence.
    ASSERT_EQ(times_sent(run.statements, kBackendListing), 1u);
    // The first pass ends with the tablet listing of its last table; the
    // second pass begins with the database listing.
    const auto at = std::find(run.statements.begin(), run.statements.end(), kBackendListing);
    // Both neighbours are checked to exist before they are read: stepping before the first
    // statement or reading past the last would be undefined.
    ASSERT_NE(at, run.statements.begin());
    EXPECT_EQ(*(at - 1), "show tablet from `shop`.`orders`;");
    ASSERT_NE(at + 1, run.statements.end());
    EXPECT_EQ(*(at + 1), "SHOW PROC '/dbs';");
  }
}

// The listing's hosts name the backends in Prometheus and on the HTML page;
// a frontend without the statement gives the ids alone.
TEST(BackendListing, HostsNameTheBackendsInPrometheusAndHtml) {
  const ToolRun prometheus = run_tool(small_cluster(), {"--format", "prometheus"}, "shop");
  ASSERT_EQ(prometheus.result.status, 0) << prometheus.result.err;
  const std::string& text = prometheus.result.out;
  // Each backend's bytes are its one tablet: 1 GB is 1024 * 1024 * 1024 = 1073741824. The bytes of
  // be2 are still reported although it is down. Its finding belongs to no table, so those labels
  // are present but empty. The line break at the end fixes the whole value.
  for (const char* expected :
       {"healthy_report_backend_bytes{backend=\"10002\",host=\"be1\"} 1073741824\n",
        "healthy_report_backend_bytes{backend=\"10003\",host=\"be2\"} 1073741824\n",
        "healthy_report_backend_alive{backend=\"10003\",host=\"be2\"} 0\n",
        "healthy_report_backend_tablets{backend=\"10002\",host=\"be1\"} 1\n",
        "healthy_report_finding{kind=\"backend_down\",severity=\"critical\",database=\"\","
        "table=\"\",partition=\"\",backend=\"10003\"} 1\n"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  const ToolRun html = run_tool(small_cluster(), {"--format", "html"}, "shop");
  ASSERT_EQ(html.result.status, 0) << html.result.err;
  EXPECT_NE(html.result.out.find(">be1 (10002)</text>"), std::string::npos) << html.result.out;
  EXPECT_NE(html.result.out.find("<td>backend be2 (10003)</td><td>backend down</td><td>be2 "
                                 "(10003) not alive</td>"),
            std::string::npos)
      << html.result.out;

  json older = small_cluster();
  older.erase("backends");
  const ToolRun unnamed = run_tool(older, {"--format", "prometheus"}, "shop");
  ASSERT_EQ(unnamed.result.status, 0) << unnamed.result.err;
  // The host label is left out altogether, not written empty, and the bytes are the same as with
  // the listing.
  EXPECT_NE(unnamed.result.out.find("healthy_report_backend_bytes{backend=\"10002\"} 1073741824\n"),
            std::string::npos)
      << unnamed.result.out;
  EXPECT_EQ(unnamed.result.out.find("host="), std::string::npos);
}

TEST(BackendListing, ARefusalIsAProblemAndAnUnknownStatementNone) {
  json refusing = small_cluster();
  // The override answers just this statement with an error; the other statements are served as
  // before.
  refusing["overrides"] = {
      {{"sql", kBackendListing}, {"error", {{"code", 1227}, {"message", "access denied"}}}}};
  const ToolRun refused = run_tool(refusing, {"--format", "json"}, "shop");
  ASSERT_EQ(refused.result.status, 0) << refused.result.err;
  // A copy, not a reference: the parsed document is a temporary that is gone after this statement.
  const json problems = json::parse(refused.result.out).at("problems");
  ASSERT_EQ(problems.size(), 1u) << problems.dump();
  EXPECT_EQ(problems[0].at("kind"), "statement_failed");
  EXPECT_NE(problems[0].at("message").get<std::string>().find("access denied"), std::string::npos);
  // Printed where the run's lines go, like any failed statement.
  EXPECT_NE(refused.result.err.find("access denied"), std::string::npos) << refused.result.err;
  // The report is complete apart from that.
  EXPECT_EQ(json::parse(refused.result.out).at("tables").size(), 1u);

  // A frontend that does not know the statement simply names no backends.
  json older = small_cluster();
  older.erase("backends");
  const ToolRun unknown = run_tool(older, {"--format", "json"}, "shop");
  ASSERT_EQ(unknown.result.status, 0) << unknown.result.err;
  // The program does ask, and asks once: the missing support is learnt from the reply, without a
  // second try.
  EXPECT_EQ(times_sent(unknown.statements, kBackendListing), 1u);
  EXPECT_TRUE(json::parse(unknown.result.out).at("problems").empty());
  // 1064 is the MySQL error code for a statement that cannot be parsed. Unlike the refusal above,
  // it must not show up among the run's lines.
  EXPECT_EQ(unknown.result.err.find("1064"), std::string::npos) << unknown.result.err;
}

// The first row is readable and only the second has a null id, yet the listing as a whole is
// reported, as one problem with the run still ending in 0.
TEST(BackendListing, AnUnreadableListingIsAProblemToo) {
  json cluster = small_cluster();
  cluster["overrides"] = {{{"sql", kBackendListing},
                           {"columns", {"BackendId", "Host"}},
                           {"rows", {{"1", "be1"}, {nullptr, "be2"}}}}};
  const ToolRun run = run_tool(cluster, {"--format", "json"}, "shop");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const json problems = json::parse(run.result.out).at("problems");
  ASSERT_EQ(problems.size(), 1u) << problems.dump();
  EXPECT_EQ(problems[0].at("message"), "The backend listing cannot be read: BackendId is null.");
}

// A backend id on two rows is one backend, down when either row is: in every
// format, whichever row comes first; the repetition is a problem of the run.
TEST(BackendListing, ABackendListedTwiceIsDownWhenAnyOfItsRowsIsDown) {
  // Shared by the check, findings and JSON expectations, so the wording must be the same in all
  // three.
  const std::string message =
      "The backend listing names backend 10003 on 2 rows; they count as one backend, down if "
      "any of them is down.";
  // Builds a listing of three rows for two backends, with be1 alive and the two rows of 10003 as
  // given. The override replaces the rows of small_cluster, so the Alive value set there plays no
  // part here.
  const auto listing = [](const std::string& first_alive, const std::string& second_alive) {
    json cluster = small_cluster();
    cluster["overrides"] = {{{"sql", kBackendListing},
                             {"columns", {"BackendId", "Host", "Alive"}},
                             {"rows",
                              {{"10002", "be1", "true"},
                               {"10003", "be2", first_alive},
                               {"10003", "be2", second_alive}}}}};
    return cluster;
  };
  struct Case {
    std::string what;
    json cluster;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> expected;  // parts of standard output
  };
  // The two Prometheus cases differ only in the order of the rows. If the last row won, down then
  // alive would report 1; if the first row won, alive then down would. Both must give 0. Only the
  // check turns the finding into exit status 2.
  const std::vector<Case> cases = {
      {"prometheus, down then alive",
       listing("false", "true"),
       {"--format", "prometheus"},
       0,
       {"healthy_report_backend_alive{backend=\"10003\",host=\"be2\"} 0\n",
        "healthy_report_problems{kind=\"backend_listed_twice\"} 1\n",
        "healthy_report_finding{kind=\"backend_down\",severity=\"critical\",database=\"\","
        "table=\"\",partition=\"\",backend=\"10003\"} 1\n"}},
      {"prometheus, alive then down",
       listing("true", "false"),
       {"--format", "prometheus"},
       0,
       {"healthy_report_backend_alive{backend=\"10003\",host=\"be2\"} 0\n",
        "healthy_report_problems{kind=\"backend_listed_twice\"} 1\n"}},
      {"check",
       listing("false", "true"),
       {"--check"},
       2,
       {"1 backend_down", "'backend_down'=1", "\nWARNING backend listing: " + message + "\n"}},
      {"findings", listing("false", "true"), {"--findings"}, 0, {message, "| backend_down "}},
      {"html",
       listing("false", "true"),
       {"--format", "html"},
       0,
       {"backend listed twice", "be2 (10003) not alive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = run_tool(c.cluster, c.args, "shop");
    EXPECT_EQ(run.result.status, c.status) << run.result.err;
    // Each part is searched from the start of the output, so the order of the parts is not tested.
    for (const std::string& part : c.expected)
      EXPECT_NE(run.result.out.find(part), std::string::npos) << part << "\n" << run.result.out;
  }
  // JSON lists the backend once, down, and the repetition among the problems.
  const ToolRun run = run_tool(listing("false", "true"), {"--format", "json"}, "shop");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const json document = json::parse(run.result.out);
  const json& backends = document.at("backends");
  // Three rows give two entries, and the merged backend keeps its place after 10002.
  ASSERT_EQ(backends.size(), 2u) << backends.dump();
  EXPECT_EQ(backends[1].at("id"), "10003");
  EXPECT_EQ(backends[1].at("alive"), false);
  const json& problems = document.at("problems");
  ASSERT_EQ(problems.size(), 1u) << problems.dump();
  EXPECT_EQ(problems[0].at("kind"), "backend_listed_twice");
  EXPECT_EQ(problems[0].at("message"), message);
  EXPECT_EQ(document.at("findings")[0].at("kind"), "backend_down");

  // The same listing without the repeated row has no such problem.
  json once = small_cluster();
  // The counterpart with one row per backend and both alive. It shows that the problem comes from
  // the repetition, and that 10003 is reported as 1 when no row has it down.
  once["overrides"] = {{{"sql", kBackendListing},
                        {"columns", {"BackendId", "Host", "Alive"}},
                        {"rows", {{"10002", "be1", "true"}, {"10003", "be2", "true"}}}}};
  const ToolRun plain = run_tool(once, {"--format", "prometheus"}, "shop");
  EXPECT_EQ(plain.result.out.find("backend_listed_twice"), std::string::npos) << plain.result.out;
  EXPECT_NE(
      plain.result.out.find("healthy_report_backend_alive{backend=\"10003\",host=\"be2\"} 1\n"),
      std::string::npos)
      << plain.result.out;
}

}  // namespace
