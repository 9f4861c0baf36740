// A history that fails once the model is built (its run could not be
// recorded) is taken into the built model: every format then shows exactly
// what a model built with the problem among the facts shows.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "render/check_text.h"
#include "render/formats.h"
#include "report/model.h"
#include "support/recorded_history.h"
#include "support/records.h"

namespace {

constexpr double kGB = 1073741824.0;

const history::Seconds kNow{std::chrono::seconds(1'800'000'000)};

RunReport skewed_run() {
  RunReport facts;
  facts.frontend_host = "127.0.0.1";
  facts.frontend_port = 9030;
  facts.generated_at = kNow;
  facts.replica = 1;
  facts.tables = {
      records::Table("sales", "orders")
          .partitions({records::partition("p1", 3, 2, 9 * kGB)})
          .data_bytes(9 * kGB)
          .replica_count(6)
          .tablets(2)
          .cv(2.0),
      records::Table("sales", "calm").data_bytes(kGB).replica_count(6).tablets(2).cv(0.1)};
  return facts;
}

// Every part of the history gives something: a compared run with a finding
// of a table since dropped (resolved only while the run covers every table),
// first sightings, series and a partition that grows toward the maximum.
void every_part(HeldRuns& runs) {
  history::RunRecord earlier;
  earlier.started_at = kNow - std::chrono::days(1);
  earlier.status = "complete";
  earlier.tables = {{"sales", "orders", 8 * kGB, 6, 2, 1.0, 1.0, 1.5, 1.0, {}},
                    {"sales", "gone", kGB, 6, 2, 1.0, 1.0, 1.5, 1.0, {}}};
  earlier.findings = {{"skewed", "critical", "sales", "gone", std::nullopt, 1.5, 1.0, "gone"}};
  runs.earlier = earlier;
  runs.seen = [](const history::RunSource& run) {
    return std::vector<history::Seconds>(run.finding_count(), kNow - std::chrono::days(3));
  };
  runs.series = [](const std::string&, const std::string&) {
    return std::vector<history::SeriesPoint>{{kNow - std::chrono::days(2), 7 * kGB, 1.5},
                                             {kNow - std::chrono::days(1), 8 * kGB, 1.8}};
  };
  runs.partitions = [](const TableHealthRecord& record) {
    if (record.tb_name != "orders") return std::vector<PartitionSeries>{};
    return std::vector<PartitionSeries>{{0,
                                         {{kNow - std::chrono::days(2), 7 * kGB, std::nullopt},
                                          {kNow - std::chrono::days(1), 8 * kGB, std::nullopt}}}};
  };
}

std::string rendered(const FormatRow& format, const ReportModel& model) {
  std::ostringstream out;
  format.render(model, CarriedOver{}, out);
  return out.str();
}

TEST(LateProblem, EveryFormatShowsWhatAModelBuiltWithTheProblemShows) {
  const Problem late{Problem::Kind::history_unusable, "", "",
                     "History file runs.db cannot grow (a write failed: disk full)"};
  struct Case {
    const char* name;
    std::vector<Problem> problems;
    bool new_only;
  };
  const std::vector<Case> cases = {
      {"a complete run", {}, false},
      {"a complete run, only the new findings judged", {}, true},
      {"a run that was partial already",
       {{Problem::Kind::table_unreadable, "sales", "broken", "cannot read sales.broken"}},
       false},
      {"a run whose catalog failed",
       {{Problem::Kind::statement_failed, "sales", "", "Errno 1105", false, true}},
       false},
  };
  Presentation presentation;
  presentation.findings = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport facts = skewed_run();
    facts.problems = c.problems;
    HeldRuns runs;
    every_part(runs);
    HistoryInput input = runs.input();
    input.new_only = c.new_only;

    const ReportModel built = build_report_model(facts, CheckThresholds{}, presentation, &input);
    const ReportModel taken = with_late_problem(built, late);
    RunReport with_problem = facts;
    with_problem.problems.push_back(late);
    const ReportModel rebuilt =
        build_report_model(with_problem, CheckThresholds{}, presentation, &input);

    ASSERT_FALSE(taken.problems.empty());
    EXPECT_EQ(*taken.problems.back(), late);
    EXPECT_NE(taken.status, RunStatus::complete);
    EXPECT_EQ(taken.status, rebuilt.status);
    ASSERT_TRUE(taken.history && taken.history->changes);
    EXPECT_EQ(taken.history->header.status, rebuilt.history->header.status);
    // The finding of the dropped table is resolved only while the run
    // covered every table.
    EXPECT_EQ(built.history->changes->resolved_findings.size(), c.problems.empty() ? 1u : 0u);
    EXPECT_TRUE(taken.history->changes->resolved_findings.empty());
    for (const FormatRow& format : report_formats()) {
      SCOPED_TRACE(format.name);
      EXPECT_EQ(rendered(format, taken), rendered(format, rebuilt));
    }
    EXPECT_EQ(check_text(taken), check_text(rebuilt));
    // Taken in twice, it is still one problem.
    EXPECT_EQ(with_late_problem(taken, late).problems.size(), taken.problems.size());
  }
}

}  // namespace
