// What a run needs, decided once from the format and the options, and the
// record detail and model presentation that follow from it.

#include "healthy_report/report_needs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct NeedsCase {
  std::vector<std::string> args;
  // backends, findings, partitions, table details, size profiles, table
  // series, changes, table changes, verdict
  std::vector<bool> needs;
  KeptDetail kept;
};

// What the first pass keeps of each table. The framed overview's figures
// alone; with findings, the names of the partitions with the replication
// number too, for the second pass's findings to point at.
const KeptDetail kOverview{.replica_partitions = false,
                           .partitions = false,
                           .backend_bytes = false,
                           .size_profile = false};
// What the findings read: every partition.
const KeptDetail kJudged{
    .replica_partitions = true, .partitions = true, .backend_bytes = false, .size_profile = false};
// The detailed formats: the bytes per backend too.
const KeptDetail kDetailed{
    .replica_partitions = true, .partitions = true, .backend_bytes = true, .size_profile = false};
// The page's charts: the size profiles too.
const KeptDetail kCharted{
    .replica_partitions = true, .partitions = true, .backend_bytes = true, .size_profile = true};

std::vector<bool> flags(const ReportNeeds& needs) {
  return {needs.backends,      needs.findings,      needs.partitions,
          needs.table_details, needs.size_profiles, needs.table_series,
          needs.changes,       needs.table_changes, needs.verdict};
}

TEST(ReportNeeds, FromTheFormatAndTheOptions) {
  const std::vector<NeedsCase> cases = {
      // The framed tables alone: the overview's figures, nothing judged.
      {{}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, kOverview},
      {{"--sort", "cv", "--top", "3"}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, kOverview},
      // Findings shown at the terminal, or in the verdict, read the backends
      // listing; the framed tables show no bytes per backend.
      {{"--findings"}, {1, 1, 1, 0, 0, 0, 0, 0, 0}, kJudged},
      {{"--check"}, {1, 1, 1, 0, 0, 0, 0, 0, 1}, kJudged},
      // The history keeps the findings, without asking for the backends.
      {{"--history", "h.db"}, {0, 1, 1, 0, 0, 0, 0, 0, 0}, kJudged},
      // The other formats show findings and backends; the page charts too,
      // and JSON and the page show what changed and the verdict.
      {{"--format", "json"}, {1, 1, 1, 1, 0, 0, 1, 1, 1}, kDetailed},
      {{"--format", "prometheus", "--check", "--output", "r.prom"},
       {1, 1, 1, 1, 0, 0, 0, 0, 1},
       kDetailed},
      {{"--format", "prometheus"}, {1, 1, 1, 1, 0, 0, 0, 0, 0}, kDetailed},
      {{"--format", "html"}, {1, 1, 1, 1, 1, 1, 1, 0, 1}, kCharted},
  };

  for (const NeedsCase& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    const ParsedCommandLine parsed = parse_command_line(c.args);
    ASSERT_EQ(parsed.outcome, ParsedCommandLine::Outcome::run) << parsed.message;
    const ReportNeeds needs = report_needs(parsed.options);
    EXPECT_EQ(flags(needs), c.needs);
    EXPECT_TRUE(first_pass_detail(needs) == c.kept);
    EXPECT_EQ(wants_backends(parsed.options), needs.backends);

    const Presentation presentation = model_presentation(parsed.options, needs);
    EXPECT_EQ(presentation.judge_findings, needs.findings);
    EXPECT_EQ(presentation.table_series, needs.table_series);
    EXPECT_EQ(presentation.verdict, needs.verdict);
    EXPECT_EQ(presentation.changes, needs.changes);
    EXPECT_EQ(presentation.table_changes, needs.table_changes);
    EXPECT_EQ(presentation.findings, parsed.options.presentation.findings);
  }
}

}  // namespace
