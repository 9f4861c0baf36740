// The model's findings: worst first whatever the kind, each with its figure
// and its advice, and the verdict's summary and performance data counting
// them by kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report/model.h"
#include "report/vocabulary.h"
#include "support/records.h"

namespace {

constexpr double kMegabyte = 1048576.0;
constexpr double kGigabyte = 1073741824.0;

TableHealthRecord table(std::string db, std::string tb, std::vector<PartitionFacts> partitions,
                        std::optional<double> cv = std::nullopt) {
  return records::Table(std::move(db), std::move(tb))
      .partitions(std::move(partitions))
      .tablets(8)
      .cv(cv);
}

// One finding of each kind but replica_partitions, whose figures are known.
RunReport troubled_cluster() {
  RunReport facts;
  facts.tables = {
      // 2 of 3 replicas on 2 GB: critical; tablets of 1 GB fit.
      table("shop", "orders", {{"p1", 2, 2, 2 * kGigabyte}}),
      // 20 GB in 1 bucket: tablets too large, 20 buckets advised; spread 0.6
      // warns (0.2 past 0.5), 1.5 would be critical.
      table("shop", "events", {{"p1", 3, 1, 20 * kGigabyte}}, 0.6),
      // A hundred tablets of 1 MB: too small, one bucket advised.
      table("shop", "tiny", {{"p1", 3, 100, 100 * kMegabyte}}),
      table("shop", "skewed", {{"p1", 3, 2, 2 * kGigabyte}}, 1.5),
  };
  facts.tables.back().figures.replicas_not_normal = 2;
  facts.tables.back().figures.states_not_normal = {"CLONE"};
  facts.backends = std::vector<BackendFacts>{
      {"10001", "be1", true, 10, 30 * kGigabyte},
      {"10002", "be2", false, 10, 10 * kGigabyte},
  };
  return facts;
}

CheckThresholds with_min_replicas() {
  CheckThresholds thresholds;
  thresholds.min_replicas = 3;
  return thresholds;
}

const Finding& only(const ReportModel& model, FindingKind kind) {
  const auto found = std::find_if(model.findings.begin(), model.findings.end(),
                                  [&](const Finding& finding) { return finding.kind == kind; });
  EXPECT_EQ(std::count_if(model.findings.begin(), model.findings.end(),
                          [&](const Finding& finding) { return finding.kind == kind; }),
            1)
      << finding_kind_name(kind);
  return *found;
}

TEST(ModelFindings, WorstFirstAcrossKinds) {
  const RunReport facts = troubled_cluster();
  const ReportModel model = build_report_model(facts, with_min_replicas());
  std::vector<std::string> order;
  for (const Finding& finding : model.findings)
    order.push_back(std::string(finding_kind_name(finding.kind)) + " " + finding.table());
  // Critical, then warning, then advice, each by how far past the threshold
  // as a share of it: the spread 1.5 is 0.5 past 1, 2 replicas 1/3 below 3,
  // backend_down has no threshold; the spread 0.6 is 0.2 past 0.5 (0.4 of
  // it), backends at 1.5 times the mean 0.15 past 1.3, replica states have
  // no threshold; tablets of 20 GB are 1.0 past 10 GB, 1 MB tablets 0.99
  // below 100 MB. Bytes past a size never outweigh a ratio because of their
  // unit.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "skewed skewed", "under_replicated orders", "backend_down ", "skewed events",
                       "backends_unbalanced ", "replicas_not_normal skewed",
                       "tablets_too_large events", "tablets_too_small tiny"}));
}

TEST(ModelFindings, FigureAndAdviceForEachKind) {
  const RunReport facts = troubled_cluster();
  const ReportModel model = build_report_model(facts, with_min_replicas());
  struct Case {
    FindingKind kind;
    std::string figure;
    std::string advice;
  };
  const std::vector<Case> cases = {
      {FindingKind::under_replicated, "2 replicas (min 3), 2.00 GB",
       "raise the replication number to 3"},
      {FindingKind::tablets_too_large, "20.00 GB tablets (max 10.00 GB) in 1 partition",
       "use 20 buckets for new partitions (tablets of about 1.00 GB)"},
      {FindingKind::tablets_too_small, "1.00 MB tablets (min 100.00 MB) in 1 partition",
       "use 1 bucket for new partitions (tablets of about 100.00 MB)"},
      {FindingKind::replicas_not_normal, "2 replicas not NORMAL: CLONE",
       "look again later: replicas that stay out of NORMAL need repair"},
      {FindingKind::backend_down, "be2 (10002) not alive",
       "bring the backend back, or decommission it so that its replicas are rebuilt"},
      {FindingKind::backends_unbalanced, "be1 (10001) holds 30.00 GB, max/mean 1.5 (limit 1.3)",
       "check that the balancer runs; tables with few buckets crowd onto few backends"},
  };
  for (const Case& c : cases) {
    const Finding& finding = only(model, c.kind);
    EXPECT_EQ(finding.figure(), c.figure) << finding_kind_name(c.kind);
    EXPECT_EQ(finding.advice(), c.advice) << finding_kind_name(c.kind);
  }
}

TEST(ModelFindings, VerdictCountsTheNewKindsAfterTheOlderParts) {
  const RunReport facts = troubled_cluster();
  const ReportModel model = build_report_model(facts, with_min_replicas());
  EXPECT_EQ(model.verdict.summary,
            (std::vector<std::string>{"4 tables", "2 skewed tables", "1 under_replicated",
                                      "1 tablets_too_small", "1 tablets_too_large",
                                      "1 replicas_not_normal", "1 backend_down",
                                      "1 backends_unbalanced"}));
  std::vector<std::string> names;
  for (const PerformanceFigure& figure : model.verdict.performance) names.push_back(figure.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "tables", "skewed_tables", "replica_partitions", "unreadable_tables",
                       "failed_statements", "max_tablet_cv", "under_replicated",
                       "tablets_too_small", "tablets_too_large", "replicas_not_normal",
                       "backend_down", "backends_unbalanced", "tablets_outgrowing"}));
  EXPECT_EQ(model.verdict.performance[6].value, 1.0);

  // A clean cluster: the kinds are counted as 0 and not named in the summary.
  RunReport clean;
  clean.tables = {table("shop", "orders", {{"p1", 3, 2, 2 * kGigabyte}}, 0.1)};
  const ReportModel quiet = build_report_model(clean, with_min_replicas());
  EXPECT_EQ(quiet.verdict.summary, (std::vector<std::string>{"1 table"}));
  ASSERT_EQ(quiet.verdict.performance.size(), 13u);
  for (size_t i = 6; i < 13; ++i) EXPECT_EQ(quiet.verdict.performance[i].value, 0.0);
}

}  // namespace

namespace {

// A verdict line is placed by its worst reasons: a milder reason far past
// its own threshold does not lift a line above one whose critical figure is
// further past. Advice is no reason at all.
TEST(ModelFindings, VerdictLinesOrderedByTheirWorstReasons) {
  RunReport facts;
  facts.tables = {
      // Critical spread 0.1 past 1; an empty partition of 1 replica, 2/3
      // below 3 (a warning); tablets of about 10 MB, 0.9 below 100 MB (advice).
      table("shop", "crowded", {{"p1", 3, 200, 2 * kGigabyte}, {"p2", 1, 1, 0}}, 1.1),
      // Critical spread 0.5 past 1.
      table("shop", "lopsided", {{"p1", 3, 2, 2 * kGigabyte}}, 1.5),
  };
  const ReportModel model = build_report_model(facts, with_min_replicas());
  ASSERT_EQ(model.verdict.lines.size(), 2u);
  EXPECT_EQ(model.verdict.lines[0].table, "lopsided");
  EXPECT_EQ(model.verdict.lines[1].table, "crowded");
  ASSERT_EQ(model.verdict.lines[1].reasons.size(), 2u);
  EXPECT_EQ(model.verdict.lines[1].reasons[1].finding->kind, FindingKind::under_replicated);
  EXPECT_EQ(model.finding_counts.of(FindingKind::tablets_too_small, Severity::advice), 1u);
}

}  // namespace

namespace {

// The bucket advice names new partitions only where there can be some: a
// table without partitions of its own has one partition bearing its name.
TEST(ModelFindings, BucketAdviceWordedForTablesWithoutPartitions) {
  struct Case {
    std::string name;
    TableHealthRecord table;
    FindingKind kind;
    std::string advice;
  };
  const std::vector<Case> cases = {
      {"unpartitioned, tablets too small",
       table("shop", "tiny", {{"tiny", 3, 100, 100 * kMegabyte}}), FindingKind::tablets_too_small,
       "use 1 bucket (tablets of about 100.00 MB)"},
      {"unpartitioned, tablets too large", table("shop", "huge", {{"huge", 3, 1, 40 * kGigabyte}}),
       FindingKind::tablets_too_large, "use 40 buckets (tablets of about 1.00 GB)"},
      {"one partition of another name", table("shop", "tiny", {{"p1", 3, 100, 100 * kMegabyte}}),
       FindingKind::tablets_too_small,
       "use 1 bucket for new partitions (tablets of about 100.00 MB)"},
      {"a partition named as the table among others",
       table("shop", "huge", {{"huge", 3, 1, 40 * kGigabyte}, {"p2", 3, 1, 40 * kGigabyte}}),
       FindingKind::tablets_too_large,
       "use 40 buckets for new partitions (tablets of about 1.00 GB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport facts;
    facts.tables = {c.table};
    const ReportModel model = build_report_model(facts, CheckThresholds{});
    const Finding& finding = only(model, c.kind);
    EXPECT_EQ(finding.advice(), c.advice);
    EXPECT_TRUE(finding.text().ends_with("; " + c.advice)) << finding.text();
  }
}

}  // namespace
