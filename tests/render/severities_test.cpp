// Advice beside the alarms, the state a run ends in when known findings meet
// parts of the cluster that could not be read, and one finding for one fault,
// as the check, the page and the Prometheus document show them.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "render/check_text.h"
#include "render/html_page.h"
#include "render/prometheus.h"
#include "report/vocabulary.h"
#include "support/records.h"

namespace {

using records::kGiB;
using records::kMiB;
using records::partition;
using records::Table;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t count(std::string_view text, std::string_view what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++found;
  return found;
}

std::string html_of(const ReportModel& model) {
  std::ostringstream out;
  render_html(model, out);
  return out.str();
}

std::string prometheus_of(const ReportModel& model) {
  std::ostringstream out;
  render_prometheus(model, out);
  return out.str();
}

// 100 tablets of 1 MB where one bucket would do: small tablets, advice.
TableHealthRecord crowded(const std::string& tb) {
  return Table("s", tb).partitions({partition("p1", 3, 100, 100 * kMiB)});
}

// 30 GB in one bucket: tablets too large, advice.
TableHealthRecord bulky(const std::string& tb) {
  return Table("s", tb).partitions({partition("p1", 3, 1, 30 * kGiB)});
}

// A table of 2 GB in two tablets whose spread is `cv`.
TableHealthRecord spread(const std::string& tb, double cv) {
  return Table("s", tb).partitions({partition("p1", 3, 2, 2 * kGiB)}).tablets(2).cv(cv);
}

TEST(Severities, AdviceIsCountedButNeverChangesTheState) {
  struct Case {
    std::string name;
    std::vector<TableHealthRecord> tables;
    CheckState state;
    // The check's lines after the status line.
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"advice alone", {crowded("a"), bulky("b")}, CheckState::ok, {}},
      {"advice beside a warning",
       {crowded("a"), spread("w", 0.6)},
       CheckState::warning,
       {"WARNING s.w: tablet sizes skewed, tablet_cv 0.6 (threshold 0.5)"}},
      // The advice of a table that also warns is no reason on its line.
      {"advice and a warning on one table",
       {Table("s", "both")
            .partitions({partition("p1", 3, 100, 100 * kMiB), partition("p2", 3, 2, 2 * kGiB)})
            .tablets(102)
            .cv(0.6),
        bulky("b")},
       CheckState::warning,
       {"WARNING s.both: tablet sizes skewed, tablet_cv 0.6 (threshold 0.5)"}},
      {"advice beside a critical finding",
       {bulky("b"), spread("c", 1.5)},
       CheckState::critical,
       {"CRITICAL s.c: tablet sizes skewed, tablet_cv 1.5 (threshold 1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport report;
    report.tables = c.tables;
    const ReportModel model = build_report_model(report, CheckThresholds{});
    EXPECT_EQ(model.verdict.state, c.state);
    std::vector<std::string> lines = lines_of(check_text(model));
    ASSERT_FALSE(lines.empty());
    const std::string status = lines.front();
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
    // Still counted in the summary and the performance data.
    const size_t small = model.finding_counts.of(FindingKind::tablets_too_small);
    const size_t large = model.finding_counts.of(FindingKind::tablets_too_large);
    EXPECT_EQ(small + large, model.finding_counts.of(Severity::advice));
    EXPECT_GT(small + large, 0u);
    EXPECT_NE(status.find("'tablets_too_small'=" + std::to_string(small) + " "), std::string::npos)
        << status;
    EXPECT_NE(status.find("'tablets_too_large'=" + std::to_string(large) + " "), std::string::npos)
        << status;
    if (large > 0) {
      EXPECT_NE(status.find(", 1 tablets_too_large"), std::string::npos) << status;
    }
  }
}

// Advice comes last wherever findings are listed, and the page says how much
// of it there is and gives its rows their own colour.
TEST(Severities, AdviceIsListedAfterTheAlarms) {
  RunReport report;
  report.tables = {bulky("b"), spread("w", 0.6), crowded("a"), spread("c", 1.5)};
  const ReportModel model = build_report_model(report, CheckThresholds{});
  std::vector<std::string> order;
  for (const Finding& finding : model.findings)
    order.push_back(std::string(severity_name(finding.severity)) + " " + finding.table());
  // Tablets of 30 GB are 2.0 past 10 GB, of 1 MB 0.99 below 100 MB.
  EXPECT_EQ(order, (std::vector<std::string>{"critical c", "warning w", "advice b", "advice a"}));

  const std::string page = html_of(model);
  EXPECT_NE(page.find("<p>1 critical, 1 warning, 2 advice: 2 skewed, 1 tablets too small, 1 "
                      "tablets too large.</p>"),
            std::string::npos);
  EXPECT_EQ(count(page, "<tr class=\"advice\""), 2u);
  EXPECT_NE(page.find("tr.advice td {"), std::string::npos);

  // Without advice the counts read as they always did.
  RunReport alarms;
  alarms.tables = {spread("w", 0.6)};
  EXPECT_NE(html_of(build_report_model(alarms, CheckThresholds{}))
                .find("<p>0 critical, 1 warning: 1 skewed.</p>"),
            std::string::npos);
}

TEST(Severities, PrometheusCountsAdviceForEveryKind) {
  RunReport report;
  report.tables = {crowded("a"), spread("w", 0.6)};
  const std::string text = prometheus_of(build_report_model(report, CheckThresholds{}));
  EXPECT_NE(text.find("healthy_report_finding{kind=\"tablets_too_small\",severity=\"advice\","
                      "database=\"s\",table=\"a\",partition=\"\",backend=\"\"} 1\n"),
            std::string::npos)
      << text;
  // Each kind counted under each severity, 0 included, in that order.
  EXPECT_NE(text.find("healthy_report_findings{kind=\"skewed\",severity=\"warning\"} 1\n"
                      "healthy_report_findings{kind=\"skewed\",severity=\"critical\"} 0\n"
                      "healthy_report_findings{kind=\"skewed\",severity=\"advice\"} 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("healthy_report_findings{kind=\"tablets_too_small\",severity=\"warning\"} 0\n"
                "healthy_report_findings{kind=\"tablets_too_small\",severity=\"critical\"} "
                "0\n"
                "healthy_report_findings{kind=\"tablets_too_small\",severity=\"advice\"} 1\n"),
      std::string::npos)
      << text;
}

Problem problem(Problem::Kind kind, bool lost = false, bool catalog = false) {
  Problem p;
  p.kind = kind;
  p.database = catalog ? "" : "s";
  p.table = catalog ? "" : "broken";
  p.message = "Errno 1105: boom";
  p.connection_lost = lost;
  p.catalog_statement = catalog;
  return p;
}

// CRITICAL, then WARNING, then UNKNOWN, then OK: what is known to be wrong
// outranks what could not be judged, and the lines say both.
TEST(Severities, KnownFindingsOutrankUnknown) {
  const Problem catalog_failed = problem(Problem::Kind::statement_failed, false, true);
  const Problem connection_lost = problem(Problem::Kind::statement_failed, true);
  const Problem unreadable = problem(Problem::Kind::table_unreadable);
  struct Case {
    std::string name;
    std::vector<TableHealthRecord> tables;
    std::vector<Problem> problems;
    CheckState state;
    std::vector<std::string> states;  // of the lines, in order
  };
  const std::vector<Case> cases = {
      {"critical finding, failed catalog listing",
       {spread("c", 1.5)},
       {catalog_failed},
       CheckState::critical,
       {"CRITICAL", "UNKNOWN"}},
      {"warning finding, lost connection",
       {spread("w", 0.6)},
       {connection_lost},
       CheckState::warning,
       {"WARNING", "UNKNOWN"}},
      {"a problem that warns, lost connection",
       {},
       {connection_lost, unreadable},
       CheckState::warning,
       {"WARNING"}},
      {"every state",
       {spread("w", 0.6), spread("c", 1.5)},
       {catalog_failed, unreadable},
       CheckState::critical,
       {"CRITICAL", "WARNING", "WARNING", "UNKNOWN"}},
      {"advice and a failed catalog listing",
       {crowded("a")},
       {catalog_failed},
       CheckState::unknown,
       {"UNKNOWN"}},
      {"advice alone", {crowded("a")}, {}, CheckState::ok, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport report;
    report.tables = c.tables;
    report.problems = c.problems;
    const ReportModel model = build_report_model(report, CheckThresholds{});
    EXPECT_EQ(model.verdict.state, c.state);
    const std::vector<std::string> lines = lines_of(check_text(model));
    EXPECT_TRUE(lines.front().starts_with("HEALTHY_REPORT " + std::string(state_name(c.state))))
        << lines.front();
    std::vector<std::string> states;
    for (size_t i = 1; i < lines.size(); ++i)
      states.push_back(lines[i].substr(0, lines[i].find(' ')));
    EXPECT_EQ(states, c.states) << check_text(model);
  }
}

// A partition below --min-replicas is one finding, under_replicated, even
// when it carries the requested replication number; the tally of such
// partitions stays whole.
TEST(Severities, OneFindingPerFault) {
  struct Case {
    std::string name;
    int64_t replica;
    std::optional<int64_t> min_replicas;
    size_t replica_findings;
    size_t under_replicated;
  };
  // p1 and p2 have one replica, p3 three; the second pass lists those with
  // the requested number.
  const std::vector<Case> cases = {
      {"no minimum", 1, std::nullopt, 2, 0},
      {"a minimum both meet", 1, 1, 2, 0},
      {"a minimum both miss", 1, 2, 0, 2},
      {"the requested number above the minimum", 3, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableHealthRecord table = Table("s", "t").partitions({partition("p1", 1, 2, 2 * kGiB),
                                                          partition("p2", 1, 2, 2 * kGiB),
                                                          partition("p3", 3, 2, 2 * kGiB)});
    RunReport report;
    report.replica = c.replica;
    report.tables = {table};
    table.replica_partitions =
        c.replica == 1 ? std::vector<std::string>{"p1", "p2"} : std::vector<std::string>{"p3"};
    report.replica_tables = records::second_pass_records({table});
    CheckThresholds thresholds;
    thresholds.min_replicas = c.min_replicas;
    const ReportModel model = build_report_model(report, thresholds);
    const FindingCounts& counts = model.finding_counts;
    EXPECT_EQ(counts.of(FindingKind::replica_partitions), c.replica_findings);
    EXPECT_EQ(counts.of(FindingKind::under_replicated), c.under_replicated);
    // The tally, and the performance data made from it, count every such partition.
    const size_t listed = c.replica == 1 ? 2 : 1;
    EXPECT_EQ(model.tally.replica_partitions, listed);
    const std::string check = check_text(model);
    EXPECT_NE(check.find("'replica_partitions'=" + std::to_string(listed) + " "), std::string::npos)
        << check;
    // The summary counts the findings.
    const std::string counted = std::to_string(c.replica_findings) + " partition";
    EXPECT_EQ(check.find(counted) != std::string::npos, c.replica_findings > 0) << check;
    EXPECT_EQ(lines_of(check).front().find(" with replication number") != std::string::npos,
              c.replica_findings > 0)
        << check;
    const std::string exposition = prometheus_of(model);
    EXPECT_EQ(count(exposition, "healthy_report_finding{kind=\"replica_partitions\""),
              c.replica_findings);
    EXPECT_EQ(count(exposition, "healthy_report_finding{kind=\"under_replicated\""),
              c.under_replicated);
    const std::string page = html_of(model);
    EXPECT_EQ(count(page, "<td>replica partitions</td>"), c.replica_findings);
    EXPECT_EQ(count(page, "<td>under replicated</td>"), c.under_replicated);
  }
}

}  // namespace
