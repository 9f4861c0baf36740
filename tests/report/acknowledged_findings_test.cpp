// Findings acknowledged in the configuration, as the model sets them apart:
// which findings an acknowledgement covers on the run's date, what the
// verdict and the counts still see, which acknowledgements ended or cover
// nothing, and what the history keeps of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "report/check_policy.h"
#include "report/model.h"
#include "support/recorded_history.h"
#include "support/records.h"

namespace {

using namespace std::chrono;
using records::kGiB;
using records::partition;
using records::Table;

constexpr sys_days kRunDay = sys_days(year(2026) / December / 18);

// A run at 23:59 UTC on `day`: the acknowledgement is judged on the day, not
// on the hour.
system_clock::time_point late_on(sys_days day) { return day + hours(23) + minutes(59); }

// sales.orders is skewed past the critical threshold, and its two partitions
// p202601 and "p 2" carry the requested replication number; shop.items is
// skewed too. Backend 10003 is down.
RunReport cluster_facts(sys_days day) {
  RunReport facts;
  facts.frontend_host = "127.0.0.1";
  facts.frontend_port = 9030;
  facts.generated_at = late_on(day);
  facts.replica = 1;
  facts.tables = {
      Table("sales", "orders")
          .partitions({partition("p202601", 1, 4, 2 * kGiB), partition("p 2", 1, 4, 2 * kGiB)})
          .tablets(8)
          .cv(1.4)
          .replica_partitions({"p202601", "p 2"}),
      Table("shop", "items").data_bytes(2 * kGiB).tablets(4).cv(0.7)};
  ReplicaTableRecord second_pass;
  second_pass.db_name = "sales";
  second_pass.tb_name = "orders";
  second_pass.replica_partitions.push_back({"p202601", 1.0});
  second_pass.replica_partitions.push_back({"p 2", 1.0});
  facts.replica_tables = {second_pass};
  facts.backends = std::vector<BackendFacts>{
      {.id = "10003", .host = "be3", .alive = false, .tablets = {}, .data_bytes = {}},
      {.id = "10004", .host = "be4", .alive = true, .tablets = {}, .data_bytes = {}}};
  return facts;
}

std::vector<Acknowledgement> acknowledgements_of(const std::string& lines) {
  // Read as the configuration is, on the day before the earliest run here.
  return parse_acknowledgement_lines(lines, "[check] acknowledge", kRunDay - days(30));
}

// "kind place" of each finding, the place as people read it.
template <class Findings, class Take>
std::vector<std::string> places(const Findings& findings, Take take) {
  std::vector<std::string> out;
  for (const auto& entry : findings) {
    const Finding& finding = take(entry);
    out.push_back(std::string(finding_kind_name(finding.kind)) + " " + finding.place().text());
  }
  return out;
}

std::vector<std::string> acknowledged_places(const ReportModel& model) {
  return places(model.acknowledged,
                [](const AcknowledgedFinding& entry) -> const Finding& { return entry.finding; });
}

std::vector<std::string> open_places(const ReportModel& model) {
  return places(model.findings, [](const Finding& finding) -> const Finding& { return finding; });
}

Presentation judged() {
  Presentation presentation;
  presentation.verdict = true;
  return presentation;
}

TEST(AcknowledgedFindings, CoverTheFindingsOfTheirKindAndPlace) {
  struct Case {
    const char* name;
    std::string lines;
    sys_days day;
    std::vector<std::string> acknowledged;
  };
  const std::vector<Case> cases = {
      {"a table",
       "skewed sales.orders until 2026-12-31: split planned",
       kRunDay,
       {"skewed sales.orders"}},
      {"a wildcard over tables",
       "skewed *.* until 2026-12-31: r",
       kRunDay,
       {"skewed sales.orders", "skewed shop.items"}},
      {"every partition of a table",
       "replica_partitions sales.orders until 2026-12-31: r",
       kRunDay,
       {"replica_partitions sales.orders, partition p202601",
        "replica_partitions sales.orders, partition p 2"}},
      {"one partition, quoted",
       R"(replica_partitions sales.orders/"p 2" until 2026-12-31: r)",
       kRunDay,
       {"replica_partitions sales.orders, partition p 2"}},
      {"a partition pattern",
       "replica_partitions sales.orders/p2026* until 2026-12-31: r",
       kRunDay,
       {"replica_partitions sales.orders, partition p202601"}},
      {"a backend",
       "backend_down backend:10003 until 2026-12-31: disk replaced",
       kRunDay,
       {"backend_down backend be3 (10003)"}},
      {"any backend",
       "backend_down backend:* until 2026-12-31: r",
       kRunDay,
       {"backend_down backend be3 (10003)"}},
      {"another backend", "backend_down backend:10004 until 2026-12-31: r", kRunDay, {}},
      {"another kind at the place",
       "tablets_too_small sales.orders until 2026-12-31: r",
       kRunDay,
       {}},
      {"holds through its day",
       "skewed sales.orders until 2026-12-18: r",
       kRunDay,
       {"skewed sales.orders"}},
      {"ended the day after", "skewed sales.orders until 2026-12-17: r", kRunDay, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunReport facts = cluster_facts(c.day);
    const std::vector<Acknowledgement> acknowledgements = acknowledgements_of(c.lines);
    const ReportModel model =
        build_report_model(facts, CheckThresholds{}, judged(), nullptr, acknowledgements);
    EXPECT_EQ(acknowledged_places(model), c.acknowledged);
    // Every finding is either open or acknowledged, never both.
    const ReportModel plain = build_report_model(facts, CheckThresholds{}, judged());
    EXPECT_EQ(model.findings.size() + model.acknowledged.size(), plain.findings.size());
    for (const std::string& place : c.acknowledged) {
      const std::vector<std::string> open = open_places(model);
      EXPECT_EQ(std::count(open.begin(), open.end(), place), 0) << place;
    }
    for (const AcknowledgedFinding& entry : model.acknowledged)
      EXPECT_EQ(entry.acknowledgement, &acknowledgements.front());
  }
}

TEST(AcknowledgedFindings, LeaveTheVerdictAndTheCounts) {
  const RunReport facts = cluster_facts(kRunDay);
  const ReportModel plain = build_report_model(facts, CheckThresholds{}, judged());
  ASSERT_EQ(plain.verdict.state, CheckState::critical);
  EXPECT_EQ(plain.tally.skewed_tables, 2u);

  // The critical skew and the down backend acknowledged: the items table's
  // warning and the partitions are left.
  const std::vector<Acknowledgement> acknowledgements = acknowledgements_of(
      "skewed sales.orders until 2026-12-31: split planned\n"
      "backend_down backend:10003 until 2026-12-31: disk replaced");
  const ReportModel model =
      build_report_model(facts, CheckThresholds{}, judged(), nullptr, acknowledgements);
  EXPECT_EQ(model.verdict.state, CheckState::warning);
  EXPECT_EQ(model.tally.skewed_tables, 1u);
  EXPECT_EQ(model.finding_counts.of(FindingKind::skewed), 1u);
  EXPECT_EQ(model.finding_counts.of(FindingKind::backend_down), 0u);
  EXPECT_EQ(model.finding_counts.of(Severity::critical), 0u);
  EXPECT_EQ(model.acknowledged_counts.of(FindingKind::skewed), 1u);
  EXPECT_EQ(model.acknowledged_counts.of(FindingKind::backend_down), 1u);
  EXPECT_TRUE(model.acknowledges);
  // No detail line for what is acknowledged.
  for (const VerdictLine& line : model.verdict.lines) {
    for (const VerdictReason& reason : line.reasons) {
      if (!reason.finding) continue;
      EXPECT_NE(reason.finding->kind, FindingKind::backend_down);
      EXPECT_FALSE(reason.finding->kind == FindingKind::skewed && line.table == "orders");
    }
  }
  for (const std::string& part : model.verdict.summary)
    EXPECT_EQ(part.find("backend_down"), std::string::npos) << part;

  // Everything acknowledged: OK.
  const std::vector<Acknowledgement> all = acknowledgements_of(
      "skewed *.* until 2026-12-31: r\nreplica_partitions *.* until 2026-12-31: r\n"
      "backend_down backend:* until 2026-12-31: r");
  const ReportModel quiet = build_report_model(facts, CheckThresholds{}, judged(), nullptr, all);
  EXPECT_EQ(quiet.verdict.state, CheckState::ok);
  EXPECT_TRUE(quiet.findings.empty());
  EXPECT_EQ(quiet.tally.skewed_tables, 0u);
}

TEST(AcknowledgedFindings, EndedAndUnmatchedAcknowledgementsAreNamed) {
  const std::vector<Acknowledgement> acknowledgements = acknowledgements_of(
      "skewed sales.orders until 2026-12-17: ended yesterday\n"
      "skewed shop.items until 2026-12-18: holds today\n"
      "skewed nowhere.* until 2026-12-31: covers nothing\n"
      "skewed gone.* until 2026-12-01: ended and covers nothing");
  const RunReport facts = cluster_facts(kRunDay);
  const ReportModel model =
      build_report_model(facts, CheckThresholds{}, judged(), nullptr, acknowledgements);
  ASSERT_EQ(model.expired_acknowledgements.size(), 2u);
  EXPECT_EQ(model.expired_acknowledgements[0], &acknowledgements[0]);
  EXPECT_EQ(model.expired_acknowledgements[1], &acknowledgements[3]);
  ASSERT_EQ(model.unmatched_acknowledgements.size(), 1u);
  EXPECT_EQ(model.unmatched_acknowledgements[0], &acknowledgements[2]);
  // The ended one's finding counts again.
  EXPECT_EQ(open_places(model).front(), "skewed sales.orders");
  EXPECT_EQ(model.verdict.state, CheckState::critical);

  EXPECT_EQ(acknowledgement_expired_text(acknowledgements[0]),
            "the acknowledgement of skewed at sales.orders until 2026-12-17 has ended: its "
            "findings count again");
  EXPECT_EQ(acknowledgement_unmatched_text(acknowledgements[2]),
            "the acknowledgement of skewed at nowhere.* until 2026-12-31 matches no finding");

  // A run that judged no findings cannot tell what an acknowledgement covers.
  Presentation unjudged;
  unjudged.judge_findings = false;
  const ReportModel blind =
      build_report_model(facts, CheckThresholds{}, unjudged, nullptr, acknowledgements);
  EXPECT_TRUE(blind.unmatched_acknowledgements.empty());
  EXPECT_EQ(blind.expired_acknowledgements.size(), 2u);
}

// A finding two acknowledgements cover is set apart by the first; the
// second covers it too, and is not said to match nothing.
TEST(AcknowledgedFindings, TheFirstOfTwoCoveringAcknowledgementsIsShown) {
  const std::vector<Acknowledgement> acknowledgements = acknowledgements_of(
      "skewed sales.orders until 2026-12-20: first\n"
      "skewed sales.* until 2026-12-31: second");
  const RunReport facts = cluster_facts(kRunDay);
  const ReportModel model =
      build_report_model(facts, CheckThresholds{}, judged(), nullptr, acknowledgements);
  ASSERT_EQ(model.acknowledged.size(), 1u);
  EXPECT_EQ(model.acknowledged[0].acknowledgement->reason, "first");
  EXPECT_TRUE(model.unmatched_acknowledgements.empty());

  // Once the first has ended, the second holds alone.
  const RunReport later = cluster_facts(kRunDay + days(3));
  const ReportModel after =
      build_report_model(later, CheckThresholds{}, judged(), nullptr, acknowledgements);
  ASSERT_EQ(after.acknowledged.size(), 1u);
  EXPECT_EQ(after.acknowledged[0].acknowledgement->reason, "second");
  ASSERT_EQ(after.expired_acknowledgements.size(), 1u);
  EXPECT_EQ(after.expired_acknowledgements[0]->reason, "first");
}

TEST(AcknowledgedFindings, WithoutAcknowledgementsTheModelIsAsBefore) {
  const RunReport facts = cluster_facts(kRunDay);
  const ReportModel model = build_report_model(facts, CheckThresholds{}, judged());
  EXPECT_TRUE(model.acknowledged.empty());
  EXPECT_FALSE(model.acknowledges);
  EXPECT_TRUE(model.expired_acknowledgements.empty());
  EXPECT_TRUE(model.unmatched_acknowledgements.empty());
}

// The history records every finding, acknowledged or not, so that a
// finding's first sighting stays true once its acknowledgement ends; only
// the open findings are marked new.
TEST(AcknowledgedFindings, TheHistoryKeepsTheirFirstSightings) {
  const RunReport facts = cluster_facts(kRunDay);
  const sys_seconds now = floor<seconds>(facts.generated_at);
  const sys_seconds long_ago = now - days(40);
  HeldRuns runs;
  // The orders table's skew was first seen long ago; everything else now.
  runs.seen = [&](const history::RunSource& run) {
    std::vector<history::Seconds> seen;
    for (size_t i = 0; i < run.finding_count(); ++i) {
      const history::FindingView finding = run.finding(i);
      const bool old = finding.kind == "skewed" && finding.table == "orders";
      seen.push_back(old ? long_ago : now);
    }
    return seen;
  };
  const HistoryInput input = runs.input();
  const std::vector<Acknowledgement> acknowledgements =
      acknowledgements_of("skewed sales.orders until 2026-12-31: split planned");
  const ReportModel model =
      build_report_model(facts, CheckThresholds{}, judged(), &input, acknowledgements);
  ASSERT_EQ(model.acknowledged.size(), 1u);
  ASSERT_TRUE(model.history);
  const size_t all = model.findings.size() + model.acknowledged.size();
  ASSERT_EQ(model.history->first_seen.size(), all);
  EXPECT_EQ(model.history->finding_is_new.size(), model.findings.size());
  // The acknowledged finding's sighting comes after the open ones'.
  EXPECT_EQ(model.history->first_seen.back(), long_ago);
  for (size_t i = 0; i < model.findings.size(); ++i)
    EXPECT_EQ(model.history->first_seen[i], now) << i;

  const history::RunRecord recorded = run_record(model);
  ASSERT_EQ(recorded.findings.size(), all);
  EXPECT_EQ(recorded.findings.back().kind, "skewed");
  EXPECT_EQ(recorded.findings.back().table, "orders");
  EXPECT_EQ(recorded.findings.back().first_seen, long_ago);
}

}  // namespace
