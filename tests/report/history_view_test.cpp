// The model's view of the run history: the forecast's findings, the marks of
// new findings the verdict of --new-only reads, the series a chart draws,
// and what the history keeps of a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "report/judgement.h"
#include "report/model.h"
#include "support/recorded_history.h"
#include "support/records.h"

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

constexpr double kGB = 1073741824.0;

sys_seconds run_time() { return sys_seconds(std::chrono::seconds(1'800'000'000)); }

// A table of `bytes` in two partitions of `buckets` buckets, the newest
// holding `newest_bytes`, with a tablet_cv of 0.1.
TableHealthRecord table(const std::string& name, double bytes, double newest_bytes,
                        int64_t buckets) {
  return records::Table("sales", name)
      .partitions({records::partition("p1", 3, buckets, bytes - newest_bytes),
                   records::partition("p2", 3, buckets, newest_bytes)})
      .data_bytes(bytes)
      .replica_count(3 * buckets)
      .tablets(buckets)
      .cv(0.1);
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
void read_from(HeldRuns& runs, const RecordedSeries& series, size_t* asked = nullptr) {
  runs.series = [&series, asked](const std::string& database, const std::string& table) {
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

// Recorded partition sizes by database, table and partition.
using RecordedPartitions =
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<history::SeriesPoint>>;

// Hands the forecast the recorded series of the partitions that grew since
// their newest recorded size, as the history does.
void read_partitions_from(HeldRuns& runs, const RecordedPartitions& recorded) {
  runs.partitions = [&recorded](const TableHealthRecord& record) {
    std::vector<PartitionSeries> growing;
    for (size_t i = 0; i < record.partitions.size(); ++i) {
      const auto found =
          recorded.find({record.db_name, record.tb_name, std::string(record.partitions[i].name)});
      if (found == recorded.end() || found->second.empty()) continue;
      if (record.partitions[i].data_bytes > found->second.back().data_size_bytes)
        growing.push_back({i, found->second});
    }
    return growing;
  };
}

// The table holds 30 GB now; its partition p2 15 GB in 2 buckets (tablets
// of 7.5 GB, 10 GB allowed).
TEST(HistoryView, ForecastWarnsOnlyOfGrowthThatPassesTheMaximumWithinTheHorizon) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> sizes;
    bool warns;
  };
  const std::vector<Case> cases = {
      {"growing 1 GB a day: 5 days", {{10, 5 * kGB}, {5, 10 * kGB}}, true},
      {"flat", {{20, 15 * kGB}, {10, 15 * kGB}}, false},
      {"shrinking", {{20, 35 * kGB}, {10, 25 * kGB}}, false},
      {"too few runs", {{10, 5 * kGB}}, false},
      {"no runs", {}, false},
      {"slow growth: 1 GB in 100 days, past the horizon",
       {{200, 13 * kGB}, {100, 14 * kGB}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunReport facts = facts_of({table("events", 30 * kGB, 15 * kGB, 2)});
    const RecordedPartitions partitions = {{{"sales", "events", "p2"}, recorded(c.sizes)}};
    HeldRuns runs;
    read_partitions_from(runs, partitions);
    const HistoryInput input = runs.input();
    const ReportModel model = build_report_model(facts, CheckThresholds{}, {}, &input);
    const auto outgrowing = of_kind(model, FindingKind::tablets_outgrowing);
    ASSERT_EQ(outgrowing.size(), c.warns ? 1u : 0u);
    if (!c.warns) continue;
    const Finding& finding = *outgrowing[0];
    EXPECT_EQ(finding.severity, Severity::warning);
    ASSERT_TRUE(finding.partition().has_value());
    EXPECT_EQ(*finding.partition(), "p2");
    EXPECT_EQ(finding.expected_at(), run_time() + days(5));
    // 15 GB + 90 days at 1 GB a day, in tablets of 1 GB.
    EXPECT_EQ(finding.suggested_buckets(), 105);
    EXPECT_DOUBLE_EQ(finding.value, 105 * kGB / 2);
    EXPECT_EQ(finding.threshold, 10 * kGB);
    EXPECT_EQ(finding.text(),
              "growing 1.00 GB a day, the tablets of partition p2 (2 buckets) pass 10.00 GB "
              "around 2027-01-20 (in 5 days); use 105 buckets for new partitions (tablets of "
              "about 1.00 GB)");
  }
}

// A table that grows by a partition a day: each partition filled on its day
// and has stayed as it is since. Its total grows by 12 GB a day, yet no
// partition does, so there is no forecast; an unpartitioned table growing
// toward the maximum is forecast in words for a table without partitions to
// add, and a partitioned one growing in two partitions gets a finding for
// each.
TEST(HistoryView, ForecastFollowsEachPartitionsOwnGrowth) {
  TableHealthRecord daily;
  daily.db_name = "sales";
  daily.tb_name = "daily";
  RecordedPartitions recorded_sizes;
  for (int day = 0; day < 10; ++day) {
    const std::string name = "p" + std::to_string(day);
    daily.partitions.push_back({name, 3, 4, 12 * kGB});
    std::vector<std::pair<int, double>> sizes;
    for (int seen = 10; seen > day; --seen) sizes.push_back({seen - day, 12 * kGB});
    recorded_sizes[{"sales", "daily", name}] = recorded(sizes);
  }
  daily.data_size_bytes = 120 * kGB;

  TableHealthRecord single = table("single", 9 * kGB, 9 * kGB, 1);
  single.partitions = {{"single", 3, 1, 9 * kGB}};
  recorded_sizes[{"sales", "single", "single"}] = recorded({{2, 7 * kGB}, {1, 8 * kGB}});

  TableHealthRecord two = table("two", 36 * kGB, 18 * kGB, 2);
  recorded_sizes[{"sales", "two", "p1"}] = recorded({{2, 16 * kGB}, {1, 17 * kGB}});
  recorded_sizes[{"sales", "two", "p2"}] = recorded({{2, 16 * kGB}, {1, 17 * kGB}});

  const RunReport facts = facts_of({daily, single, two});
  HeldRuns runs;
  read_partitions_from(runs, recorded_sizes);
  const HistoryInput input = runs.input();
  const ReportModel model = build_report_model(facts, CheckThresholds{}, {}, &input);
  std::vector<std::string> warned;
  for (const Finding* finding : of_kind(model, FindingKind::tablets_outgrowing))
    warned.push_back(finding->table() + "." + std::string(*finding->partition()));
  std::sort(warned.begin(), warned.end());
  EXPECT_EQ(warned, (std::vector<std::string>{"single.single", "two.p1", "two.p2"}));
  for (const Finding* finding : of_kind(model, FindingKind::tablets_outgrowing)) {
    if (finding->table() != "single") continue;
    // 9 GB now, 1 GB a day: 10 GB tomorrow; 99 GB at the horizon's end.
    EXPECT_EQ(finding->text(),
              "growing 1.00 GB a day, the tablets of partition single pass 10.00 GB around "
              "2027-01-16 (in 1 days); use 99 buckets (tablets of about 1.00 GB)");
    EXPECT_EQ(finding->advice(), "use 99 buckets (tablets of about 1.00 GB)");
  }
}

// The advice for a partition growing beyond any bucket count stays a whole
// number, capped as the sizing findings cap theirs.
TEST(HistoryView, ForecastAdviceForHugeGrowthIsCapped) {
  TableHealthRecord huge = table("huge", 1e300, 1e300, 1);
  huge.partitions = {{"huge", 3, 1, 1e300}};
  CheckThresholds thresholds;
  thresholds.tablet_max_bytes = 3e300;
  const RecordedPartitions recorded_sizes = {
      {{"sales", "huge", "huge"}, recorded({{2, 0.9e300}, {1, 0.95e300}})}};
  HeldRuns runs;
  read_partitions_from(runs, recorded_sizes);
  const HistoryInput input = runs.input();
  const ReportModel model = build_report_model(facts_of({huge}), thresholds, {}, &input);
  const auto outgrowing = of_kind(model, FindingKind::tablets_outgrowing);
  ASSERT_EQ(outgrowing.size(), 1u);
  EXPECT_EQ(outgrowing[0]->suggested_buckets(),
            suggested_buckets(5.5e300, thresholds.tablet_target_bytes));
  EXPECT_GT(outgrowing[0]->number, 0);
  EXPECT_TRUE(std::isfinite(outgrowing[0]->advised_tablet_bytes));
}

std::string readme() {
  std::ifstream in(std::string(HR_SOURCE_DIR) + "/README.md");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The README's worked example of the forecast, computed here: a monthly
// partition growing by 0.8 GB a day, beside last month's, which no longer
// grows.
TEST(HistoryView, TheReadmesWorkedExampleIsWhatTheForecastSays) {
  const sys_seconds morning = sys_days(std::chrono::year{2026} / 12 / 15) + std::chrono::hours(6);
  TableHealthRecord orders;
  orders.db_name = "sales";
  orders.tb_name = "orders";
  orders.partitions = {{"p202611", 3, 8, 60 * kGB}, {"p202612", 3, 8, 48 * kGB}};
  orders.data_size_bytes = 108 * kGB;
  RunReport facts = facts_of({orders});
  facts.generated_at = morning;
  HeldRuns runs;
  runs.partitions = [&](const TableHealthRecord&) {
    std::vector<history::SeriesPoint> points;
    for (int day = 4; day >= 1; --day)
      points.push_back({morning - days(day), (48 - 0.8 * day) * kGB, std::nullopt});
    return std::vector<PartitionSeries>{{1, points}};
  };
  const HistoryInput input = runs.input();
  const ReportModel model = build_report_model(facts, CheckThresholds{}, {}, &input);
  const auto outgrowing = of_kind(model, FindingKind::tablets_outgrowing);
  ASSERT_EQ(outgrowing.size(), 1u);
  const std::string text = outgrowing[0]->text();
  // The README wraps its lines: compare with its spaces and line breaks as one.
  std::string flat = std::regex_replace(readme(), std::regex("\\s+"), " ");
  EXPECT_NE(flat.find("\"" + text + "\""), std::string::npos) << text;
}

void first_seen_from(HeldRuns& runs, std::map<std::string, sys_seconds> seen,
                     size_t* calls = nullptr) {
  runs.seen = [seen, calls](const history::RunSource& run) {
    if (calls) ++*calls;
    std::vector<history::Seconds> times;
    for (size_t i = 0; i < run.finding_count(); ++i) {
      const auto found = seen.find(std::string(run.finding(i).table));
      times.push_back(found == seen.end() ? run.header().started_at : found->second);
    }
    return times;
  };
}

TEST(HistoryView, NewFindingsAreThoseFirstSeenWithinTheWindow) {
  // Two skewed tables now: known was first seen three days ago, fresh now.
  TableHealthRecord known = table("known", 2 * kGB, kGB, 2);
  known.figures.cv = 2.0;
  TableHealthRecord fresh = table("fresh", 2 * kGB, kGB, 2);
  fresh.figures.cv = 0.7;
  const RunReport facts = facts_of({known, fresh});
  HeldRuns runs;
  HistoryInput input = runs.input();
  history::RunRecord earlier;
  earlier.started_at = run_time() - days(1);
  earlier.tables = {{"sales", "known", 2 * kGB, 6, 2, 1.0, 1.0, 1.5, 1.0, {}}};
  earlier.findings = {{"skewed", "critical", "sales", "known", std::nullopt, 1.5, 1.0, "old"},
                      {"skewed", "warning", "sales", "dropped", std::nullopt, 0.6, 0.5, "gone"}};
  runs.earlier = earlier;
  size_t calls = 0;
  first_seen_from(runs, {{"known", run_time() - days(3)}}, &calls);

  const ReportModel all = build_report_model(facts, CheckThresholds{}, {}, &input);
  EXPECT_EQ(calls, 1u);
  ASSERT_TRUE(all.history && all.history->changes);
  ASSERT_EQ(all.findings.size(), 2u);
  std::vector<std::string> marked;
  const history::RunRecord recorded = run_record(all);
  for (size_t i = 0; i < all.findings.size(); ++i) {
    if (all.history->finding_is_new[i]) marked.push_back(all.findings[i].table());
    // What is recorded carries the same first sighting.
    EXPECT_EQ(recorded.findings[i].first_seen, all.history->first_seen[i]);
  }
  EXPECT_EQ(marked, std::vector<std::string>{"fresh"});
  EXPECT_EQ(all.history->first_seen[0], run_time() - days(3));
  EXPECT_EQ(all.history->new_finding_count(), 1u);
  EXPECT_EQ(all.history->changes->resolved_findings.size(), 1u);
  EXPECT_EQ(all.verdict.state, CheckState::critical);

  input.new_only = true;
  const ReportModel new_only = build_report_model(facts, CheckThresholds{}, {}, &input);
  EXPECT_EQ(new_only.verdict.state, CheckState::warning);
  ASSERT_EQ(new_only.verdict.lines.size(), 1u);
  EXPECT_EQ(new_only.verdict.lines[0].table, "fresh");
  EXPECT_EQ(new_only.verdict.summary.back(), "1 new finding (first seen within 24 hours)");

  // Without a compared run the first sightings still decide.
  runs.earlier.reset();
  const ReportModel first = build_report_model(facts, CheckThresholds{}, {}, &input);
  EXPECT_FALSE(first.history->changes);
  EXPECT_EQ(first.history->new_finding_count(), 1u);
  EXPECT_EQ(first.verdict.state, CheckState::warning);

  // Without any first sightings every finding is new.
  runs.seen = nullptr;
  EXPECT_EQ(build_report_model(facts, CheckThresholds{}, {}, &input).history->new_finding_count(),
            2u);
}

// New means first seen less than --new-within hours before the run; a time
// after the run (a clock ahead) is new too.
TEST(HistoryView, TheWindowDecidesWhatIsNew) {
  TableHealthRecord record = table("t", 2 * kGB, kGB, 2);
  record.figures.cv = 2.0;
  const RunReport facts = facts_of({record});
  struct Case {
    std::chrono::seconds before_run;
    int64_t hours;
    bool is_new;
  };
  const std::vector<Case> cases = {
      {std::chrono::seconds(0), 1, true},
      {std::chrono::hours(1) - std::chrono::seconds(1), 1, true},
      {std::chrono::hours(1), 1, false},
      {std::chrono::hours(47), 24, false},
      {std::chrono::hours(47), 48, true},
      {std::chrono::hours(8759), 8760, true},
      {-std::chrono::hours(3), 1, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.before_run.count() << " s, " << test.hours << " h");
    HeldRuns runs;
    HistoryInput input = runs.input();
    input.new_within_hours = test.hours;
    first_seen_from(runs, {{"t", run_time() - test.before_run}});
    const ReportModel model = build_report_model(facts, CheckThresholds{}, {}, &input);
    ASSERT_EQ(model.history->finding_is_new.size(), 1u);
    EXPECT_EQ(model.history->finding_is_new[0], test.is_new);
  }
}

// The kinds a run judged and the settings that decide each: what makes two
// runs comparable for a kind.
TEST(HistoryView, RecordsTheKindsJudgedWithTheirSettings) {
  RunReport facts = facts_of({table("t", 2 * kGB, kGB, 2)});
  facts.replica = std::nullopt;
  const auto settings = [&](const CheckThresholds& thresholds, bool listing, bool history) {
    RunReport with = facts;
    if (listing) with.backends = std::vector<BackendFacts>{};
    HistoryInput input;
    input.horizon_days = 30;
    const ReportModel model = build_report_model(with, thresholds, {}, history ? &input : nullptr);
    std::map<std::string, std::string> judged;
    const history::RunRecord run = run_record(model);
    for (const auto& kind : *run.judged) judged[kind.kind] = kind.settings;
    return judged;
  };
  CheckThresholds thresholds;
  thresholds.min_size_bytes = 1024;
  const auto plain = settings(thresholds, false, false);
  EXPECT_EQ(plain, (std::map<std::string, std::string>{
                       {"skewed", "skew_warn=0.5 skew_crit=1 min_size=1024"},
                       {"replica_partitions", "replica=none"},
                       {"tablets_too_small",
                        "tablet_min=104857600 tablet_target=1073741824 excess_buckets=2x+64"},
                       {"tablets_too_large", "tablet_max=10737418240 min_size=1024"},
                       {"replicas_not_normal", ""}}));
  thresholds.min_replicas = 2;
  thresholds.backend_imbalance = 1.5;
  const auto full = settings(thresholds, true, true);
  EXPECT_EQ(full.at("under_replicated"), "min_replicas=2 min_size=1024");
  EXPECT_EQ(full.at("tablets_outgrowing"), "tablet_max=10737418240 horizon=30");
  EXPECT_EQ(full.at("backend_down"), "listing=read");
  EXPECT_EQ(full.at("backends_unbalanced"), "listing=read backend_imbalance=1.5");
  EXPECT_EQ(full.size(), 9u);
}

// Two backends down are two findings that differ only in their backend,
// which is recorded.
TEST(HistoryView, RecordsTheBackendOfABackendFinding) {
  RunReport facts = facts_of({});
  facts.backends = std::vector<BackendFacts>{
      {"10001", "a", false, 1, 1.0}, {"10002", "b", false, 1, 1.0}, {"10003", "c", true, 1, 1.0}};
  HistoryInput input;
  const ReportModel model = build_report_model(facts, CheckThresholds{}, {}, &input);
  std::vector<std::optional<std::string>> backends;
  for (const history::Finding& finding : run_record(model).findings) {
    if (finding.kind == "backend_down") backends.push_back(finding.backend);
  }
  EXPECT_EQ(backends, (std::vector<std::optional<std::string>>{"10001", "10002"}));
}

TEST(HistoryView, ChartsTheTablesWithAFindingOverAtMostNinetyRuns) {
  TableHealthRecord skewed = table("skewed", 2 * kGB, kGB, 2);
  skewed.figures.cv = 3.0;
  const RunReport facts = facts_of({skewed, table("calm", 2 * kGB, kGB, 2)});
  std::vector<std::pair<int, double>> sizes;
  for (int day = 120; day >= 1; --day) sizes.push_back({day, kGB});
  const RecordedSeries file = {{{"sales", "skewed"}, recorded(sizes)},
                               {{"sales", "calm"}, recorded(sizes)}};
  HeldRuns runs;
  const HistoryInput input = runs.input();
  size_t asked = 0;
  read_from(runs, file, &asked);
  // Without charts no table's series is read.
  Presentation without_charts;
  without_charts.table_series = false;
  EXPECT_TRUE(
      build_report_model(facts, CheckThresholds{}, without_charts, &input).history->series.empty());
  EXPECT_EQ(asked, 0u);
  const ReportModel model = build_report_model(facts, CheckThresholds{}, {}, &input);
  // Only the table with a finding is read, once.
  EXPECT_EQ(asked, 1u);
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
  RunReport named = facts;
  named.cluster_name = "east";
  named.include = {"sales.*"};
  EXPECT_EQ(run_key(named),
            (history::RunKey{"127.0.0.1", 9030, {"sales", "sales"}, "east", {"sales.*"}}));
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

// A read that fails while the model is built gives up everything the history
// gave, wherever it failed: the forecast's findings, the recorded points, the
// first sightings and the comparison. The model is then the one a history
// holding nothing gives.
TEST(HistoryView, AHistoryThatFailsWhileReadGivesUpAllItGave) {
  TableHealthRecord skewed = table("skewed", 2 * kGB, kGB, 2);
  skewed.figures.cv = 3.0;
  const RunReport facts = facts_of({table("events", 30 * kGB, 15 * kGB, 2), skewed});
  const RecordedPartitions partitions = {
      {{"sales", "events", "p2"}, recorded({{10, 5 * kGB}, {5, 10 * kGB}})}};
  const RecordedSeries series = {{{"sales", "events"}, recorded({{2, kGB}, {1, kGB}})},
                                 {{"sales", "skewed"}, recorded({{2, kGB}, {1, kGB}})}};
  history::RunRecord earlier;
  earlier.started_at = run_time() - days(1);
  earlier.tables = {{"sales", "skewed", 2 * kGB, 6, 2, 1.0, 1.0, 1.5, 1.0, {}}};
  const auto every_part = [&](HeldRuns& runs) {
    read_partitions_from(runs, partitions);
    read_from(runs, series);
    first_seen_from(runs, {{"skewed", run_time() - days(3)}});
    runs.earlier = earlier;
  };
  const auto seen = [](const ReportModel& model) {
    std::vector<std::tuple<std::string, std::string, history::Seconds, bool>> findings;
    for (size_t i = 0; i < model.findings.size(); ++i)
      findings.emplace_back(model.findings[i].text(), model.findings[i].table(),
                            model.history->first_seen[i], model.history->finding_is_new[i]);
    return findings;
  };
  const auto points = [](const ReportModel& model) {
    std::vector<std::pair<size_t, size_t>> charted;
    for (const TableSeries& table : model.history->series)
      charted.emplace_back(table.table, table.points.size());
    return charted;
  };

  HeldRuns nothing;
  const HistoryInput empty = nothing.input();
  const ReportModel without = build_report_model(facts, CheckThresholds{}, {}, &empty);
  HeldRuns whole;
  every_part(whole);
  const HistoryInput whole_input = whole.input();
  const ReportModel with = build_report_model(facts, CheckThresholds{}, {}, &whole_input);
  // What the history gives shows while it stays readable.
  ASSERT_EQ(of_kind(with, FindingKind::tablets_outgrowing).size(), 1u);
  ASSERT_TRUE(with.history->changes);
  ASSERT_NE(seen(with), seen(without));
  ASSERT_NE(points(with), points(without));

  struct Case {
    const char* fails_in;
    std::function<void(HeldRuns&)> break_it;
  };
  const std::vector<Case> cases = {
      {"a table's partitions",
       [](HeldRuns& runs) {
         runs.partitions = [&runs, given = runs.partitions](const TableHealthRecord& record) {
           if (record.tb_name == "skewed") runs.broken = true;
           return given(record);
         };
       }},
      {"a table's series",
       [](HeldRuns& runs) {
         runs.series = [&runs, given = runs.series](const std::string& database,
                                                    const std::string& table) {
           runs.broken = true;
           return given(database, table);
         };
       }},
      {"the first sightings",
       [](HeldRuns& runs) {
         runs.seen = [&runs, given = runs.seen](const history::RunSource& run) {
           runs.broken = true;
           return given(run);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails_in);
    HeldRuns runs;
    every_part(runs);
    c.break_it(runs);
    const HistoryInput input = runs.input();
    const ReportModel failed = build_report_model(facts, CheckThresholds{}, {}, &input);
    EXPECT_TRUE(runs.broken);
    EXPECT_TRUE(of_kind(failed, FindingKind::tablets_outgrowing).empty());
    EXPECT_FALSE(failed.history->changes);
    EXPECT_EQ(seen(failed), seen(without));
    EXPECT_EQ(points(failed), points(without));
    EXPECT_EQ(failed.finding_counts.total(), without.finding_counts.total());
    EXPECT_EQ(failed.finding_counts.of(FindingKind::tablets_outgrowing), 0u);
    EXPECT_EQ(failed.verdict.state, without.verdict.state);
  }
}
