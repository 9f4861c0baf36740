// One judged model, every format: for a table of clusters that each go wrong
// in their own way, the JSON, Prometheus, check and HTML outputs of the built
// program show the same table count, skewed count, total bytes and problems,
// and the run's status and exit status are what the cluster deserves.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

// What every format must agree on.
struct Counts {
  // These are doubles because the figures are read from text with std::stod or added up as JSON
  // numbers. Readers below put -1 where a figure is absent, which cannot equal an expected count.
  double tables = 0;
  double skewed = 0;
  double total_bytes = 0;
  double problems = 0;

  // Compares member by member and exactly, with no tolerance. That works because the expected
  // figures are whole numbers, the largest about 4.3 billion bytes, which a double holds without
  // rounding.
  bool operator==(const Counts&) const = default;
};

// Lets a failed EXPECT_EQ print the figures by name. GoogleTest finds it by argument lookup, so it
// has to stay in the same namespace as Counts.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{tables " << c.tables << ", skewed " << c.skewed << ", bytes " << c.total_bytes
             << ", problems " << c.problems << "}";
}

// Two databases: sales (id 801) with a skewed big table and an even one,
// ops (id 802) with one small table.
json two_databases() {
  // The three tablets add up to the 2 GB given for partition p1 of orders, and the first holds 1.8
  // of them, or 90 percent. This is the one skewed table the cases count on.
  const std::vector<json> skewed_tablets = {tablet("1.8 GB", "1"), tablet("0.1 GB", "2"),
                                            tablet("0.1 GB", "3")};
  // Two equal tablets, so items adds 2 GB to the totals and nothing to the skewed count.
  const std::vector<json> even_tablets = {tablet("1 GB", "1"), tablet("1 GB", "2")};
  return json{
      {"databases",
       {{{"id", "801"},
         {"name", "default_cluster:sales"},
         {"tables",
          {olap("orders", {partition("p1", 3, 3, "2 GB")}, skewed_tablets),
           olap("items", {partition("p1", 3, 2, "2 GB")}, even_tablets)}}},
        {{"id", "802"},
         {"name", "default_cluster:ops"},
         {"tables", {olap("log", {partition("p1", 1, 1, "5 MB")}, {tablet("5 MB", "1")})}}}}}};
}

// Returns a copy of the cluster in which one statement is answered with an error. The SQL text
// must be spelled as the program sends it. With times at 0 the key is left out; a positive value
// is passed on as the number of times the error applies.
json with_override(json cluster, const std::string& sql, int times = 0) {
  json override = {{"sql", sql}, {"error", {{"code", 1105}, {"message", "listing unavailable"}}}};
  if (times > 0) override["times"] = times;
  // On a cluster without overrides, operator[] creates a null value and push_back turns it into an
  // array, so calls can be nested to fail several statements.
  cluster["overrides"].push_back(override);
  return cluster;
}

// One row of the table: what the runs are given, then what they must produce. The rows are filled
// by position, so a new or moved field has to be matched in every row of cases().
struct Case {
  std::string title;
  json cluster;
  // The comma-separated database list for the configuration. Empty means that the databases are
  // not restricted.
  std::string databases;
  // Extra options, added to all three runs of the case.
  std::vector<std::string> args;
  int check_status;  // with --check
  int plain_status;  // without
  // The status field of the JSON report. It is separate from the exit statuses: a missing database
  // makes the report partial while the plain run still exits with 0.
  std::string json_status;
  // Every catalog listing was read (else standard error says the report is
  // incomplete).
  bool catalog_read;
  // healthy_report_up: the database listing was read.
  bool up;
  Counts counts;  // what every format shows (Prometheus: only when the run is up)
};

// The sizes in the cluster descriptions count in powers of 1024, so "2 GB" is expected back as 2 *
// 1073741824 bytes.
constexpr double kGiB = 1073741824.0;

// Builds the rows anew on each call. Expected bytes come from the partition sizes in
// two_databases(), so a change there has to be carried into the sums here.
std::vector<Case> cases() {
  // orders and items, 2 GB each.
  const double sales_bytes = 4 * kGiB;
  // Adds the 5 MB of ops.log: 4294967296 + 5242880 = 4300210176 bytes.
  const double all_bytes = sales_bytes + 5 * 1048576.0;
  // In the row with an unreadable items table, orders and log remain: 4 GB less 2 GB plus 5 MB, or
  // 2152726528 bytes in 2 tables. That one failure must count as 2 problems in every format.
  return {
      {"a database listed twice is one database",
       two_databases(),
       "sales,sales",
       {},
       2,
       0,
       "complete",
       true,
       true,
       {2, 1, sales_bytes, 0}},
      {"a missing database",
       two_databases(),
       "sales,ghost",
       {},
       2,
       0,
       "partial",
       true,
       true,
       {2, 1, sales_bytes, 1}},
      {"a failed database listing",
       with_override(two_databases(), "SHOW PROC '/dbs';"),
       "",
       {},
       3,
       1,
       "failed",
       false,
       false,
       {0, 0, 0, 1}},
      // The skewed table it could read is CRITICAL, and outranks the UNKNOWN.
      {"a failed per-database listing",
       with_override(two_databases(), "SHOW PROC '/dbs/802'"),
       "",
       {},
       2,
       1,
       "partial",
       false,
       true,
       {2, 1, sales_bytes, 1}},
      {"a filter that matches nothing",
       two_databases(),
       "",
       {"--include", "sales"},
       3,
       0,
       "complete",
       true,
       true,
       {0, 0, 0, 0}},
      {"a table unreadable in the first pass",
       with_override(two_databases(), "show create table `sales`.`items`;", 1),
       "",
       {},
       2,
       0,
       "partial",
       true,
       true,
       {2, 1, sales_bytes - 2 * kGiB + 5 * 1048576.0, 2}},
      {"all databases, nothing wrong but skew",
       two_databases(),
       "",
       {},
       2,
       0,
       "complete",
       true,
       true,
       {3, 1, all_bytes, 0}},
  };
}

// Reads one figure of the verdict's performance data. The quotes in the pattern keep 'tables' from
// matching inside 'skewed_tables', and the match ends at the first character that is neither digit
// nor dot. A missing figure gives -1.
double perf(const std::string& status_line, const std::string& name) {
  std::smatch match;
  const std::regex pattern("'" + name + "'=([0-9.]+)");
  if (!std::regex_search(status_line, match, pattern)) return -1;
  return std::stod(match[1]);
}

// Reads a count from the prose of the status line, where words is itself a pattern: "databases?
// not found" accepts singular and plural. Unlike in perf, absence means 0, as the phrase may be
// missing when there is nothing to report.
double summary_count(const std::string& status_line, const std::string& words) {
  std::smatch match;
  if (!std::regex_search(status_line, match, std::regex("(\\d+) " + words))) return 0;
  return std::stod(match[1]);
}

// Collects the problems from three places, since missing databases are taken from the prose and
// the other two from performance data. For "sales,ghost" that is 0 + 0 + 1 = 1. The -1 for bytes
// is a placeholder the caller must replace before comparing. Empty output makes at(0) throw.
Counts check_counts(const std::string& verdict) {
  const std::string status_line = lines(verdict).at(0);
  return {perf(status_line, "tables"), perf(status_line, "skewed_tables"), -1,
          perf(status_line, "unreadable_tables") + perf(status_line, "failed_statements") +
              summary_count(status_line, "databases? not found")};
}

// Counts from the lists themselves, not from a summary in the report. at() throws when a key is
// missing, so a renamed field fails the test and is not read as zero.
Counts json_counts(const json& doc) {
  Counts counts;
  counts.tables = static_cast<double>(doc.at("tables").size());
  for (const json& table : doc.at("tables"))
    counts.total_bytes += table.at("data_size_bytes").get<double>();
  // The comparison adds 1 for a skewed finding and 0 for one of another kind.
  for (const json& finding : doc.at("findings")) counts.skewed += finding.at("kind") == "skewed";
  counts.problems = static_cast<double>(doc.at("problems").size());
  return counts;
}

// Sums the samples of a family whose labels contain `labels`.
std::optional<double> prometheus_sum(const std::string& text, const std::string& name,
                                     const std::string& labels = "") {
  // Stays empty until a sample matches, so that a family which is absent can be told from one
  // whose samples add up to 0.
  std::optional<double> sum;
  for (const std::string& line : lines(text)) {
    // The name must start the line and be followed by a brace or a space. This passes over the
    // HELP and TYPE comment lines as well as longer family names with the same beginning.
    if (line.rfind(name + "{", 0) != 0 && line.rfind(name + " ", 0) != 0) continue;
    // The default empty string is found in any line, so without labels the whole family is summed.
    if (line.find(labels) == std::string::npos) continue;
    // Takes what follows the last space as the value, which holds as long as samples carry no
    // timestamp of their own.
    sum = sum.value_or(0) + std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

// A missing family gives -1 and fails the comparison, so the tables, skewed findings and problems
// must be written even when they are 0. Bytes are one series per table, and a run whose filter
// matches nothing may have none, hence 0.
Counts prometheus_counts(const std::string& text) {
  return {prometheus_sum(text, "healthy_report_tables").value_or(-1),
          prometheus_sum(text, "healthy_report_findings", "kind=\"skewed\"").value_or(-1),
          prometheus_sum(text, "healthy_report_table_data_bytes").value_or(0),
          prometheus_sum(text, "healthy_report_problems").value_or(-1)};
}

// The term goes into the pattern unescaped, so it must be free of regex characters. The first
// match counts, and an absent term gives an empty string, which equals no expected figure.
std::string html_figure(const std::string& page, const std::string& term) {
  std::smatch match;
  if (!std::regex_search(page, match, std::regex("<dt>" + term + "</dt><dd>([^<]*)</dd>")))
    return "";
  return match[1];
}

// The header's total, as the page writes it.
std::string html_size(double bytes) {
  // From 1 GB up the unit is GB, below it MB: 2152726528 bytes become "2.00 GB", and 0 bytes "0.00
  // MB".
  const bool gigabytes = bytes >= kGiB;
  return fmt::format("{:.2f} {}", bytes / (gigabytes ? kGiB : 1048576.0), gigabytes ? "GB" : "MB");
}

// Runs the program three times per case. The cluster description is handed over again for each
// run, and the row whose error applies once expects that same failure in all three.
TEST(JudgedModel, EveryFormatShowsTheSameCountsAndTheRunsStatus) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const std::string json_file = dir.path() + "/report.json";
    const std::string prometheus_file = dir.path() + "/report.prom";
    const std::string html_file = dir.path() + "/report.html";
    // Takes the options by value, so the lambda can append the case's own and return the result.
    const auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), c.args.begin(), c.args.end());
      return args;
    };
    // With --output the report goes to the file and leaves standard output to the verdict of
    // --check, so this one run supplies both the JSON and the check counts.
    const ToolRun as_json = run_tool(
        c.cluster, with({"--check", "--format", "json", "--output", json_file}), c.databases, &dir);
    const ToolRun as_prometheus =
        run_tool(c.cluster, with({"--format", "prometheus", "--output", prometheus_file}),
                 c.databases, &dir);
    const ToolRun as_html =
        run_tool(c.cluster, with({"--format", "html", "--output", html_file}), c.databases, &dir);

    EXPECT_EQ(as_json.result.status, c.check_status) << as_json.result.out << as_json.result.err;
    EXPECT_EQ(as_prometheus.result.status, c.plain_status) << as_prometheus.result.err;
    EXPECT_EQ(as_html.result.status, c.plain_status) << as_html.result.err;

    const json doc = json::parse(read_file(json_file));
    EXPECT_EQ(doc.at("status"), c.json_status);
    EXPECT_EQ(json_counts(doc), c.counts) << doc.dump(1);

    Counts from_check = check_counts(as_json.result.out);
    from_check.total_bytes = c.counts.total_bytes;  // the verdict names no bytes
    EXPECT_EQ(from_check, c.counts) << as_json.result.out;

    const std::string metrics = read_file(prometheus_file);
    // An empty optional equals neither 1 nor 0, so a document without this family fails here too.
    EXPECT_EQ(prometheus_sum(metrics, "healthy_report_up"), c.up ? 1 : 0) << metrics;
    if (c.up) {
      EXPECT_EQ(prometheus_counts(metrics), c.counts) << metrics;
    } else {
      // The short document of a run that could not read the database listing.
      EXPECT_EQ(prometheus_sum(metrics, "healthy_report_tables"), std::nullopt) << metrics;
    }

    const std::string page = read_file(html_file);
    // A whole double is formatted without a decimal point, 2.0 as "2", which is how the page must
    // show its counts.
    EXPECT_EQ(html_figure(page, "tables measured"), fmt::format("{}", c.counts.tables));
    EXPECT_EQ(html_figure(page, "skewed tables"), fmt::format("{}", c.counts.skewed));
    EXPECT_EQ(html_figure(page, "total data"), html_size(c.counts.total_bytes));
    EXPECT_EQ(html_figure(page, "problems"), fmt::format("{}", c.counts.problems));

    // A failed listing says so once on standard error, after the report.
    const bool said =
        as_html.result.err.find("failed: the report is incomplete") != std::string::npos;
    // Checked in both directions: a missing database or an unreadable table makes the run partial
    // too, but must not bring this message.
    EXPECT_EQ(said, !c.catalog_read) << as_html.result.err;
  }
}

TEST(JudgedModel, AFilterThatMatchesNothingIsNamed) {
  const ToolRun run = run_tool(two_databases(), {"--check", "--include", "nosuch*"}, "sales");
  EXPECT_EQ(run.result.status, 3);
  const std::vector<std::string> out = lines(run.result.out);
  // Stops the test before out[0] and out[1] are read from a shorter output.
  ASSERT_EQ(out.size(), 2u) << run.result.out;
  EXPECT_TRUE(out[0].starts_with("HEALTHY_REPORT UNKNOWN - no table matches the filters, 0 tables"))
      << out[0];
  EXPECT_EQ(out[1], "UNKNOWN filters: no table matches --include 'nosuch*'");
  EXPECT_NE(run.result.err.find("healthy_report: no table matches the filters --include 'nosuch*'"),
            std::string::npos)
      << run.result.err;
}

TEST(JudgedModel, OnlyTheConfiguredDatabasesAreJudged) {
  // ops.log has a partition with replication number 1; configured for sales
  // alone, the check does not warn about it, while the partition table of
  // the framed report still lists it.
  const ToolRun check = run_tool(two_databases(), {"--check", "--skew-crit", "5"}, "sales");
  // The raised threshold keeps the skew of orders from being CRITICAL. With the default one, the
  // cases above expect 2 for the same database.
  EXPECT_EQ(check.result.status, 1) << check.result.out;
  EXPECT_EQ(check.result.out.find("ops"), std::string::npos) << check.result.out;
  EXPECT_NE(check.result.out.find("'replica_partitions'=0"), std::string::npos);
  const ToolRun table = run_tool(two_databases(), {}, "sales");
  EXPECT_EQ(table.result.status, 0);
  const size_t partition_table = table.result.out.find("The Tables of 1 Replica");
  ASSERT_NE(partition_table, std::string::npos) << table.result.out;
  // The search starts at the heading, so a mention of ops earlier in the output does not satisfy
  // it.
  EXPECT_NE(table.result.out.find(" ops ", partition_table), std::string::npos) << table.result.out;
}

// One database's table listing fails after the database listing was read:
// the run is partial, not down. JSON lists the other database's tables,
// Prometheus writes their series with the problem counted and up 1, and the
// run is the last success that a later run which is down carries over.
TEST(JudgedModel, APartialRunKeepsWhatItMeasured) {
  TempDir dir;
  const std::string file = dir.path() + "/report.prom";
  const std::string json_file = dir.path() + "/report.json";
  const json cluster = with_override(two_databases(), "SHOW PROC '/dbs/802'");

  const ToolRun as_json = run_tool(cluster, {"--format", "json", "--output", json_file}, "", &dir);
  EXPECT_EQ(as_json.result.status, 1) << as_json.result.err;
  const json doc = json::parse(read_file(json_file));
  EXPECT_EQ(doc.at("status"), "partial");
  EXPECT_EQ(doc.at("schema_version"), 2);
  std::vector<std::string> tables;
  for (const json& table : doc.at("tables"))
    tables.push_back(table.at("database").get<std::string>() + "." +
                     table.at("table").get<std::string>());
  // Compares the order as well: the tables must come as the cluster lists them, orders before
  // items.
  EXPECT_EQ(tables, (std::vector<std::string>{"sales.orders", "sales.items"})) << doc.dump(1);
  ASSERT_EQ(doc.at("problems").size(), 1u) << doc.dump(1);
  EXPECT_EQ(doc.at("problems")[0].at("database"), "ops");

  const ToolRun partial = run_tool(
      cluster, {"--format", "prometheus", "--output", file, "--label", "cluster=east"}, "", &dir);
  EXPECT_EQ(partial.result.status, 1);
  EXPECT_NE(partial.result.err.find(
                "the table listing of database 'ops' failed: the report is incomplete"),
            std::string::npos)
      << partial.result.err;
  const std::string text = read_file(file);
  EXPECT_EQ(prometheus_sum(text, "healthy_report_up"), 1.0) << text;
  // The text looked for includes both braces, so the series must carry exactly these labels in
  // this order, with the one from --label first.
  for (const char* table : {"orders", "items"}) {
    EXPECT_TRUE(
        prometheus_sum(text, "healthy_report_table_data_bytes",
                       fmt::format("{{cluster=\"east\",database=\"sales\",table=\"{}\"}}", table)))
        << text;
  }
  EXPECT_EQ(text.find("database=\"ops\""), std::string::npos) << text;
  EXPECT_EQ(prometheus_sum(text, "healthy_report_problems", "kind=\"statement_failed\""), 1.0);
  const std::optional<double> success =
      prometheus_sum(text, "healthy_report_last_success_timestamp_seconds");
  ASSERT_TRUE(success) << text;
  // Equal timestamps show that a partial run counts as a success of its own.
  EXPECT_EQ(success, prometheus_sum(text, "healthy_report_last_run_timestamp_seconds"));
  // The path is passed as the shell's $0, so it needs no quoting inside the command. promtool has
  // to be on the PATH, or the shell's non-zero status fails the test.
  const ProcessResult check =
      run_program("/bin/sh", {"-c", "promtool check metrics < \"$0\"", file});
  EXPECT_EQ(check.status, 0) << check.out << check.err << text;

  // Writes to the same file as the partial run, because the document already there holds the
  // timestamp to be carried over.
  const ToolRun down =
      run_tool(with_override(two_databases(), "SHOW PROC '/dbs';"),
               {"--format", "prometheus", "--output", file, "--label", "cluster=east"}, "", &dir);
  EXPECT_EQ(down.result.status, 1);
  const std::string after = read_file(file);
  EXPECT_EQ(prometheus_sum(after, "healthy_report_up"), 0.0) << after;
  EXPECT_EQ(prometheus_sum(after, "healthy_report_last_success_timestamp_seconds"), success);
}

TEST(JudgedModel, PrometheusKeepsTheLastSuccessWhenTheCatalogCannotBeRead) {
  TempDir dir;
  const std::string file = dir.path() + "/report.prom";
  const ToolRun good =
      run_tool(two_databases(), {"--format", "prometheus", "--output", file}, "", &dir);
  ASSERT_EQ(good.result.status, 0) << good.result.err;
  const std::optional<double> success =
      prometheus_sum(read_file(file), "healthy_report_last_success_timestamp_seconds");
  // Must be an ASSERT, since success is dereferenced further down.
  ASSERT_TRUE(success);

  const ToolRun failed = run_tool(with_override(two_databases(), "SHOW PROC '/dbs';"),
                                  {"--format", "prometheus", "--output", file}, "", &dir);
  EXPECT_EQ(failed.result.status, 1);
  const std::string text = read_file(file);
  EXPECT_EQ(prometheus_sum(text, "healthy_report_up"), 0.0) << text;
  EXPECT_EQ(prometheus_sum(text, "healthy_report_last_success_timestamp_seconds"), success);
  // Equality is allowed because both runs may fall within the same second.
  EXPECT_GE(*prometheus_sum(text, "healthy_report_last_run_timestamp_seconds"), *success);

  // A frontend that cannot be reached: the same short document.
  const std::string config = dir.write("unreachable.ini",
                                       "[common]\nfe_host = 127.0.0.1\nfe_query_port = 1\n"
                                       "user = root\npassword =\ndatabases =\n");
  const ProcessResult unreachable =
      run_program(built_program("healthy_report"),
                  {"--config", config, "--format", "prometheus", "--output", file});
  EXPECT_EQ(unreachable.status, 1);
  const std::string after = read_file(file);
  EXPECT_EQ(prometheus_sum(after, "healthy_report_up"), 0.0) << after;
  // The second failure in a row: the file now read back was itself written by a run that was down,
  // so the short document has to keep the timestamp for the next one.
  EXPECT_EQ(prometheus_sum(after, "healthy_report_last_success_timestamp_seconds"), success);
}

}  // namespace
