// The policy lines of the configuration's [check] section: severities given
// to kinds of finding and acknowledged findings, read line by line, with the
// places they cover; and the severities applied where the judges decide.

#include "report/check_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/records.h"
#include "utils/errors.h"

namespace {

using namespace std::chrono;
using records::kGiB;
using records::partition;
using records::Table;

const std::string kWhere = "key acknowledge in section [check] of c.ini";
constexpr sys_days kToday = sys_days(year(2026) / December / 18);

std::string config_error(const auto& read) {
  try {
    read();
  } catch (const ConfigError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(SeverityLines, KindsTakeTheNamedSeverity) {
  using Severities = std::vector<std::pair<FindingKind, Severity>>;
  struct Case {
    std::string value;
    Severities expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"tablets_too_large warning", {{FindingKind::tablets_too_large, Severity::warning}}},
      // Lines as the reader joins continuation lines: blank ones skipped,
      // blanks and tabs around the words dropped.
      {"tablets_too_small advice\n\n  under_replicated\tcritical  ",
       {{FindingKind::tablets_too_small, Severity::advice},
        {FindingKind::under_replicated, Severity::critical}}},
      // A kind given twice keeps its last line.
      {"skewed critical\nbackend_down warning\nskewed warning",
       {{FindingKind::backend_down, Severity::warning}, {FindingKind::skewed, Severity::warning}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_severity_lines(c.value, kWhere), c.expected);
  }
}

TEST(SeverityLines, AnUnknownKindOrSeverityNamesTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"skewed warning\nskwed critical",
       "unknown kind of finding 'skwed' (did you mean 'skewed'?) in line 'skwed critical'"},
      {"skewed severe",
       "unknown severity 'severe' (choose from critical, warning, advice) in line 'skewed "
       "severe'"},
      {"skewed Warning",
       "unknown severity 'Warning' (choose from critical, warning, advice) in line 'skewed "
       "Warning'"},
      {"skewed", "expected KIND SEVERITY in line 'skewed'"},
      {"skewed warning now", "expected KIND SEVERITY in line 'skewed warning now'"},
  };
  for (const auto& [value, problem] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(config_error([&] { parse_severity_lines(value, kWhere); }), kWhere + ": " + problem);
  }
}

TEST(AcknowledgementLines, GoodLines) {
  struct Case {
    std::string line;
    FindingKind kind;
    bool backend;
    std::string pattern;
    std::optional<std::string> partition;
    year_month_day until;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"skewed sales.orders until 2027-01-31: rebalanced in January", FindingKind::skewed, false,
       "sales.orders", std::nullopt, 2027y / January / 31, "rebalanced in January"},
      {"under_replicated logs.*/p2026* until 2027-03-01: old partitions, dropped soon",
       FindingKind::under_replicated, false, "logs.*", "p2026*", 2027y / March / 1,
       "old partitions, dropped soon"},
      // Quoted parts: a blank, a slash or a colon inside, a doubled quote
      // for one; the reason may hold colons of its own.
      {R"(replica_partitions "db.my table"/"p 1" until 2027-02-01: see ticket: 12)",
       FindingKind::replica_partitions, false, "db.my table", "p 1", 2027y / February / 1,
       "see ticket: 12"},
      {R"(skewed "a/b.say ""hi""" until 2027-02-01: quoted)", FindingKind::skewed, false,
       R"(a/b.say "hi")", std::nullopt, 2027y / February / 1, "quoted"},
      {"backend_down backend:10003 until 2026-12-20: disk replaced", FindingKind::backend_down,
       true, "10003", std::nullopt, 2026y / December / 20, "disk replaced"},
      {"backends_unbalanced backend:* until 2027-01-01:rebalancing",
       FindingKind::backends_unbalanced, true, "*", std::nullopt, 2027y / January / 1,
       "rebalancing"},
      {"tablets_too_small\t db.t \t until\t2027-01-01:  tabs  ", FindingKind::tablets_too_small,
       false, "db.t", std::nullopt, 2027y / January / 1, "tabs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<Acknowledgement> read = parse_acknowledgement_lines(c.line, kWhere, kToday);
    ASSERT_EQ(read.size(), 1u);
    const Acknowledgement& acknowledgement = read.front();
    EXPECT_EQ(acknowledgement.kind, c.kind);
    EXPECT_EQ(acknowledgement.place.backend, c.backend);
    EXPECT_EQ(acknowledgement.place.pattern, c.pattern);
    EXPECT_EQ(acknowledgement.place.partition, c.partition);
    EXPECT_EQ(acknowledgement.until, c.until);
    EXPECT_EQ(acknowledgement.reason, c.reason);
    EXPECT_EQ(acknowledgement.line, trim_blanks(c.line));
  }
}

TEST(AcknowledgementLines, EveryLineOfTheValueInOrder) {
  const std::vector<Acknowledgement> read = parse_acknowledgement_lines(
      "\nskewed a.b until 2027-01-01: one\n\n  backend_down backend:7 until 2027-01-02: two\n",
      kWhere, kToday);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].line, "skewed a.b until 2027-01-01: one");
  EXPECT_EQ(read[1].line, "backend_down backend:7 until 2027-01-02: two");
}

TEST(AcknowledgementLines, RefusedLinesAreNamed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"skewd a.b until 2027-01-01: r", "unknown kind of finding 'skewd' (did you mean 'skewed'?)"},
      {"skewed", "expected DATABASE.TABLE"},
      {"skewed a.b", "expected 'until YYYY-MM-DD:' after the place"},
      {"skewed a.b till 2027-01-01: r", "expected 'until YYYY-MM-DD:' after the place"},
      {"skewed a.b until: r", "expected 'until YYYY-MM-DD:' after the place"},
      {"skewed a.b until : r", "expected a date YYYY-MM-DD after 'until'"},
      {"skewed a.b until 2027-1-5: r", "expected a date YYYY-MM-DD after 'until'"},
      {"skewed a.b until 2027-02-29: r", "expected a date YYYY-MM-DD after 'until'"},
      {"skewed a.b until 27-01-2027: r", "expected a date YYYY-MM-DD after 'until'"},
      {"skewed a.b until 2027-01-01 r", "expected ':' and the reason after the date"},
      {"skewed a.b until 2027-01-01", "expected ':' and the reason after the date"},
      {"skewed a.b until 2027-01-01:", "expected the reason after the date"},
      {"skewed a.b until 2027-01-01:   ", "expected the reason after the date"},
      // Places that do not fit the kind.
      {"skewed a.b/p1 until 2027-01-01: r", "skewed points at a table, not at a partition"},
      {"skewed backend:1 until 2027-01-01: r", "skewed points at a table: expected DATABASE.TABLE"},
      {"backend_down a.b until 2027-01-01: r",
       "backend_down points at backends: expected backend:ID or backend:*"},
      // Places that needed quotes, or whose quotes are wrong.
      {"skewed a.b:c until 2027-01-01: r",
       "DATABASE.TABLE holding a blank, a slash, a colon or a double quote is written in double "
       "quotes"},
      {"replica_partitions a.b/p:1 until 2027-01-01: r",
       "a partition after '/' holding a blank, a slash, a colon or a double quote is written in "
       "double quotes"},
      {"skewed a.b/ until 2027-01-01: r", "skewed points at a table, not at a partition"},
      {"replica_partitions a.b/ until 2027-01-01: r", "expected a partition after '/'"},
      {R"(skewed "a.b until 2027-01-01: r)", "DATABASE.TABLE has no closing double quote"},
      {R"(skewed "" until 2027-01-01: r)", "expected DATABASE.TABLE between the quotes"},
      {R"(skewed "a".b until 2027-01-01: r)", "expected a blank and 'until' after the place"},
      {"replica_partitions a.b/p1/p2 until 2027-01-01: r",
       "expected a blank and 'until' after the place"},
  };
  for (const auto& [line, problem] : cases) {
    SCOPED_TRACE(line);
    // The line as read: without the blanks around it.
    const std::string shown_line = "'" + std::string(trim_blanks(line)) + "'";
    EXPECT_EQ(config_error([&] { parse_acknowledgement_lines(line, kWhere, kToday); }),
              kWhere + ": " + problem + " in line " + shown_line);
  }
}

TEST(AcknowledgementLines, UntilIsAtMost366DaysAfterTheRun) {
  struct Case {
    std::string date;
    bool accepted;
  };
  // The run is on 2026-12-18: 366 days later is 2027-12-19.
  const std::vector<Case> cases = {
      {"2027-12-19", true},
      {"2027-12-20", false},
      {"2026-12-18", true},
      // A date already past is read: its expiry is reported with the findings.
      {"2026-01-01", true},
      {"2100-01-01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    const std::string line = "skewed a.b until " + c.date + ": r";
    if (c.accepted) {
      EXPECT_EQ(parse_acknowledgement_lines(line, kWhere, kToday).size(), 1u);
    } else {
      EXPECT_EQ(config_error([&] { parse_acknowledgement_lines(line, kWhere, kToday); }),
                kWhere + ": the date " + c.date +
                    " is more than 366 days after the run's date 2026-12-18 in line '" + line +
                    "'");
    }
  }
  // Across a leap day the bound is still counted in days.
  const sys_days leap_year_run = sys_days(2027y / March / 1);
  EXPECT_EQ(
      parse_acknowledgement_lines("skewed a.b until 2028-03-01: r", kWhere, leap_year_run).size(),
      1u);
  EXPECT_NE(config_error([&] {
              parse_acknowledgement_lines("skewed a.b until 2028-03-02: r", kWhere, leap_year_run);
            }),
            "(no error)");
}

TEST(AcknowledgementLines, HoldsThroughItsDay) {
  const Acknowledgement acknowledgement =
      parse_acknowledgement_lines("skewed a.b until 2026-12-20: r", kWhere, kToday).front();
  EXPECT_TRUE(holds_on(acknowledgement, kToday));
  EXPECT_TRUE(holds_on(acknowledgement, sys_days(2026y / December / 20)));
  EXPECT_FALSE(holds_on(acknowledgement, sys_days(2026y / December / 21)));
}

Acknowledgement acknowledgement_of(const std::string& line) {
  return parse_acknowledgement_lines(line, kWhere, kToday).front();
}

TEST(AcknowledgementMatches, KindAndPlace) {
  const TableHealthRecord orders =
      Table("sales", "orders")
          .partitions({partition("p202601", 1, 1, kGiB), partition("p 2", 1, 1, kGiB)})
          .replica_partitions({"p202601", "p 2"});
  const BackendFacts backend{
      .id = "10003", .host = "be3", .alive = false, .tablets = {}, .data_bytes = {}};
  Finding skewed;
  skewed.kind = FindingKind::skewed;
  skewed.record = &orders;
  Finding first_partition;
  first_partition.kind = FindingKind::replica_partitions;
  first_partition.record = &orders;
  first_partition.partition_index = 0;
  Finding second_partition = first_partition;
  second_partition.partition_index = 1;
  Finding down;
  down.kind = FindingKind::backend_down;
  down.backend_row = &backend;
  Finding unbalanced;
  unbalanced.kind = FindingKind::backends_unbalanced;
  unbalanced.backend_row = &backend;

  struct Case {
    std::string line;
    const Finding* finding;
    bool expected;
  };
  const std::string until = " until 2027-01-01: r";
  const std::vector<Case> cases = {
      {"skewed sales.orders" + until, &skewed, true},
      {"skewed sales.*" + until, &skewed, true},
      {"skewed sales.order" + until, &skewed, false},
      {"skewed shop.orders" + until, &skewed, false},
      // Another kind at the same place.
      {"tablets_too_small sales.orders" + until, &skewed, false},
      // A partition kind without a partition covers every partition.
      {"replica_partitions sales.orders" + until, &second_partition, true},
      {"replica_partitions sales.orders/p2026*" + until, &first_partition, true},
      {"replica_partitions sales.orders/p2026*" + until, &second_partition, false},
      {R"(replica_partitions sales.orders/"p 2")" + until, &second_partition, true},
      {"backend_down backend:10003" + until, &down, true},
      {"backend_down backend:10004" + until, &down, false},
      {"backend_down backend:*" + until, &down, true},
      {"backends_unbalanced backend:*" + until, &unbalanced, true},
      {"backend_down backend:*" + until, &unbalanced, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(matches(acknowledgement_of(c.line), *c.finding), c.expected);
  }
}

// The severity the configuration gives a kind replaces the row's and the
// judge's choice, whatever the judge would have picked.
TEST(ConfiguredSeverities, ReplaceWhatTheJudgesDecide) {
  CheckThresholds thresholds;
  thresholds.min_replicas = 3;
  const TableHealthRecord record =
      Table("s", "t")
          .partitions({partition("big", 1, 1, 2 * kGiB), partition("small", 1, 1, kGiB / 2)})
          .tablets(4)
          .cv(1.5);
  const auto severities = [&](const CheckThresholds& with) {
    std::vector<Finding> out;
    judge_table(TableView{&record, skew_level(record, with)}, with, out);
    std::vector<std::pair<FindingKind, Severity>> found;
    for (const Finding& finding : out) found.emplace_back(finding.kind, finding.severity);
    return found;
  };
  using Found = std::vector<std::pair<FindingKind, Severity>>;
  // The judges' own choice: under-replication by size, skew by level.
  EXPECT_EQ(severities(thresholds), (Found{{FindingKind::skewed, Severity::critical},
                                           {FindingKind::under_replicated, Severity::critical},
                                           {FindingKind::under_replicated, Severity::warning}}));
  thresholds.severities = {{FindingKind::under_replicated, Severity::warning},
                           {FindingKind::skewed, Severity::warning}};
  EXPECT_EQ(severities(thresholds), (Found{{FindingKind::skewed, Severity::warning},
                                           {FindingKind::under_replicated, Severity::warning},
                                           {FindingKind::under_replicated, Severity::warning}}));
  thresholds.severities = {{FindingKind::under_replicated, Severity::critical}};
  EXPECT_EQ(severities(thresholds), (Found{{FindingKind::skewed, Severity::critical},
                                           {FindingKind::under_replicated, Severity::critical},
                                           {FindingKind::under_replicated, Severity::critical}}));

  // The backends' judge too.
  const std::vector<BackendFacts> backends = {
      {.id = "1", .host = "a", .alive = false, .tablets = {}, .data_bytes = {}}};
  CheckThresholds down_is_warning;
  down_is_warning.severities = {{FindingKind::backend_down, Severity::warning}};
  std::vector<Finding> out;
  judge_backends(backends, down_is_warning, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].severity, Severity::warning);
}

}  // namespace
