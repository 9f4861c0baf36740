// The model's view of the second pass: its own records, the findings judged
// on them, and whether findings were judged at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/model.h"
#include "support/records.h"

namespace {

ReplicaTableRecord replica_table(std::string db, std::string tb, std::vector<std::string> names) {
  ReplicaTableRecord record;
  record.db_name = std::move(db);
  record.tb_name = std::move(tb);
  for (std::string& name : names) record.replica_partitions.push_back({std::move(name), 1.0});
  return record;
}

// "db.table partition" for each finding of the partitions with the
// replication number, in the model's order.
std::vector<std::string> replica_findings(const ReportModel& model) {
  std::vector<std::string> places;
  for (const Finding& finding : model.findings) {
    if (finding.kind != FindingKind::replica_partitions) continue;
    places.push_back(finding.database() + "." + finding.table() + " " +
                     std::string(*finding.partition()));
  }
  return places;
}

// A finding points at a first-pass record naming the same partitions where
// there is one, else at a record the model makes; either way it names the
// second pass's table and partition.
TEST(SecondPassModel, FindingsNameTheSecondPassPartitions) {
  RunReport facts;
  facts.replica = 1;
  // "same" lists the same partitions in the first pass; "other" lists
  // others there; "only" was not measured by the first pass at all.
  facts.tables = {records::Table("d", "same").replica_partitions({"p1", "p2"}),
                  records::Table("d", "other").replica_partitions({"p9"})};
  facts.replica_tables = {replica_table("d", "same", {"p1", "p2"}),
                          replica_table("d", "other", {"p3"}), replica_table("d", "only", {"p4"}),
                          replica_table("d", "none", {})};
  const ReportModel model = build_report_model(facts, CheckThresholds{});
  const std::vector<std::string> expected = {"d.same p1", "d.same p2", "d.other p3", "d.only p4"};
  EXPECT_EQ(replica_findings(model), expected);
  EXPECT_EQ(model.tally.replica_partitions, 4u);
  // Made for "other" and "only" alone.
  ASSERT_TRUE(model.replica_finding_tables);
  EXPECT_EQ(model.replica_finding_tables->size(), 2u);
  // The model views the second pass's records in the partition table's order.
  ASSERT_EQ(model.partition_rows.size(), 4u);
  EXPECT_EQ(model.partition_rows.front()->tb_name, "same");
  EXPECT_EQ(model.partition_rows.back()->tb_name, "none");

  // A copy of the model names the same places.
  const ReportModel copy = model;
  EXPECT_EQ(replica_findings(copy), expected);
}

TEST(SecondPassModel, SaysWhetherFindingsWereJudged) {
  RunReport facts;
  facts.replica = 1;
  facts.replica_tables = {replica_table("d", "t", {"p1"})};
  for (const bool judged : {true, false}) {
    Presentation presentation;
    presentation.judge_findings = judged;
    const ReportModel model = build_report_model(facts, CheckThresholds{}, presentation);
    EXPECT_EQ(model.findings_judged, judged);
    EXPECT_EQ(model.findings.empty(), !judged);
    // The partition is counted either way.
    EXPECT_EQ(model.tally.replica_partitions, 1u);
  }
  // Judged and none found is not the same as not judged.
  RunReport quiet;
  const ReportModel none_found = build_report_model(quiet, CheckThresholds{});
  EXPECT_TRUE(none_found.findings_judged);
  EXPECT_TRUE(none_found.findings.empty());
}

}  // namespace
