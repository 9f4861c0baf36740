// The table of formats: one row per format, found by its format, and what a
// row carries over from the file it replaces into its next document.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "render/formats.h"

namespace {

TEST(FormatTable, EachFormatHasOneRowWithAName) {
  std::set<std::string_view> names;
  for (const FormatRow& row : report_formats()) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.name.empty());
    EXPECT_TRUE(names.insert(row.name).second) << "two rows named " << row.name;
    EXPECT_EQ(&format_row(row.format), &row);
    EXPECT_NE(row.render, nullptr);
    // --history-show prints both the runs and a table's figures, or neither.
    EXPECT_EQ(row.render_recorded_runs == nullptr, row.render_recorded_table == nullptr);
    EXPECT_EQ(row.render_recorded_runs == nullptr, row.history_noun.empty());
  }
  EXPECT_EQ(format_row(kDefaultFormat).format, kDefaultFormat);
}

// A row whose failed run writes a document carries its last success over
// into the next one: what the document says is read back by the same row.
TEST(FormatTable, AFailedRunsDocumentCarriesTheLastSuccessOver) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1781500100));
  int rows_with_a_document = 0;
  for (const FormatRow& row : report_formats()) {
    if (!row.render_failed_run) continue;
    SCOPED_TRACE(row.name);
    ++rows_with_a_document;
    ASSERT_NE(row.read_previous, nullptr);
    std::ostringstream document;
    row.render_failed_run(FailedRun{at, CarriedOver{1781500000.5}, {{"cluster", "east"}}},
                          document);
    std::istringstream previous(document.str());
    EXPECT_EQ(row.read_previous(previous).last_success, 1781500000.5);

    // Through the file the next run replaces; an unreadable one carries nothing.
    const std::string path = ::testing::TempDir() + "/previous_report";
    std::ofstream(path) << document.str();
    EXPECT_EQ(carried_over(row, path).last_success, 1781500000.5);
    EXPECT_EQ(carried_over(row, path + ".absent").last_success, std::nullopt);
  }
  EXPECT_GT(rows_with_a_document, 0);
}

TEST(FormatTable, ARowThatReadsNothingCarriesNothingOver) {
  const std::string path = ::testing::TempDir() + "/previous_report_any";
  std::ofstream(path) << "healthy_report_last_success_timestamp_seconds 12\n";
  for (const FormatRow& row : report_formats()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(carried_over(row, path).last_success.has_value(), row.read_previous != nullptr);
  }
}

}  // namespace
