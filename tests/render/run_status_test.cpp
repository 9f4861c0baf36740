// Which failures leave a run partial and which leave it failed, and what each
// gives a reader: the JSON status, and in Prometheus healthy_report_up, the
// measured series and the last success time. A run that read the database
// listing keeps what it measured; only one that could not read it is down.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "render/formats.h"
#include "report/model.h"
#include "support/records.h"

namespace {

constexpr double kGB = 1073741824.0;
constexpr double kRunAt = 1781500000;
constexpr double kEarlierSuccess = 1781400000;

RunReport measured_run() {
  RunReport facts;
  facts.frontend_host = "127.0.0.1";
  facts.frontend_port = 9030;
  facts.generated_at = std::chrono::system_clock::time_point(std::chrono::seconds(1781500000));
  facts.replica = 1;
  facts.tables = {
      records::Table("sales", "orders").data_bytes(3 * kGB).replica_count(6).tablets(2).cv(0.1),
      records::Table("sales", "items").data_bytes(kGB).replica_count(6).tablets(2).cv(0.2)};
  return facts;
}

Problem failed_statement(const std::string& database, const std::string& table, bool catalog,
                         bool connection_lost = false) {
  Problem problem{Problem::Kind::statement_failed, database, table, "Errno 1105: unavailable"};
  problem.catalog_statement = catalog;
  problem.connection_lost = connection_lost;
  return problem;
}

std::string rendered(ReportFormat format, const ReportModel& model) {
  std::ostringstream out;
  // The file being replaced held an earlier success: only a failed run
  // carries it over.
  format_row(format).render(model, CarriedOver{kEarlierSuccess}, out);
  return out.str();
}

// The value of a sample without labels, or of the sum of a family's samples;
// -1 when there is none.
double sample_sum(const std::string& text, const std::string& name) {
  double sum = -1;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + "{", 0) != 0 && line.rfind(name + " ", 0) != 0) continue;
    sum = (sum < 0 ? 0 : sum) + std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

struct Case {
  const char* name;
  std::vector<Problem> problems;
  // The first pass read the database listing.
  bool database_listing_read;
  RunStatus status;
  const char* json_status;
  double up;
};

TEST(RunStatus, WhatEachFailureLeavesOfTheRun) {
  const std::vector<Case> cases = {
      {"nothing went wrong", {}, true, RunStatus::complete, "complete", 1},
      {"a configured database is missing",
       {{Problem::Kind::database_not_found, "ghost", "", "The database ghost not found"}},
       true,
       RunStatus::partial,
       "partial",
       1},
      {"a table could not be measured",
       {failed_statement("sales", "broken", false),
        {Problem::Kind::table_unreadable, "sales", "broken", "Failed to get info"}},
       true,
       RunStatus::partial,
       "partial",
       1},
      {"one database's table listing failed",
       {failed_statement("ops", "", true)},
       true,
       RunStatus::partial,
       "partial",
       1},
      {"the connection was lost after the database listing",
       {failed_statement("sales", "later", false, true), failed_statement("ops", "", true, true)},
       true,
       RunStatus::partial,
       "partial",
       1},
      {"the second pass could not read the database listing",
       {failed_statement("", "", true)},
       true,
       RunStatus::partial,
       "partial",
       1},
      {"the history could not be used",
       {{Problem::Kind::history_unusable, "", "", "History file h.db is locked"}},
       true,
       RunStatus::partial,
       "partial",
       1},
      {"the database listing could not be read",
       {failed_statement("", "", true)},
       false,
       RunStatus::failed,
       "failed",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport facts = measured_run();
    facts.problems = c.problems;
    facts.database_listing_read = c.database_listing_read;
    // A run that could not read the database listing measured nothing.
    if (!c.database_listing_read) facts.tables.clear();
    const ReportModel model = build_report_model(facts, CheckThresholds{});
    EXPECT_EQ(model.status, c.status);

    const nlohmann::json doc = nlohmann::json::parse(rendered(ReportFormat::json, model));
    EXPECT_EQ(doc.at("status"), c.json_status);
    EXPECT_EQ(doc.at("schema_version"), 2);
    EXPECT_EQ(doc.at("tables").size(), facts.tables.size());
    EXPECT_EQ(doc.at("problems").size(), c.problems.size());

    const std::string metrics = rendered(ReportFormat::prometheus, model);
    EXPECT_EQ(sample_sum(metrics, "healthy_report_up"), c.up) << metrics;
    if (c.up == 1) {
      // Every measured series, the problems counted, and this run the last
      // success.
      EXPECT_EQ(sample_sum(metrics, "healthy_report_table_data_bytes"), 4 * kGB) << metrics;
      EXPECT_EQ(sample_sum(metrics, "healthy_report_tables"), 2) << metrics;
      const auto counted = std::count_if(
          c.problems.begin(), c.problems.end(),
          [](const Problem& problem) { return problem.kind != Problem::Kind::history_unusable; });
      EXPECT_EQ(sample_sum(metrics, "healthy_report_problems"), static_cast<double>(counted))
          << metrics;
      EXPECT_EQ(sample_sum(metrics, "healthy_report_last_success_timestamp_seconds"), kRunAt);
    } else {
      // The short document of a run that is down: the earlier success kept.
      EXPECT_EQ(sample_sum(metrics, "healthy_report_tables"), -1) << metrics;
      EXPECT_EQ(sample_sum(metrics, "healthy_report_last_success_timestamp_seconds"),
                kEarlierSuccess);
      EXPECT_EQ(sample_sum(metrics, "healthy_report_last_run_timestamp_seconds"), kRunAt);
    }
  }
}

// A partial run's problems are counted by kind beside every series it
// measured; the counts are not left out because the listing failed.
TEST(RunStatus, AFailedTableListingIsCountedAmongTheProblems) {
  RunReport facts = measured_run();
  facts.problems = {failed_statement("ops", "", true)};
  const std::string metrics =
      rendered(ReportFormat::prometheus, build_report_model(facts, CheckThresholds{}));
  EXPECT_NE(metrics.find("healthy_report_problems{kind=\"statement_failed\"} 1\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("healthy_report_table_data_bytes{database=\"sales\",table=\"orders\"} "),
            std::string::npos)
      << metrics;
}

}  // namespace
