// The model's view of the run history: the forecast's findings, the marks of
// new findings the verdict of --new-only reads, the series a chart draws,
// and what the history keeps of a run.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "report/model.h"

namespace {

using std::chrono::days;
using std::chrono::sys_seconds;

constexpr double kGB = 1073741824.0;

sys_seconds run_time() { return sys_seconds(std::chrono::seconds(1'800'000'000)); }

// A table of `bytes` in two partitions of `buckets` buckets, the newest
// holding `newest_bytes`, with a tablet_cv of 0.1.
TableHealthRecord table(const std::string& name, double bytes, double newest_bytes,
                        int64_t buckets) {
  TableHealthRecord record;
  record.db_name = "sales";
  record.tb_name = name;
  record.data_size_bytes = bytes;
  record.replica_counts = 3 * buckets;
  record.figures.tablet_count = buckets;
  record.figures.cv = 0.1;
  record.partitions = {{"p1", 3, buckets, bytes - newest_bytes}, {"p2", 3, buckets, newest_bytes}};
  return record;
}

RunReport facts_of(std::vector<TableHealthRecord> tables) {
  RunReport facts;
  facts.frontend_host = "127.0.0.1";
  facts.frontend_port = 9030;
  facts.generated_at = run_time();
  facts.tables = std::move(tables);
  return facts;
}

// Recorded sizes, `days_ago` before the run, oldest first.
std::vector<history::SeriesPoint> recorded(const std::vector<std::pair<int, double>>& sizes) {
  std::vector<history::SeriesPoint> points;
  for (const auto& [days_ago, bytes] : sizes)
    points.push_back({run_time() - days(days_ago), bytes, 0.1});
  return points;
}

using RecordedSeries =
    std::map<std::pair<std::string, std::string>, std::vector<history::SeriesPoint>>;

// Reads `series` as the history would, counting the tables asked for.
void read_from(HistoryInput& input, const RecordedSeries& series, size_t* asked = nullptr) {
  input.recorded_series = [&series, asked](const std::string& database, const std::string& table) {
    if (asked) ++*asked;
    const auto found = series.find({database, table});
    return found == series.end() ? std::vector<history::SeriesPoint>{} : found->second;
  };
}

std::vector<const Finding*> of_kind(const ReportModel& model, FindingKind kind) {
  std::vector<const Finding*> found;
  for (const Finding& finding : model.findings) {
    if (finding.kind == kind) found.push_back(&finding);
  }
  return found;
}

// The table holds 30 GB now; its newest partition 15 GB in 2 buckets
// (tablets of 7.5 GB, 10 GB allowed).
TEST(HistoryView, ForecastWarnsOnlyOfGrowthThatPassesTheMaximumWithinTheHorizon) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> sizes;
    bool warns;
  };
  const std::vector<Case> cases = {
      {"growing 1 GB a day: 5 days", {{20, 10 * kGB}, {10, 20 * kGB}}, true},
      {"flat", {{20, 30 * kGB}, {10, 30 * kGB}}, false},
      {"shrinking", {{20, 50 * kGB}, {10, 40 * kGB}}, false},
      {"too few runs", {{10, 20 * kGB}}, false},
      {"no runs", {}, false},
      {"slow growth: 1 GB in 100 days, past the horizon",
       {{200, 28 * kGB}, {100, 29 * kGB}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunReport facts = facts_of({table("events", 30 * kGB, 15 * kGB, 2)});
    const RecordedSeries series = {{{"sales", "events"}, recorded(c.sizes)}};
    HistoryInput input;
    read_from(input, series);
    const ReportModel model = build_report_model(facts, CheckThresholds{}, {}, &input);
    const auto outgrowing = of_kind(model, FindingKind::tablets_outgrowing);
    ASSERT_EQ(outgrowing.size(), c.warns ? 1u : 0u);
    if (!c.warns) continue;
    const Finding& finding = *outgrowing[0];
    EXPECT_EQ(finding.severity, Severity::warning);
    ASSERT_NE(finding.partition(), nullptr);
    EXPECT_EQ(*finding.partition(), "p2");
    EXPECT_EQ(finding.expected_at(), run_time() + days(5));
    // 15 GB + 90 days at 1 GB a day, in tablets of 1 GB.
    EXPECT_EQ(finding.suggested_buckets(), 105);
    EXPECT_DOUBLE_EQ(finding.value, 105 * kGB / 2);
    EXPECT_EQ(finding.threshold, 10 * kGB);
  }
}

TEST(HistoryView, NewFindingsAreThoseTheComparedRunDidNotHave) {
  // Two skewed tables now; the earlier run knew one of them as skewed.
  TableHealthRecord known = table("known", 2 * kGB, kGB, 2);
  known.figures.cv = 2.0;
  TableHealthRecord fresh = table("fresh", 2 * kGB, kGB, 2);
  fresh.figures.cv = 0.7;
  const RunReport facts = facts_of({known, fresh});
  HistoryInput input;
  history::RunRecord earlier;
  earlier.started_at = run_time() - days(1);
  earlier.tables = {{"sales", "known", 2 * kGB, 6, 2, 1.0, 1.0, 1.5, 1.0, {}}};
  earlier.findings = {{"skewed", "critical", "sales", "known", std::nullopt, 1.5, 1.0, "old"},
                      {"skewed", "warning", "sales", "dropped", std::nullopt, 0.6, 0.5, "gone"}};
  input.earlier = earlier;

  const ReportModel all = build_report_model(facts, CheckThresholds{}, {}, &input);
  ASSERT_TRUE(all.history && all.history->changes);
  ASSERT_EQ(all.findings.size(), 2u);
  std::vector<std::string> marked;
  for (size_t i = 0; i < all.findings.size(); ++i) {
    if (all.history->finding_is_new[i]) marked.push_back(all.findings[i].table());
  }
  // The skew of known grew worse, yet it is the same finding.
  EXPECT_EQ(marked, std::vector<std::string>{"fresh"});
  EXPECT_EQ(all.history->changes->resolved_findings.size(), 1u);
  EXPECT_EQ(all.verdict.state, CheckState::critical);

  input.new_only = true;
  const ReportModel new_only = build_report_model(facts, CheckThresholds{}, {}, &input);
  EXPECT_EQ(new_only.verdict.state, CheckState::warning);
  ASSERT_EQ(new_only.verdict.lines.size(), 1u);
  EXPECT_EQ(new_only.verdict.lines[0].table, "fresh");

  // Without an earlier complete run every finding is new.
  input.earlier.reset();
  const ReportModel first = build_report_model(facts, CheckThresholds{}, {}, &input);
  EXPECT_FALSE(first.history->changes);
  EXPECT_EQ(first.history->new_finding_count(), 2u);
  EXPECT_EQ(first.verdict.state, CheckState::critical);
}

TEST(HistoryView, ChartsTheTablesWithAFindingOverAtMostNinetyRuns) {
  TableHealthRecord skewed = table("skewed", 2 * kGB, kGB, 2);
  skewed.figures.cv = 3.0;
  const RunReport facts = facts_of({skewed, table("calm", 2 * kGB, kGB, 2)});
  std::vector<std::pair<int, double>> sizes;
  for (int day = 120; day >= 1; --day) sizes.push_back({day, kGB});
  const RecordedSeries file = {{{"sales", "skewed"}, recorded(sizes)},
                               {{"sales", "calm"}, recorded(sizes)}};
  HistoryInput input;
  size_t asked = 0;
  read_from(input, file, &asked);
  const ReportModel model = build_report_model(facts, CheckThresholds{}, {}, &input);
  // Each table is read once, and only the series of the table with a
  // finding is kept.
  EXPECT_EQ(asked, 2u);
  ASSERT_EQ(model.history->series.size(), 1u);
  const TableSeries& series = model.history->series[0];
  EXPECT_EQ(model.tables[series.table].record->tb_name, "skewed");
  ASSERT_EQ(series.points.size(), kHistoryPoints);
  // The newest recorded runs, then this one.
  EXPECT_EQ(series.points.front().at, run_time() - days(89));
  EXPECT_EQ(series.points.back().at, run_time());
  EXPECT_EQ(series.points.back().cv, 3.0);
}

TEST(HistoryView, RecordKeepsEachTableOnceAndNoFigureThatIsNotANumber) {
  TableHealthRecord odd = table("odd", kGB, kGB, 1);
  odd.figures.mean_bytes = std::numeric_limits<double>::quiet_NaN();
  odd.figures.stddev_bytes = std::numeric_limits<double>::quiet_NaN();
  odd.figures.cv = std::nullopt;
  RunReport facts = facts_of({odd, odd});
  facts.configured_databases = {"sales", "sales"};
  const ReportModel model = build_report_model(facts, CheckThresholds{});
  const history::RunRecord run = run_record(model);
  EXPECT_EQ(run.key, (history::RunKey{"127.0.0.1", 9030, {"sales", "sales"}}));
  EXPECT_EQ(run.started_at, run_time());
  EXPECT_EQ(run.status, "complete");
  ASSERT_EQ(run.tables.size(), 1u);
  EXPECT_EQ(run.tables[0].mean_bytes, std::nullopt);
  EXPECT_EQ(run.tables[0].spread_bytes, std::nullopt);
  EXPECT_EQ(run.tables[0].cv, std::nullopt);
  EXPECT_EQ(run.tables[0].partitions.size(), 2u);
  EXPECT_FALSE(model.history);
}

}  // namespace
