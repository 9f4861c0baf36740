// What the machine-readable formats and the verdict say about a cluster: the
// spread figures, node figures and problems of a run, the check states, and
// the table filters, run through the built program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

// Bytes in one megabyte of 1024 * 1024: the framed tables show sizes in megabytes and the JSON
// document in bytes, so JSON figures are divided by this before the two are compared.
constexpr double kMegabyte = 1048576.0;

// Callers pass table.at(field), which throws when the key is missing, so a figure may be null but
// may not be left out of the document.
bool number_or_null(const json& value) { return value.is_number() || value.is_null(); }

// Every field of the document, by name and kind.
void expect_document_shape(const json& doc) {
  // An ASSERT in a helper returns from the helper alone; the calling test goes on with whatever it
  // checks next.
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.at("schema_version"), 2);
  const std::string status = doc.at("status").get<std::string>();
  EXPECT_TRUE(status == "complete" || status == "partial" || status == "failed") << status;
  // The whole finding goes into the trace, as the loop index would not say which entry failed.
  for (const json& finding : doc.at("findings")) {
    SCOPED_TRACE(finding.dump());
    EXPECT_TRUE(finding.at("kind").is_string());
    const std::string severity = finding.at("severity").get<std::string>();
    EXPECT_TRUE(severity == "warning" || severity == "critical" || severity == "advice")
        << severity;
    EXPECT_TRUE(finding.at("database").is_string());
    EXPECT_TRUE(finding.at("table").is_string());
    // The key has to be there even when no partition applies: null passes, a missing key makes
    // at() throw and fails the test.
    EXPECT_TRUE(finding.at("partition").is_string() || finding.at("partition").is_null());
    EXPECT_TRUE(finding.at("value").is_number());
    EXPECT_TRUE(finding.at("threshold").is_number());
    EXPECT_TRUE(finding.at("text").is_string());
  }
  // regex_match has to cover the whole string: 2024-01-31T08:05:09Z passes, while fractions of a
  // second or an offset such as +00:00 fail.
  EXPECT_TRUE(std::regex_match(doc.at("generated_at").get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_TRUE(doc.at("frontend").at("host").is_string());
  EXPECT_TRUE(doc.at("frontend").at("port").is_number_integer());
  EXPECT_TRUE(doc.at("replica").is_number_integer() || doc.at("replica").is_null());
  for (const json& table : doc.at("tables")) {
    SCOPED_TRACE(table.dump());
    EXPECT_TRUE(table.at("database").is_string());
    EXPECT_TRUE(table.at("table").is_string());
    EXPECT_TRUE(table.at("data_size_bytes").is_number());
    EXPECT_TRUE(table.at("replica_count").is_number_integer());
    EXPECT_TRUE(table.at("tablet_count").is_number_integer());
    // These figures can be undefined, as for a table without tablets, and are then null; the sizes
    // and counts above must be numbers for every table.
    for (const char* field : {"tablet_mean_bytes", "tablet_stddev_bytes", "tablet_cv",
                              "tablet_max_to_mean", "backend_max_to_mean"}) {
      EXPECT_TRUE(number_or_null(table.at(field))) << field;
    }
    // A table whose backends are unknown has an empty object here, not null, so a reader can loop
    // over it without a special case.
    EXPECT_TRUE(table.at("backends").is_object());
    for (const auto& [backend, bytes] : table.at("backends").items())
      EXPECT_TRUE(bytes.is_number()) << backend;
  }
  for (const json& row : doc.at("replica_partitions")) {
    EXPECT_TRUE(row.at("database").is_string());
    EXPECT_TRUE(row.at("table").is_string());
    EXPECT_TRUE(row.at("partition").is_string());
    EXPECT_TRUE(row.at("declares_replica").is_boolean());
  }
  // The set is closed: a problem kind added to the program fails here until it is listed.
  const std::set<std::string> kinds = {"database_not_found", "table_unreadable",
                                       "statement_failed"};
  for (const json& problem : doc.at("problems")) {
    EXPECT_TRUE(kinds.count(problem.at("kind").get<std::string>())) << problem.dump();
    EXPECT_TRUE(problem.at("message").is_string());
  }
}

// The trimmed cells of the body rows of the framed table that follows `banner`.
std::vector<std::vector<std::string>> table_rows(const std::string& text,
                                                 const std::string& banner) {
  // The function counts the '+' rules of the frame to know where it is: the first opens the
  // header, the second closes it, the third ends the body.
  std::vector<std::vector<std::string>> rows;
  // If the banner is not in the text, find() gives npos and substr() throws, so a missing table
  // fails the test instead of reading as one without rows.
  std::istringstream in(text.substr(text.find(banner)));
  std::string line;
  // Drops the rest of the banner's own line; the frame starts below it.
  std::getline(in, line);
  int rules = 0;
  // The rule count is tested before the next line is read, so reading stops at the closing rule
  // and a table printed further down adds no rows.
  while (rules < 3 && std::getline(in, line)) {
    if (line.starts_with("+")) {
      ++rules;
      continue;
    }
    // Before the second rule the lines are column titles, or text between the banner and the
    // frame.
    if (rules < 2) continue;
    std::vector<std::string> cells;
    // The leading '|' is cut off, or each row would begin with an empty cell and the column
    // indexes of the callers would be one off. The closing '|' adds no cell, because getline finds
    // nothing after it.
    std::istringstream cells_in(line.substr(1));
    for (std::string cell; std::getline(cells_in, cell, '|');) {
      // For the cell "  ab " first is 2 and the last non-space is 3, so substr(2, 3 - 2 + 1) gives
      // "ab". A blank cell has no first non-space, and substr(npos) would throw, hence the
      // separate case.
      const size_t first = cell.find_first_not_of(' ');
      cells.push_back(first == std::string::npos
                          ? ""
                          : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    rows.push_back(cells);
  }
  return rows;
}

// The framed tables of a first run serve as the expected values for the JSON of a second run over
// the same cluster, so the test holds the two formats to each other and needs no figures of its
// own. Rows are paired by index, which also fixes their order.
TEST(JsonFormat, DemoClusterMatchesTheFramedTables) {
  const ToolRun tables = run_tool(demo_cluster(), {});
  const ToolRun run = run_tool(demo_cluster(), {"--format", "json"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  // The lines the framed tables come after go to standard error, uncoloured.
  EXPECT_EQ(run.result.err, tables.result.out.substr(0, tables.result.out.find("*****")));
  // The same statements as the table format, and the backend listing after
  // the first pass.
  std::vector<std::string> expected_statements = tables.statements;
  // The search skips the first statement, so that a listing which opens the first pass is not
  // taken for the start of the second. insert() then puts the backend listing in front of the one
  // found.
  const auto second_pass = std::find(expected_statements.begin() + 1, expected_statements.end(),
                                     std::string("SHOW PROC '/dbs';"));
  expected_statements.insert(second_pass, "SHOW PROC '/backends';");
  EXPECT_EQ(run.statements, expected_statements);

  // The document ends with its closing brace and one newline; nothing may follow it.
  ASSERT_TRUE(run.result.out.ends_with("}\n"));
  const json doc = json::parse(run.result.out);
  // This comes before the lookups below because operator[] on a const document needs the key to
  // exist, while the shape check goes through at(), which throws if it does not.
  expect_document_shape(doc);
  EXPECT_EQ(doc["frontend"]["host"], "127.0.0.1");
  EXPECT_EQ(doc["replica"], 1);
  EXPECT_EQ(doc["problems"], json::array());

  const auto overview = table_rows(tables.result.out, "The Tables of all databases");
  // An ASSERT, since the loop indexes both lists with the same i.
  ASSERT_EQ(overview.size(), doc["tables"].size());
  for (size_t i = 0; i < overview.size(); ++i) {
    const json& entry = doc["tables"][i];
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(entry["database"], overview[i][0]);
    EXPECT_EQ(entry["table"], overview[i][1]);
    // The tolerance allows for a table figure rounded to two decimals, which is off by up to
    // 0.005, plus a little for the floating-point division.
    EXPECT_NEAR(entry["data_size_bytes"].get<double>() / kMegabyte, std::stod(overview[i][2]),
                0.0051);
    EXPECT_EQ(std::to_string(entry["replica_count"].get<int64_t>()), overview[i][3]);
    // A null figure has no number to compare, and get<double>() on null would throw.
    if (!entry["tablet_mean_bytes"].is_null()) {
      EXPECT_NEAR(entry["tablet_mean_bytes"].get<double>() / kMegabyte, std::stod(overview[i][4]),
                  0.0051);
    }
    if (!entry["tablet_stddev_bytes"].is_null()) {
      EXPECT_NEAR(entry["tablet_stddev_bytes"].get<double>() / kMegabyte, std::stod(overview[i][5]),
                  0.0051);
      // With a mean of 0 the quotient is undefined, so the ratio is checked for positive means
      // alone.
      if (entry["tablet_mean_bytes"].get<double>() > 0) {
        // EXPECT_DOUBLE_EQ accepts 4 units in the last place, so the document has to write these
        // numbers with close to full precision; rounding them for display would fail here.
        EXPECT_DOUBLE_EQ(
            entry["tablet_cv"].get<double>(),
            entry["tablet_stddev_bytes"].get<double>() / entry["tablet_mean_bytes"].get<double>());
      }
    }
    // The demo's listings name the backend of every tablet.
    EXPECT_FALSE(entry["backends"].empty());
  }

  // Matches the tail of the second table's banner, from which table_rows reads on to that table's
  // frame.
  const auto partitions = table_rows(tables.result.out, "Replica ****");
  ASSERT_EQ(partitions.size(), doc["replica_partitions"].size());
  for (size_t i = 0; i < partitions.size(); ++i) {
    const json& row = doc["replica_partitions"][i];
    // The framed table appends this label to the table name within one cell, whereas the document
    // keeps the name bare and has a boolean. For a table t that declares one replica the cell
    // reads "t(schema is 1 replica)".
    const std::string label = row["declares_replica"].get<bool>() ? "(schema is 1 replica)" : "";
    EXPECT_EQ(row["database"], partitions[i][0]);
    EXPECT_EQ(row["table"].get<std::string>() + label, partitions[i][1]);
    EXPECT_EQ(row["partition"], partitions[i][2]);
  }
}

// The cluster has a table that fails and the database list names one that does not exist. The run
// still ends with status 0, and what went wrong shows in the document's status and problems.
TEST(JsonFormat, UndefinedFiguresNodeFiguresAndProblems) {
  const ToolRun run = run_tool(troubled_cluster(), {"--format=json"}, "shop,ghost");
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const json doc = json::parse(run.result.out);
  expect_document_shape(doc);

  // Keyed by table name so that the checks below do not depend on the order of the document.
  std::map<std::string, json> tables;
  for (const json& entry : doc["tables"]) tables[entry["table"]] = entry;
  ASSERT_EQ(tables.size(), 4u);  // flaky was not measured in the first pass

  // The 3 tablets hold 2 GB, a mean of 2/3 GB; the largest has 1 GB, and 1 / (2/3) = 1.5. Both
  // backends hold 1 GB, so the largest backend equals the mean and that ratio is 1.
  const json& even = tables["even"];
  EXPECT_EQ(even["tablet_count"], 3);
  EXPECT_EQ(even["data_size_bytes"], 2147483648.0);
  // The parentheses keep the commas between the braces from splitting the macro's arguments.
  EXPECT_EQ(even["backends"], (json{{"9", 1073741824.0}, {"10002", 1073741824.0}}));
  EXPECT_EQ(even["backend_max_to_mean"], 1.0);
  EXPECT_DOUBLE_EQ(even["tablet_max_to_mean"].get<double>(), 1.5);

  const json& none = tables["none"];
  // Without tablets the count is a real 0, but a mean or a ratio does not exist, so those figures
  // are null and cannot be mistaken for a measured 0.
  EXPECT_EQ(none["tablet_count"], 0);
  for (const char* field : {"tablet_mean_bytes", "tablet_stddev_bytes", "tablet_cv",
                            "tablet_max_to_mean", "backend_max_to_mean"}) {
    EXPECT_TRUE(none[field].is_null()) << field;
  }
  // One replica: spread 0, so the spread over the mean is 0; a null
  // BackendId gives no node figures.
  const json& single = tables["single"];
  EXPECT_EQ(single["tablet_stddev_bytes"], 0.0);
  EXPECT_EQ(single["tablet_cv"], 0.0);
  EXPECT_EQ(single["backends"], json::object());
  EXPECT_TRUE(single["backend_max_to_mean"].is_null());
  // A failed tablet statement reads as no tablets.
  EXPECT_EQ(tables["tabletfail"]["tablet_count"], 0);

  std::vector<std::string> kinds;
  for (const json& problem : doc["problems"]) {
    // value() supplies "" for a key the problem does not have, so the missing database, which
    // concerns no table, reads "database_not_found ghost." with nothing after the dot.
    kinds.push_back(problem["kind"].get<std::string>() + " " + problem.value("database", "") + "." +
                    problem.value("table", ""));
    // The escape character begins terminal colour codes; a message in the document must be plain
    // text.
    EXPECT_EQ(problem["message"].get<std::string>().find('\x1b'), std::string::npos);
  }
  // In the order printed; the tablet failure both passes meet is one problem.
  const std::vector<std::string> expected = {
      "database_not_found ghost.", "statement_failed shop.flaky", "table_unreadable shop.flaky",
      "statement_failed shop.tabletfail"};
  EXPECT_EQ(doc["status"], "partial");
  EXPECT_EQ(kinds, expected);
  // Compared to the letter, with no space after the comma.
  EXPECT_EQ(doc["problems"][0]["message"], "The database ghost not found,please check config.ini.");
}

TEST(PrometheusFormat, DemoClusterPassesTheExpositionParser) {
  // The demo names every table's backends: by default their totals over the
  // cluster, with --backend-series table one series per table and backend.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "healthy_report_backend_bytes{backend=\""},
      {{"--backend-series", "table"},
       "healthy_report_table_backend_bytes{database=\"sales\",table=\"orders\",backend="}};
  for (const auto& [extra, expected] : cases) {
    // A fresh folder for each case, so demo.prom cannot be left over from the case before.
    TempDir dir;
    std::vector<std::string> args = {"--format", "prometheus"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolRun run = run_tool(demo_cluster(), args, "", &dir);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string file = dir.write("demo.prom", run.result.out);
    // The shell receives the path as $0, outside the script text, so spaces or quotes in it need
    // no escaping. promtool has to be on the PATH: without it the shell's own error status fails
    // the check below.
    const ProcessResult check =
        run_program("/bin/sh", {"-c", "promtool check metrics < \"$0\"", file});
    EXPECT_EQ(check.status, 0) << check.out << check.err << run.result.out;
    // The parser accepts a document without backend series too, so their presence needs a check of
    // its own.
    EXPECT_NE(run.result.out.find(expected), std::string::npos) << run.result.out;
  }
}

// Each case runs one cluster with its options and compares the exit status (0 OK, 1 WARNING, 2
// CRITICAL, 3 UNKNOWN) and the start of the first output line.
TEST(CheckMode, EachStateAndItsExitStatus) {
  struct Case {
    const char* what;
    json cluster;
    std::vector<std::string> args;
    int status;
    // A prefix, so a case spells out the counts where they matter and stops at the state where
    // they do not.
    std::string first_line_start;
  };
  // The three faulty clusters start from an even one, so that the injected fault alone decides the
  // state.
  json dropped = skew_cluster({"1 GB", "1 GB"});
  dropped["overrides"] = {{{"sql", "show tablet from `db`.`big`;"}, {"drop", true}}};
  json stalled = skew_cluster({"1 GB", "1 GB"});
  stalled["overrides"] = {{{"sql", "show tablet from `db`.`big`;"}, {"stall", true}}};
  json no_listing = skew_cluster({"1 GB", "1 GB"});
  no_listing["overrides"] = {
      {{"sql", "SHOW PROC '/dbs';"}, {"error", {{"code", 1105}, {"message", "busy"}}}}};
  // Two tablets of 1.5 and 0.5 GB have a mean of 1 GB and a sample spread of sqrt(0.25 + 0.25) =
  // 0.71; 1.9 and 0.1 GB give sqrt(0.81 + 0.81) = 1.27. The default critical limit thus lies
  // between the two, raising it to 2 turns 1.27 into a warning, and a minimum size of 3GB leaves
  // the 2 GB table unjudged.
  const std::vector<Case> cases = {
      {"even", skew_cluster({"1 GB", "1 GB"}), {"--check"}, 0, "HEALTHY_REPORT OK - 1 table |"},
      // Spread over mean about 0.71 and 1.27.
      {"skewed",
       skew_cluster({"1.5 GB", "0.5 GB"}),
       {"--check"},
       1,
       "HEALTHY_REPORT WARNING - 1 table, 1 skewed"},
      {"very skewed",
       skew_cluster({"1.9 GB", "0.1 GB"}),
       {"--check"},
       2,
       "HEALTHY_REPORT CRITICAL - 1 table, 1 skewed"},
      {"thresholds",
       skew_cluster({"1.9 GB", "0.1 GB"}),
       {"--check", "--skew-crit", "2"},
       1,
       "HEALTHY_REPORT WARNING"},
      {"small",
       skew_cluster({"1.9 GB", "0.1 GB"}),
       {"--check", "--min-size", "3GB"},
       0,
       "HEALTHY_REPORT OK"},
      // Partitions with one replica: a warning by default.
      {"single replica",
       skew_cluster({"1 GB", "1 GB"}, 1),
       {"--check"},
       1,
       "HEALTHY_REPORT WARNING - 1 table, 1 partition with replication number 1 |"},
      {"single replica crit",
       skew_cluster({"1 GB", "1 GB"}, 1),
       {"--check", "--replica-partitions", "crit"},
       2,
       "HEALTHY_REPORT CRITICAL"},
      {"lost connection",
       dropped,
       {"--check"},
       3,
       "HEALTHY_REPORT UNKNOWN - connection to the frontend lost"},
      // A time-out costs its table only: the table could not be measured,
      // and the pass went on over a connection logged in again.
      {"timed out",
       stalled,
       {"--check", "--timeout", "1"},
       1,
       "HEALTHY_REPORT WARNING - 0 tables, 1 unreadable table, 1 failed statement |"},
      {"failed listing",
       no_listing,
       {"--check"},
       3,
       "HEALTHY_REPORT UNKNOWN - catalog listing failed"},
      {"bad option",
       skew_cluster({"1 GB"}),
       {"--check", "--skew-warn", "x"},
       3,
       "HEALTHY_REPORT UNKNOWN - bad options: argument --skew-warn: not a number of 0 or more: "
       "'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = run_tool(c.cluster, c.args);
    EXPECT_EQ(run.result.status, c.status) << run.result.out << run.result.err;
    const std::vector<std::string> out = lines(run.result.out);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out[0].starts_with(c.first_line_start)) << out[0];
    // Nothing but the verdict on standard output.
    for (size_t i = 1; i < out.size(); ++i) {
      // Further lines are details, which must begin with a state word and a space.
      EXPECT_TRUE(std::regex_search(out[i], std::regex("^(OK|WARNING|CRITICAL|UNKNOWN) ")))
          << out[i];
    }
    // Performance data is due whenever a state was reached from measurements, and also for the
    // lost connection and the failed listing, the UNKNOWN cases run with --check alone. The bad
    // option ends before any run and is left out. The size is tested first so that args[1] exists
    // when it is read.
    if (c.status != 3 || c.args.size() == 1 || c.args[1] == "--timeout") {
      EXPECT_NE(out[0].find(" | 'tables'="), std::string::npos) << out[0];
    }
  }
  // Without --check the same lost connection is a complete report.
  json dropped_again = dropped;
  EXPECT_EQ(run_tool(dropped_again, {}).result.status, 0);
}

// With --output the report goes to the file while the verdict keeps standard output, and the exit
// status stays that of the check: 2 here, although the report was written.
TEST(CheckMode, ReportToAFileAndVerdictOnStandardOutput) {
  TempDir dir;
  const std::string file = dir.path() + "/r.json";
  const ToolRun run = run_tool(skew_cluster({"1.9 GB", "0.1 GB"}),
                               {"--check", "--format", "json", "--output", file}, "", &dir);
  EXPECT_EQ(run.result.status, 2);
  EXPECT_TRUE(run.result.out.starts_with("HEALTHY_REPORT CRITICAL")) << run.result.out;
  // A missing or cut-off file makes the parse throw, so this also shows that the report is whole.
  EXPECT_EQ(json::parse(read_file(file))["tables"].size(), 1u);
}

// The patterns apply to database.table. "a.*" lets a.keep and a.tmp_x through, "*.tmp_*" then
// takes a.tmp_x out again, so an exclusion wins over an inclusion; b.other matches no inclusion.
TEST(Filters, ExcludedTablesGetNoStatementsInAnyFormat) {
  const json cluster = json{
      {"databases",
       {{{"name", "a"},
         {"tables",
          {olap("keep", {partition("p1", 3, 1, "1 MB")}, {tablet("1 MB", "1")}),
           olap("tmp_x", {partition("p1", 3, 1, "1 MB")}, {tablet("1 MB", "1")})}}},
        {{"name", "b"},
         {"tables", {olap("other", {partition("p1", 3, 1, "1 MB")}, {tablet("1 MB", "1")})}}}}}};
  for (const char* format : {"table", "json", "prometheus"}) {
    SCOPED_TRACE(format);
    const ToolRun run =
        run_tool(cluster, {"--format", format, "--include", "a.*", "--exclude", "*.tmp_*"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    for (const std::string& statement : run.statements) {
      EXPECT_EQ(statement.find("tmp_x"), std::string::npos) << statement;
      // The backquotes matter: a bare b would also match words such as "tablet".
      EXPECT_EQ(statement.find("`b`"), std::string::npos) << statement;
    }
    // Both passes measure the one table left, with three statements each.
    EXPECT_EQ(
        std::count(run.statements.begin(), run.statements.end(), "show tablet from `a`.`keep`;"),
        2);
  }
}

}  // namespace
