/*
 * Builds small run records in memory and checks three operations on them: telling whether two
 * findings are the same one, comparing an earlier run with a current one, and dating each current
 * finding by walking back through earlier runs. The helper functions fill in constant fields so
 * that a test states only the figures it depends on, and days are offsets from one fixed instant,
 * so expected times are exact. The dating tests go through an in-memory store that hands out
 * readers and notes which runs' findings were asked for, which lets a test check how far the walk
 * went as well as its result. That store relies on runs being added newest first.
 */
#include "history/comparison.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using history::Finding;
using history::RunRecord;
using history::TableFigures;

// Day 0 is a fixed instant and each day adds 86400 seconds, so at_day(2) lies exactly 172800
// seconds after at_day(0) and rates per day come out as round numbers.
history::Seconds at_day(int64_t day) {
  return history::Seconds(std::chrono::seconds(1'800'000'000 + day * 86400));
}

// Only the names, the bytes, the cv and the partitions vary; the other figures are the same for
// each table built here, so they cannot add a difference between two runs. A cv of nullopt stands
// for a table without that figure.
TableFigures table(const char* database, const char* name, double bytes, std::optional<double> cv,
                   std::vector<history::PartitionFigures> partitions = {}) {
  // The values are matched to the fields of TableFigures by position, so a change in the order of
  // its fields must be followed here.
  return {database, name, bytes, 3, 12, 1.0, 1.0, cv, 1.0, std::move(partitions)};
}

// The database is fixed to "sales", so tables meant to match these findings have to be in that
// database too.
Finding finding(const char* kind, const char* table, std::optional<std::string> partition,
                double value) {
  return {kind, "warning", "sales", table, std::move(partition), value, 1.0, "text"};
}

// Between the two runs a table grew, one appeared, one disappeared, a
// partition lost replicas and another was created under the floor.
TEST(CompareRuns, NamesEveryChangeBetweenTwoRuns) {
  RunRecord earlier;
  // Two days separate the runs, which makes the expected rate differ from the plain change: 4e9
  // bytes over 2 days is 2e9 per day.
  earlier.started_at = at_day(0);
  earlier.tables = {table("sales", "orders", 10e9, 0.2, {{"p1", 3, 5e9, 8}, {"p2", 3, 5e9, 8}}),
                    table("sales", "gone", 1e9, 0.1),
                    table("sales", "flat", 1e9, std::nullopt, {{"p1", 1, 1e9, 1}})};
  // Neither record in this test sets judged, and a finding that is missing from the current run is
  // still expected to resolve.
  earlier.findings = {finding("skewed", "orders", std::nullopt, 0.6),
                      finding("tablets_too_small", "gone", std::nullopt, 1.0)};

  RunRecord current;
  current.started_at = at_day(2);
  current.tables = {table("sales", "orders", 14e9, 0.5,
                          {{"p1", 3, 5e9, 8}, {"p2", 2, 5e9, 8}, {"p3", 2, 4e9, 8}}),
                    table("sales", "flat", 1e9, 0.3, {{"p1", 1, 1e9, 1}}),
                    table("sales", "new", 2e9, 0.0)};
  current.findings = {finding("skewed", "orders", std::nullopt, 0.9),  // moved, not new
                      finding("under_replicated", "orders", "p2", 2.0),
                      finding("under_replicated", "orders", "p3", 2.0)};

  // The braces give the replica floor, 3, and then the requested replica count, 1.
  const auto changes = history::compare_runs(earlier, current, {3, 1});
  EXPECT_EQ(changes.since, at_day(0));
  // Only tables present in both runs are listed, so "gone" and "new" are left out. This is an
  // ASSERT because the lines below index both elements.
  ASSERT_EQ(changes.tables.size(), 2u);
  EXPECT_EQ(changes.tables[0].table, "orders");
  EXPECT_DOUBLE_EQ(*changes.tables[0].data_size_bytes_change, 4e9);
  EXPECT_DOUBLE_EQ(*changes.tables[0].data_size_bytes_per_day, 2e9);
  // 0.5 less 0.2 is not exactly 0.3 in binary floating point, hence the comparison that allows a
  // few units in the last place.
  EXPECT_DOUBLE_EQ(*changes.tables[0].tablet_cv_change, 0.3);
  EXPECT_EQ(changes.tables[1].table, "flat");
  EXPECT_EQ(changes.tables[1].data_size_bytes_change, 0);
  EXPECT_FALSE(changes.tables[1].tablet_cv_change);  // no figure in the earlier run

  EXPECT_EQ(changes.appeared, (std::vector<history::TableName>{{"sales", "new"}}));
  EXPECT_EQ(changes.disappeared, (std::vector<history::TableName>{{"sales", "gone"}}));
  // The floor is 3: p2 fell below it, p3 was created below it; flat's p1 was
  // already below and is not news.
  EXPECT_EQ(changes.newly_under_floor,
            (std::vector<history::PartitionChange>{{"sales", "orders", "p2", 2},
                                                   {"sales", "orders", "p3", 2}}));
  EXPECT_TRUE(changes.newly_at_requested.empty());  // flat's p1 carried 1 before too

  // The skewed finding's figure moved: still the same finding.
  EXPECT_EQ(changes.resolved_findings, (std::vector<Finding>{earlier.findings[1]}));
}

TEST(CompareRuns, WithoutRulesOrElapsedTimeTheseChangesStayEmpty) {
  RunRecord earlier;
  earlier.started_at = at_day(1);
  earlier.tables = {table("a", "t", 1e9, 0.1, {{"p", 3, 1e9, 1}})};
  // Copying the whole record keeps started_at as well, so no time passes between the runs and a
  // rate per day has nothing to divide by. The two edits below are then the only differences.
  RunRecord current = earlier;
  current.tables[0].data_size_bytes = 2e9;
  current.tables[0].partitions[0].replication_num = 1;

  // Empty braces set neither a floor nor a requested count, so the fall from 3 replicas to 1 is
  // reported in neither list.
  const auto changes = history::compare_runs(earlier, current, {});
  ASSERT_EQ(changes.tables.size(), 1u);
  EXPECT_DOUBLE_EQ(*changes.tables[0].data_size_bytes_change, 1e9);
  EXPECT_FALSE(changes.tables[0].data_size_bytes_per_day);  // same second
  EXPECT_TRUE(changes.newly_under_floor.empty());
  EXPECT_TRUE(changes.newly_at_requested.empty());
  EXPECT_TRUE(changes.appeared.empty() && changes.disappeared.empty());

  // The same fall judged with a floor of 2 and a requested count of 1: going from 3 to 1 drops
  // below the floor and also lands on the requested count, so the one partition enters both lists.
  const auto ruled = history::compare_runs(earlier, current, {2, 1});
  EXPECT_EQ(ruled.newly_under_floor.size(), 1u);
  EXPECT_EQ(ruled.newly_at_requested.size(), 1u);
}

// Database and table are empty and there is no partition, so two such findings of one kind can be
// told apart only by the backend.
Finding backend_finding(const char* kind, std::optional<std::string> backend) {
  Finding found{kind, "critical", "", "", std::nullopt, 1.0, 1.0, "text"};
  found.backend = std::move(backend);
  return found;
}

// Each kind gets the same settings text, "s=1". Runs built with this helper therefore agree on the
// settings of the kinds they share, while a test writes "s=2" to make them disagree.
std::vector<history::JudgedKind> judged_alike(std::vector<std::string> kinds) {
  std::vector<history::JudgedKind> judged;
  for (auto& kind : kinds) judged.push_back({kind, "s=1"});
  return judged;
}

// The runs the chain may read, held in memory, each read counted.
struct RecordedRuns {
  std::vector<history::RunSummary> newest_first;
  std::map<int64_t, std::vector<Finding>> findings;
  std::map<int64_t, std::vector<history::TableName>> tables;
  // Holds run ids in the order their findings were requested; looking up tables adds nothing. It
  // is mutable because the reader comes from a const method and still has to append here.
  mutable std::vector<int64_t> read;

  void add(int64_t day, std::string status, std::optional<std::vector<history::JudgedKind>> judged,
           std::vector<Finding> had, std::vector<history::TableName> recorded = {}) {
    // Ids count up in the order of adding, and runs are added newest first, so id 1 is the newest
    // run and a larger id means an older one.
    const int64_t id = static_cast<int64_t>(newest_first.size()) + 1;
    history::RunSummary summary;
    summary.id = id;
    summary.started_at = at_day(day);
    summary.status = std::move(status);
    summary.judged = std::move(judged);
    newest_first.push_back(summary);
    findings[id] = std::move(had);
    tables[id] = std::move(recorded);
  }

  // Both functions capture this, so the store must stay alive and in place for as long as the
  // reader is used.
  history::EarlierRunReader reader() const {
    history::EarlierRunReader reader;
    reader.findings = [this](int64_t id, const std::vector<std::string>& kinds,
                             const std::function<void(const history::RecordedFinding&)>& take) {
      read.push_back(id);
      // An id that was not added makes at() throw, so a walk that asks for an unknown run fails
      // the test instead of seeing an empty run.
      for (const Finding& finding : findings.at(id)) {
        if (std::find(kinds.begin(), kinds.end(), finding.kind) != kinds.end())
          take(history::recorded_view(finding));
      }
    };
    reader.tables = [this](int64_t id) { return tables.at(id); };
    return reader;
  }
};

// Without a day the finding keeps first_seen unset, which is how the tests model a row recorded
// without a first sighting.
Finding seen(Finding finding, std::optional<int64_t> day) {
  if (day) finding.first_seen = at_day(*day);
  return finding;
}

TEST(SameFinding, PlacesAFindingByKindDatabaseTablePartitionAndBackend) {
  const Finding skewed = finding("skewed", "orders", std::nullopt, 0.6);
  // The figure differs, 0.6 against 1.9, and must not matter: a finding whose value moves between
  // runs has to keep its identity, or it would look resolved and new at once.
  EXPECT_TRUE(history::same_finding(skewed, finding("skewed", "orders", std::nullopt, 1.9)));
  EXPECT_FALSE(history::same_finding(skewed, finding("skewed", "items", std::nullopt, 0.6)));
  EXPECT_FALSE(history::same_finding(finding("under_replicated", "t", "p1", 1),
                                     finding("under_replicated", "t", "p2", 1)));
  EXPECT_FALSE(history::same_finding(backend_finding("backend_down", "10001"),
                                     backend_finding("backend_down", "10002")));
  // A row recorded before backends were kept names none: another finding.
  EXPECT_FALSE(history::same_finding(backend_finding("backend_down", "10001"),
                                     backend_finding("backend_down", std::nullopt)));
}

// The current run (day 10) has one skewed finding; each case is the history
// before it, newest first, and when the finding was first seen.
TEST(FirstSeen, FollowsTheChainOfRunsThatJudgedTheKindAlike) {
  const Finding skewed = finding("skewed", "orders", std::nullopt, 0.6);
  const std::vector<history::JudgedKind> other_settings = {{"skewed", "s=2"}};
  struct Run {
    int64_t day;
    std::string status;
    std::optional<std::vector<history::JudgedKind>> judged;
    std::vector<Finding> had;
    // Complete runs can leave this empty, because a finding absent from one ends the chain without
    // a table list. For partial and failed runs it decides whether the absence means anything.
    std::vector<history::TableName> tables = {};
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    int64_t first_seen_day;
  };
  const auto alike = judged_alike({"skewed"});
  // In "absent from the last run", day 9 judged the kind alike and lacks the finding, so the chain
  // stops there, day 2 is not reached and the answer is the current run, day 10. With other
  // settings day 9 proves nothing, and day 8 supplies day 3. In the case with judged unset, days 9
  // and 8 have the finding but no time, and day 7 lacks it, which ends the chain at 8 and leaves
  // day 6 out.
  const std::vector<Case> cases = {
      {"no earlier run", {}, 10},
      {"kept in the last run", {{9, "complete", alike, {seen(skewed, 7)}}}, 7},
      {"absent from the last run",
       {{9, "complete", alike, {}}, {8, "complete", alike, {seen(skewed, 2)}}},
       10},
      {"the last run judged other settings",
       {{9, "complete", other_settings, {}}, {8, "complete", alike, {seen(skewed, 3)}}},
       3},
      {"the last run did not judge the kind",
       {{9, "complete", judged_alike({"backend_down"}), {}},
        {8, "complete", alike, {seen(skewed, 4)}}},
       4},
      {"a partial run without the table is passed over",
       {{9, "partial", alike, {}, {{"sales", "items"}}}, {8, "complete", alike, {seen(skewed, 5)}}},
       5},
      {"a partial run that measured the table ends the chain",
       {{9, "partial", alike, {}, {{"sales", "orders"}}},
        {8, "complete", alike, {seen(skewed, 5)}}},
       10},
      {"a failed run counts as partial",
       {{9, "failed", alike, {}, {}}, {8, "complete", alike, {seen(skewed, 6)}}},
       6},
      {"rows kept before first sightings: walked back to the oldest run that had it",
       {{9, "complete", std::nullopt, {seen(skewed, std::nullopt)}},
        {8, "complete", std::nullopt, {seen(skewed, std::nullopt)}},
        {7, "complete", std::nullopt, {}},
        {6, "complete", std::nullopt, {seen(skewed, std::nullopt)}}},
       8},
      {"an old row then a kept one",
       {{9, "complete", alike, {seen(skewed, std::nullopt)}},
        {8, "complete", alike, {seen(skewed, 1)}}},
       1},
      {"a recorded time after its own run is the run's start",
       {{9, "complete", alike, {seen(skewed, 12)}}},
       9},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RecordedRuns runs;
    // The order of the list is kept, so each case must name its runs newest first.
    for (const Run& run : test.runs) runs.add(run.day, run.status, run.judged, run.had, run.tables);
    RunRecord current;
    current.started_at = at_day(10);
    current.judged = alike;
    current.findings = {skewed};
    const auto first_seen = history::first_seen_times(current, runs.newest_first, runs.reader());
    // One time is returned for each current finding, at the same position.
    ASSERT_EQ(first_seen.size(), 1u);
    EXPECT_EQ(first_seen[0], at_day(test.first_seen_day));
  }
}

// Each kind ends its chain on its own, and the walk reads no run past the
// one that settles every finding.
TEST(FirstSeen, ReadsOnlyTheRunsTheChainsNeed) {
  const Finding skewed = finding("skewed", "orders", std::nullopt, 0.6);
  const Finding under = finding("under_replicated", "orders", "p1", 1);
  const Finding second_down = backend_finding("backend_down", "10002");
  const Finding first_down = backend_finding("backend_down", "10001");
  RecordedRuns runs;
  // Day 9 ran without --min-replicas; days 8 and 7 with it.
  runs.add(9, "complete", judged_alike({"skewed", "backend_down"}),
           {seen(skewed, 5), seen(first_down, 6)});
  runs.add(8, "complete", judged_alike({"skewed", "under_replicated", "backend_down"}),
           {seen(under, 2)});
  // Reading this run would leave the times unchanged, so only the list of read ids can show that
  // the walk stopped before it.
  runs.add(7, "complete", judged_alike({"skewed", "under_replicated", "backend_down"}), {});
  RunRecord current;
  current.started_at = at_day(10);
  current.judged = judged_alike({"skewed", "under_replicated", "backend_down"});
  // The expected times follow this order. second_down is missing from day 9, which judged its
  // kind, so it dates from the current run, day 10.
  current.findings = {skewed, under, first_down, second_down};
  const auto first_seen = history::first_seen_times(current, runs.newest_first, runs.reader());
  EXPECT_EQ(first_seen,
            (std::vector<history::Seconds>{at_day(5), at_day(2), at_day(6), at_day(10)}));
  // Id 1, day 9, settles the skewed finding and both backend findings but did not judge
  // under_replicated. Id 2, day 8, settles that one, and id 3 is not needed.
  EXPECT_EQ(runs.read, (std::vector<int64_t>{1, 2}));
}

// A run without --min-replicas neither resolves the findings of the kind
// nor those of another setting; a partial run resolves only what it
// measured.
TEST(CompareRuns, ResolvesOnlyWhatBothRunsJudgedAlike) {
  RunRecord earlier;
  earlier.started_at = at_day(0);
  earlier.judged = judged_alike({"skewed", "under_replicated", "backend_down"});
  earlier.tables = {table("sales", "orders", 1e9, 0.1), table("sales", "items", 1e9, 0.1)};
  earlier.findings = {
      finding("skewed", "orders", std::nullopt, 0.6), finding("skewed", "items", std::nullopt, 0.6),
      finding("under_replicated", "orders", "p1", 1), backend_finding("backend_down", "10001")};
  struct Case {
    const char* name;
    std::string status;
    std::optional<std::vector<history::JudgedKind>> judged;
    std::vector<TableFigures> tables;
    std::vector<Finding> resolved;
  };
  // With "s=2" the skewed findings stay open, under_replicated still matches and resolves, and
  // backend_down stays open because the current run did not judge it. In the partial case the
  // finding on items stays open, while the backend finding resolves although it names no table
  // that could have been measured.
  const std::vector<Case> cases = {
      {"judged alike", "complete", judged_alike({"skewed", "under_replicated", "backend_down"}),
       earlier.tables, earlier.findings},
      {"without --min-replicas or the backend listing",
       "complete",
       judged_alike({"skewed"}),
       earlier.tables,
       {earlier.findings[0], earlier.findings[1]}},
      {"other skew settings",
       "complete",
       std::vector<history::JudgedKind>{{"skewed", "s=2"}, {"under_replicated", "s=1"}},
       earlier.tables,
       {earlier.findings[2]}},
      {"partial, items not measured",
       "partial",
       judged_alike({"skewed", "under_replicated", "backend_down"}),
       {table("sales", "orders", 1e9, 0.1)},
       {earlier.findings[0], earlier.findings[2], earlier.findings[3]}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The current run is given no findings, so each earlier one is absent from it and only the
    // status, the judged kinds and the measured tables decide what resolves.
    RunRecord current;
    current.started_at = at_day(1);
    current.status = test.status;
    current.judged = test.judged;
    current.tables = test.tables;
    EXPECT_EQ(history::compare_runs(earlier, current, {}).resolved_findings, test.resolved);
  }
}

}  // namespace
