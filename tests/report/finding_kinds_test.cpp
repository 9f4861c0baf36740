// The table of finding kinds: each kind's name and place come from its row,
// and the model counts its findings by kind and severity once.

#include "report/finding_kinds.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "report/findings.h"
#include "report/model.h"
#include "support/records.h"

namespace {

using records::kGiB;
using records::partition;
using records::Table;

TEST(FindingKinds, EveryKindHasOneRowAndADistinctName) {
  std::set<std::string_view> names;
  for (const FindingKindRow& row : finding_kind_rows()) {
    EXPECT_EQ(&finding_kind(row.kind), &row);
    EXPECT_EQ(finding_kind_name(row.kind), row.name);
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
  }
  EXPECT_EQ(names.size(), kFindingKindCount);
}

TEST(FindingKinds, ThePlaceOfAFindingFollowsWhatItsKindPointsAt) {
  const TableHealthRecord orders =
      Table("shop", "orders")
          .partitions({partition("p1", 3, 1, kGiB), partition("p2", 1, 1, kGiB)});
  const BackendFacts down = records::backend("10002", "be2", false, kGiB);
  const BackendFacts unnamed = records::backend("10003", std::nullopt, true, kGiB);
  struct Case {
    FindingKind kind;
    const TableHealthRecord* record;
    const BackendFacts* backend;
    FindingTarget target;
    std::string text;
  };
  const std::vector<Case> cases = {
      {FindingKind::skewed, &orders, nullptr, FindingTarget::table, "shop.orders"},
      {FindingKind::under_replicated, &orders, nullptr, FindingTarget::partition,
       "shop.orders, partition p2"},
      {FindingKind::backend_down, nullptr, &down, FindingTarget::backend, "backend be2 (10002)"},
      {FindingKind::backend_down, nullptr, &unnamed, FindingTarget::backend, "backend 10003"},
      {FindingKind::backends_unbalanced, nullptr, &down, FindingTarget::backends, "the backends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Finding finding;
    finding.kind = c.kind;
    finding.record = c.record;
    finding.backend_row = c.backend;
    finding.partition_index = 1;
    const FindingPlace place = finding.place();
    EXPECT_EQ(place.target, c.target);
    EXPECT_EQ(place.text(), c.text);
    EXPECT_EQ(place.database, c.record ? "shop" : "");
    EXPECT_EQ(place.partition.has_value(), c.target == FindingTarget::partition);
  }
}

TEST(FindingKinds, TheModelCountsEachKindAndSeverityOnce) {
  RunReport facts;
  // Two partitions under the minimum, one of them holding the judged size;
  // a critical spread; a backend down.
  facts.tables = {
      Table("shop", "orders")
          .partitions({partition("p1", 1, 1, kGiB), partition("p2", 1, 1, 1024)})
          .tablets(4)
          .cv(2.0),
  };
  facts.backends = std::vector<BackendFacts>{records::backend("1", "be1", false, kGiB)};
  CheckThresholds thresholds;
  thresholds.min_replicas = 3;
  const ReportModel model = build_report_model(facts, thresholds);
  const FindingCounts& counts = model.finding_counts;
  EXPECT_EQ(counts.of(FindingKind::under_replicated, Severity::critical), 1u);
  EXPECT_EQ(counts.of(FindingKind::under_replicated, Severity::warning), 1u);
  EXPECT_EQ(counts.of(FindingKind::under_replicated), 2u);
  EXPECT_EQ(counts.of(FindingKind::skewed, Severity::critical), 1u);
  EXPECT_EQ(counts.of(FindingKind::backend_down), 1u);
  EXPECT_EQ(counts.of(FindingKind::tablets_too_small), 0u);
  EXPECT_EQ(counts.of(Severity::critical), 3u);
  EXPECT_EQ(counts.of(Severity::warning), 1u);
  EXPECT_EQ(counts.total(), model.findings.size());
}

// The settings each row gives are what the history records of the kinds a
// run judged (judged_kinds), kind for kind, whatever was asked.
TEST(FindingKinds, EachRowsSettingsAreThoseTheHistoryRecords) {
  struct Case {
    std::string name;
    bool backends;
    std::optional<double> horizon;
    CheckThresholds thresholds;
  };
  CheckThresholds asked;
  asked.min_replicas = 2;
  asked.skew_warn = 1.5;
  asked.tablet_max_bytes = 5 * kGiB;
  asked.backend_imbalance = 1.25;
  const std::vector<Case> cases = {
      {"defaults", false, std::nullopt, CheckThresholds{}},
      {"every kind judged", true, 30.5, asked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport facts;
    facts.replica = 3;
    if (c.backends) facts.backends = std::vector<BackendFacts>{};
    const ReportModel model = build_report_model(facts, c.thresholds);
    std::map<std::string, std::string> recorded;
    for (const history::JudgedKind& kind : judged_kinds(model, c.horizon))
      recorded[kind.kind] = kind.settings;
    std::map<std::string, std::string> from_rows;
    const JudgementSettings settings{c.thresholds, facts.replica, c.backends, c.horizon};
    for (const FindingKindRow& row : finding_kind_rows()) {
      if (const std::optional<std::string> text = row.judged_with(settings))
        from_rows[std::string(row.name)] = *text;
    }
    EXPECT_EQ(from_rows, recorded);
  }
}

}  // namespace
