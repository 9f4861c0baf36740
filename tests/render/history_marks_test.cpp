// With --history the findings at the terminal mark the new ones and say
// when each was first seen; without it the table is as it always was.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "render/text_tables.h"
#include "report/model.h"
#include "support/recorded_history.h"
#include "support/records.h"

namespace {

constexpr double kGB = 1073741824.0;

// Only the spread differs between the two tables, so it alone decides severity: under the default
// limits 2.0 comes out critical and 0.7 a warning.
TableHealthRecord skewed(const std::string& name, double cv) {
  return records::Table("sales", name).data_bytes(2 * kGB).replica_count(6).tablets(2).cv(cv);
}

// Cuts the text at the findings heading, so words in tables printed before it cannot affect a
// search. Without the heading, substr throws and the test fails.
std::string findings_table(const RunReport& facts, const HistoryInput* history) {
  Presentation presentation;
  presentation.findings = true;
  const ReportModel model = build_report_model(facts, CheckThresholds{}, presentation, history);
  std::ostringstream out;
  render_report_tables(model, out);
  const std::string text = out.str();
  return text.substr(text.find("The Findings"));
}

TEST(HistoryMarks, FindingsAtTheTerminalMarkOnlyWhatIsNew) {
  RunReport facts;
  facts.generated_at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  facts.tables = {skewed("known", 2.0), skewed("fresh", 0.7)};
  HeldRuns runs;
  // known was first seen two days before the run; fresh is seen now.
  runs.seen = [](const history::RunSource& run) {
    // One time is returned for each finding, in the order the run lists them, since a time carries
    // no name to match it by.
    std::vector<history::Seconds> times;
    // 1'800'000'000 is 2027-01-15 08:00:00 UTC, so two days earlier gives the 2027-01-13 08:00:00
    // expected for known.
    const history::Seconds started = run.header().started_at;
    for (size_t i = 0; i < run.finding_count(); ++i)
      times.push_back(run.finding(i).table == "known" ? started - std::chrono::days(2) : started);
    return times;
  };
  const HistoryInput input = runs.input();

  const std::string marked = findings_table(facts, &input);
  EXPECT_NE(marked.find("| new |     first seen      | severity |"), std::string::npos) << marked;
  EXPECT_NE(marked.find("|     | 2027-01-13 08:00:00 | critical |  sales   | known "),
            std::string::npos)
      << marked;
  EXPECT_NE(marked.find("| new | 2027-01-15 08:00:00 | warning  |  sales   | fresh "),
            std::string::npos)
      << marked;

  // The search for "new" covers all text after the heading, so no table name here may contain that
  // word.
  const std::string plain = findings_table(facts, nullptr);
  EXPECT_EQ(plain.find("new"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("first seen"), std::string::npos) << plain;
  EXPECT_NE(plain.find("| severity |"), std::string::npos) << plain;
}

}  // namespace
