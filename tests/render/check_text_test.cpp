#include "render/check_text.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/records.h"
#include "utils/text.h"

namespace {

// The verdict's state and its text, as the run prints it.
struct CheckVerdict {
  CheckState state = CheckState::ok;
  std::string text;
};

// State and text come from one model, so a test that compares both sees a single judgement.
// Passing {} or CheckThresholds{} judges with the default thresholds.
CheckVerdict judge_run(const RunReport& report, const CheckThresholds& thresholds) {
  const ReportModel model = build_report_model(report, thresholds);
  return {model.verdict.state, check_text(model)};
}

// 2^30 bytes, which is also the default minimum size for judging a table's skew: the cases below
// judge a table of exactly this size and pass over one that is a byte smaller.
constexpr double kGigabyte = 1073741824.0;

// The performance data's counts of the kinds of findings, after the older
// figures, when none was found.
constexpr std::string_view kNoFindingCounts =
    " 'under_replicated'=0 'tablets_too_small'=0 'tablets_too_large'=0 "
    "'replicas_not_normal'=0 'backend_down'=0 'backends_unbalanced'=0 'tablets_outgrowing'=0";

// The spread is handed in, not computed from sizes, so a test can put it exactly on a threshold;
// nullopt stands for a table whose spread is undefined. Replicas follow from the tablets at three
// each: 8 tablets give a replica_count of 24.
TableHealthRecord measured(const std::string& db, const std::string& tb, double bytes,
                           int64_t tablets, std::optional<double> cv) {
  return records::Table(db, tb)
      .data_bytes(bytes)
      .replica_count(3 * tablets)
      .tablets(tablets)
      .cv(cv);
}

// Zero bytes, one tablet and no spread keep the table out of the skew judgement, so the partitions
// named here are the only thing it can be reported for.
TableHealthRecord with_partitions(const std::string& db, const std::string& tb,
                                  std::vector<std::string> names) {
  TableHealthRecord r = measured(db, tb, 0, 1, std::nullopt);
  r.replica_partitions = std::move(names);
  return r;
}

// std::getline drops the line breaks, and a break at the very end adds no empty element, so the
// vector's size is the number of printed lines. Tests that then use at() get an exception, not
// undefined behaviour, when a line is absent.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Check, HealthyRunStatusLineAndPerformanceData) {
  RunReport report;
  // Table b has the larger spread, 3.0, but only 10 bytes. If it were judged, the run would be
  // critical and the maximum would read 3 instead of 0.25.
  report.tables = {measured("s", "a", 2 * kGigabyte, 8, 0.25), measured("s", "b", 10, 8, 3.0)};
  const CheckVerdict verdict = judge_run(report, CheckThresholds{});
  EXPECT_EQ(verdict.state, CheckState::ok);
  // The small table is not judged, so the largest judged spread is 0.25.
  EXPECT_EQ(verdict.text,
            "HEALTHY_REPORT OK - 2 tables | 'tables'=2 'skewed_tables'=0 'replica_partitions'=0 "
            "'unreadable_tables'=0 'failed_statements'=0 'max_tablet_cv'=0.25;0.5;1" +
                std::string(kNoFindingCounts) + "\n");
}

TEST(Check, SkewThresholdsAreReachedAtTheirValue) {
  struct Case {
    double bytes;
    int64_t tablets;
    std::optional<double> cv;
    CheckState expected;
  };
  // The pairs 0.4999/0.5 and 0.9999/1.0 pin both default thresholds as inclusive. The last three
  // cases each break one condition for being judged while leaving the others met, so a dropped
  // condition shows up as exactly one failing case.
  const std::vector<Case> cases = {
      {kGigabyte, 2, 0.4999, CheckState::ok},
      {kGigabyte, 2, 0.5, CheckState::warning},
      {kGigabyte, 2, 0.9999, CheckState::warning},
      {kGigabyte, 2, 1.0, CheckState::critical},
      // Too small, too few tablets, or no spread: not judged.
      {kGigabyte - 1, 2, 5.0, CheckState::ok},
      {kGigabyte, 1, 5.0, CheckState::ok},
      {kGigabyte, 5, std::nullopt, CheckState::ok},
  };
  for (const Case& c : cases) {
    // The trace prints -1 for the case without a spread, a value no real spread can have.
    SCOPED_TRACE(c.cv.value_or(-1));
    RunReport report;
    report.tables = {measured("s", "t", c.bytes, c.tablets, c.cv)};
    EXPECT_EQ(judge_run(report, CheckThresholds{}).state, c.expected);
  }

  // Thresholds and the minimum size come from the options.
  RunReport report;
  // Every figure sits exactly on its limit: 1000 bytes against a minimum of 1000, and 0.3 against
  // a critical threshold of 0.3. With the default minimum size this table would not be judged at
  // all.
  report.tables = {measured("s", "t", 1000, 4, 0.3)};
  CheckThresholds thresholds;
  thresholds.skew_warn = 0.1;
  thresholds.skew_crit = 0.3;
  thresholds.min_size_bytes = 1000;
  const CheckVerdict verdict = judge_run(report, thresholds);
  EXPECT_EQ(verdict.state, CheckState::critical);
  EXPECT_EQ(lines_of(verdict.text).at(0),
            "HEALTHY_REPORT CRITICAL - 1 table, 1 skewed table | 'tables'=1 'skewed_tables'=1 "
            "'replica_partitions'=0 'unreadable_tables'=0 'failed_statements'=0 "
            "'max_tablet_cv'=0.3;0.1;0.3" +
                std::string(kNoFindingCounts));
  EXPECT_EQ(lines_of(verdict.text).at(1),
            "CRITICAL s.t: tablet sizes skewed, tablet_cv 0.3 (threshold 0.3)");
}

// The level decides only how the partitions are judged, not whether they are counted: the figure
// stays 2 even at level ok. Table u went through the second pass without a matching partition and
// must add nothing.
TEST(Check, PartitionsWithTheReplicationNumberCountAsAsked) {
  RunReport report;
  report.replica = 1;
  report.replica_tables = records::second_pass_records(
      {with_partitions("s", "t", {"p1", "p2"}), with_partitions("s", "u", {})});
  const std::vector<std::pair<CheckThresholds::Level, CheckState>> cases = {
      {CheckThresholds::Level::ok, CheckState::ok},
      {CheckThresholds::Level::warn, CheckState::warning},
      {CheckThresholds::Level::crit, CheckState::critical},
  };
  for (const auto& [level, state] : cases) {
    CheckThresholds thresholds;
    thresholds.replica_partitions = level;
    const CheckVerdict verdict = judge_run(report, thresholds);
    EXPECT_EQ(verdict.state, state);
    // The space at the end of the searched text keeps a figure such as 20 from passing as 2.
    EXPECT_NE(verdict.text.find("'replica_partitions'=2 "), std::string::npos) << verdict.text;
  }
  // Thresholds left at their defaults give a WARNING line, so warn is the default level. The two
  // partitions of s.t share one line that states their number.
  CheckThresholds thresholds;
  EXPECT_EQ(lines_of(judge_run(report, thresholds).text).at(1),
            "WARNING s.t: 2 partitions with replication number 1");
}

TEST(Check, ProblemsOfTheRun) {
  // All problems carry the same message, so the cases differ only in kind, names and the two
  // flags. Either flag turns what would be a warning into the unknown state.
  const auto problem = [](Problem::Kind kind, std::string db, std::string tb, bool lost = false,
                          bool catalog = false) {
    Problem p;
    p.kind = kind;
    p.database = std::move(db);
    p.table = std::move(tb);
    p.message = "Errno 1105: boom";
    p.connection_lost = lost;
    p.catalog_statement = catalog;
    return p;
  };
  struct Case {
    std::vector<Problem> problems;
    CheckState expected;
  };
  // An ordinary failure concerns one table or database and leaves the rest of the run usable,
  // hence a warning. A lost connection or a failed catalog statement leaves open what else was
  // there, hence unknown.
  const std::vector<Case> cases = {
      {{problem(Problem::Kind::table_unreadable, "s", "t")}, CheckState::warning},
      {{problem(Problem::Kind::statement_failed, "s", "t")}, CheckState::warning},
      {{problem(Problem::Kind::database_not_found, "x", "")}, CheckState::warning},
      {{problem(Problem::Kind::statement_failed, "s", "t", /*lost=*/true)}, CheckState::unknown},
      {{problem(Problem::Kind::statement_failed, "", "", false, /*catalog=*/true)},
       CheckState::unknown},
  };
  for (const Case& c : cases) {
    RunReport report;
    report.problems = c.problems;
    EXPECT_EQ(judge_run(report, CheckThresholds{}).state, c.expected) << judge_run(report, {}).text;
  }

  // A critical finding outranks the unknown state, whose line still
  // follows; a failure both passes met is one problem, counted once, with
  // one reason.
  RunReport report;
  report.tables = {measured("s", "big", kGigabyte, 4, 2.0)};
  report.problems = {problem(Problem::Kind::statement_failed, "s", "t"),
                     problem(Problem::Kind::table_unreadable, "s", "t"),
                     problem(Problem::Kind::statement_failed, "s", "t"),
                     problem(Problem::Kind::statement_failed, "s", "u", /*lost=*/true)};
  // Of the four problems, the first and third are equal and count once. That leaves two failed
  // statements, s.t and s.u, and one unreadable table. The two different problems of s.t are
  // joined on one line, and the lines run critical, warning, unknown.
  const CheckVerdict verdict = judge_run(report, CheckThresholds{});
  EXPECT_EQ(verdict.state, CheckState::critical);
  const std::vector<std::string> expected = {
      "HEALTHY_REPORT CRITICAL - connection to the frontend lost, 1 table, 1 skewed table, 1 "
      "unreadable table, 2 "
      "failed statements | 'tables'=1 'skewed_tables'=1 'replica_partitions'=0 "
      "'unreadable_tables'=1 "
      "'failed_statements'=2 'max_tablet_cv'=2;0.5;1" +
          std::string(kNoFindingCounts),
      "CRITICAL s.big: tablet sizes skewed, tablet_cv 2 (threshold 1)",
      "WARNING s.t: statement failed: Errno 1105: boom; could not be measured",
      "UNKNOWN s.u: statement failed: Errno 1105: boom",
  };
  EXPECT_EQ(lines_of(verdict.text), expected);
}

TEST(Check, WorstFindingsFirstAndAtMostTwentyShown) {
  // Spreads from 0.51 to 1.47, listed in an order that is neither the
  // catalog's nor the spread's: the lines come by state, then by how far the
  // spread is past its threshold.
  RunReport report;
  for (int i = 0; i < 25; ++i) {
    // 7 and 25 share no factor, so i * 7 % 25 takes each value from 0 to 24 once, in mixed order:
    // i = 1 gives step 7 and a spread of 0.79, i = 4 gives step 3 and 0.63. Spreads therefore
    // never tie, and the expected order is unique.
    const int step = (i * 7) % 25;
    report.tables.push_back(
        measured("s", "t" + std::to_string(i), kGigabyte, 2, 0.51 + 0.04 * step));
  }
  const CheckVerdict verdict = judge_run(report, CheckThresholds{});
  const std::vector<std::string> lines = lines_of(verdict.text);
  // The status line, the shown findings and the closing line that counts the rest. Checking the
  // size first keeps the fixed indexes below within the vector.
  ASSERT_EQ(lines.size(), 1 + kShownFindings + 1);
  // 1.0 and above is critical: 12 tables (1.03 .. 1.47), the highest first.
  EXPECT_TRUE(lines[1].find("tablet_cv 1.47 (threshold 1)") != std::string::npos) << lines[1];
  EXPECT_TRUE(lines[12].find("tablet_cv 1.03 (threshold 1)") != std::string::npos) << lines[12];
  for (size_t i = 1; i <= 12; ++i) EXPECT_TRUE(lines[i].starts_with("CRITICAL ")) << lines[i];
  // Then the warnings, 0.99 downwards.
  EXPECT_TRUE(lines[13].starts_with("WARNING ")) << lines[13];
  // Step 12 gives 0.99, the highest warning. Twelve critical lines leave room for eight warnings,
  // steps 12 down to 5, so the last one shown is 0.71; steps 4 to 0 are the five left out.
  EXPECT_TRUE(lines[13].find("tablet_cv 0.99 (threshold 0.5)") != std::string::npos) << lines[13];
  EXPECT_TRUE(lines[20].find("tablet_cv 0.71 (threshold 0.5)") != std::string::npos) << lines[20];
  EXPECT_EQ(lines.back(), "... and 5 more");
  // The performance data's largest spread is the first line's.
  EXPECT_TRUE(lines[0].find("'max_tablet_cv'=1.47") != std::string::npos) << lines[0];
}

TEST(Check, NamesCannotBreakTheLinesOrThePerformanceData) {
  RunReport report;
  report.tables = {measured("d|b", "a\nb\x1b", kGigabyte, 2, 1.5),
                   measured("d", "t\xff", kGigabyte, 2, 1.5)};
  const std::vector<std::string> lines = lines_of(judge_run(report, CheckThresholds{}).text);
  // One status line and one line per table. A line break from a name that reached the output
  // unescaped would raise this number.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "CRITICAL d\\x7cb.a\\x0ab\\x1b: tablet sizes skewed, tablet_cv 1.5 (threshold 1)");
  EXPECT_EQ(lines[2], "CRITICAL d.t\\xff: tablet sizes skewed, tablet_cv 1.5 (threshold 1)");
  EXPECT_EQ(unknown_status_line("cannot connect\nto | x"),
            "HEALTHY_REPORT UNKNOWN - cannot connect\\x0ato \\x7c x\n");
}

// A bidirectional formatting character in a name would reorder the line a
// monitoring system shows: each of its bytes is escaped as a control
// character is; the characters near them that are not such stay.
TEST(Check, BidirectionalCharactersInNamesAreEscaped) {
  struct Case {
    std::string table;
    std::string shown;
  };
  // The expected text spells out the UTF-8 bytes of each character: U+202E is e2 80 ae, and U+061C
  // is the two bytes d8 9c. The last case holds characters close to the escaped ones in number, so
  // a range drawn too wide fails there.
  const std::vector<Case> cases = {
      {"evil\u202Etxt.exe", "evil\\xe2\\x80\\xaetxt.exe"},  // right-to-left override
      {"a\u202Ab\u202Bc\u202Cd\u202De",
       "a\\xe2\\x80\\xaab\\xe2\\x80\\xabc\\xe2\\x80\\xacd\\xe2\\x80\\xade"},
      {"\u2066x\u2067y\u2068z\u2069",
       "\\xe2\\x81\\xa6x\\xe2\\x81\\xa7y\\xe2\\x81\\xa8z\\xe2\\x81\\xa9"},
      {"l\u200Er\u200F", "l\\xe2\\x80\\x8er\\xe2\\x80\\x8f"},
      {"arabic\u061Cmark", "arabic\\xd8\\x9cmark"},
      // Neighbours of those characters that reorder nothing stay as they are.
      {"dash\u2010zwj\u200Dlsep\u2065\u202F\u061B", "dash\u2010zwj\u200Dlsep\u2065\u202F\u061B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    RunReport report;
    report.tables = {measured("d", c.table, kGigabyte, 2, 1.5)};
    const std::vector<std::string> lines = lines_of(judge_run(report, CheckThresholds{}).text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "CRITICAL d." + c.shown + ": tablet sizes skewed, tablet_cv 1.5 (threshold 1)");
  }
}

// Monitoring systems read performance data values as plain decimals: no
// exponent, whatever the size of the figure or threshold.
TEST(Check, FindingsCountedByKindAfterTheOlderParts) {
  RunReport report;
  TableHealthRecord thin = measured("s", "thin", 2 * kGigabyte, 2, 0.1);
  // Both partitions are below the three replicas asked for, so the figure is 2 although there is
  // one table: it counts partitions. The summary names only the kinds that were found, while the
  // performance data lists every kind with its zeros.
  thin.partitions = {{"p1", 1, 2, kGigabyte}, {"p2", 2, 2, kGigabyte}};
  report.tables = {thin};
  report.backends = std::vector<BackendFacts>{{"10002", "be2", false, std::nullopt, std::nullopt}};
  CheckThresholds thresholds;
  thresholds.min_replicas = 3;
  EXPECT_EQ(lines_of(judge_run(report, thresholds).text).at(0),
            "HEALTHY_REPORT CRITICAL - 1 table, 2 under_replicated, 1 backend_down | 'tables'=1 "
            "'skewed_tables'=0 'replica_partitions'=0 'unreadable_tables'=0 "
            "'failed_statements'=0 'max_tablet_cv'=0.1;0.5;1 'under_replicated'=2 "
            "'tablets_too_small'=0 'tablets_too_large'=0 'replicas_not_normal'=0 "
            "'backend_down'=1 'backends_unbalanced'=0 'tablets_outgrowing'=0");
}

TEST(Check, PerformanceDataInPlainDecimal) {
  struct Case {
    double cv, warn, crit;
    std::string shown;
  };
  // In the second case the spread 7.07e-08 is 70.7 billionths and is printed as 0.000000071; in
  // the fourth, 1e-12 rounds away to 0. A threshold given with twelve decimals keeps them all, and
  // large ones are written out in full digits.
  const std::vector<Case> cases = {
      {0.25, 0.5, 1, "0.25;0.5;1"},
      {7.07e-08, 1e20, 1e16, "0.000000071;100000000000000000000;10000000000000000"},
      {1e-05, 1.5e-07, 0.123456789012, "0.00001;0.00000015;0.123456789012"},
      {1e-12, 0, 1e22, "0;0;10000000000000000000000"},
      {123456.789, 2.5, 3, "123456.789;2.5;3"},
  };
  const std::regex value("-?[0-9]+(\\.[0-9]+)?");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    RunReport report;
    report.tables = {measured("s", "t", kGigabyte, 4, c.cv)};
    CheckThresholds thresholds;
    thresholds.skew_warn = c.warn;
    thresholds.skew_crit = c.crit;
    const std::string status_line = lines_of(judge_run(report, thresholds).text).at(0);
    EXPECT_NE(status_line.find("'max_tablet_cv'=" + c.shown + " "), std::string::npos)
        << status_line;
    // Skips past the separator, then splits at blanks, which works because no label in the
    // performance data contains one. The part after '=' is split at ';', so the thresholds are
    // checked as well as the figures.
    std::istringstream data(status_line.substr(status_line.find(" | ") + 3));
    for (std::string item; data >> item;) {
      std::istringstream values(item.substr(item.find('=') + 1));
      for (std::string number; std::getline(values, number, ';');)
        EXPECT_TRUE(std::regex_match(number, value)) << item;
    }
  }
}

// However long the names and messages, each line stays short enough for a
// monitoring system to keep whole, and a cut shows.
TEST(Check, LongNamesAndReasonsAreCutVisibly) {
  const std::string long_db(5000, 'd');
  std::string long_table;
  // Multi-byte characters make a cut by bytes alone visible. A cut name takes up to 100 bytes with
  // its three-byte ellipsis, which leaves 97: 97 letters d in the first name, but only 32 whole
  // characters, 96 bytes, in this one.
  for (int i = 0; i < 3000; ++i) long_table += "\xe8\xa1\xa8";  // a three-byte character
  RunReport report;
  report.tables = {measured(long_db, long_table, kGigabyte, 2, 1.5)};
  Problem failed{Problem::Kind::statement_failed, "s", "t", std::string(100000, 'm')};
  report.problems = {failed};
  // Forty more reasons for the same table must not add lines. They join the first one, whose
  // 100000 letters already fill the line, so the text ends within that first reason.
  for (int i = 0; i < 40; ++i) {
    failed.message = "reason " + std::to_string(i);
    report.problems.push_back(failed);
  }
  const std::vector<std::string> lines = lines_of(judge_run(report, CheckThresholds{}).text);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(lines[i].size(), 300u);
    // A cut through the middle of a character would leave a broken sequence here, even where the
    // length is right.
    EXPECT_TRUE(is_valid_utf8(lines[i]));
  }
  // Both names are cut (the second between its characters), so the reason
  // still shows.
  EXPECT_EQ(lines[1], "CRITICAL " + std::string(97, 'd') + "\u2026." + long_table.substr(0, 96) +
                          "\u2026: tablet sizes skewed, tablet_cv 1.5 (threshold 1)");
  // Reasons past the limit are cut at the end of the line.
  EXPECT_TRUE(lines[2].starts_with("WARNING s.t: statement failed: mmm")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with("m\u2026")) << lines[2];

  const std::string unknown = unknown_status_line(std::string(2000, 'x'));
  // 300 bytes of text, the ellipsis included, and the final line break.
  EXPECT_EQ(unknown.size(), 301u);
  EXPECT_TRUE(unknown.ends_with("\u2026\n"));
  // Short lines are whole.
  EXPECT_EQ(unknown_status_line("cannot connect"), "HEALTHY_REPORT UNKNOWN - cannot connect\n");
}

}  // namespace
