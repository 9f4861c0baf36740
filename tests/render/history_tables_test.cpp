// What --history-show prints as JSON: byte for byte the JSON library's
// dump(2) of the same values, names from the cluster in their visible form.

#include "render/history_tables.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "utils/text.h"

namespace {

using json = nlohmann::ordered_json;

// Names a cluster could give: quotes, a backslash and its \x spelling,
// control bytes, bytes that are not UTF-8, and wide characters.
const std::vector<std::string> kAwkwardNames = {
    "plain",
    "say \"hi\" \\ \\x41",
    "tab\tand\nline\x1b[2J",
    "not utf-8 \xff\xfe",
    "\xe8\xb2\xa9\xe5\xa3\xb2",
};

history::Seconds at(int64_t seconds) { return history::Seconds(std::chrono::seconds(seconds)); }

// The two-space indent and the final newline are part of the comparison. The false leaves
// non-ASCII characters unescaped, and the replace handler keeps dump from throwing on bytes that
// are not UTF-8.
std::string reference(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Two layers apply in this order: escaped_utf8 gives the visible spelling, then the JSON library
// escapes the quotes and backslashes in that result.
json visible(const std::string& text) { return json(escaped_utf8(text)); }

TEST(HistoryTablesJson, RecordedRunsAsTheLibraryIndentsThem) {
  std::vector<history::RunSummary> runs;
  json expected_runs = json::array();
  for (size_t i = 0; i < kAwkwardNames.size(); ++i) {
    const std::string& name = kAwkwardNames[i];
    history::RunSummary run;
    run.id = static_cast<int64_t>(i + 1);
    // Runs start one hour apart from 2027-01-15 08:00 UTC, so run i is expected at hour 8 + i; the
    // last, i = 4, is at 12:00.
    run.started_at = at(1'800'000'000 + static_cast<int64_t>(i) * 3600);
    run.key.frontend_host = name;
    run.key.frontend_port = 9030;
    // Every other run names its cluster and databases; the others have none.
    if (i % 2 == 0) {
      run.key.cluster_name = name;
      run.key.databases = {name, "sales"};
    }
    run.status = i == 1 ? "partial" : "complete";
    // JSON has no NaN, and the library writes null for it, so the renderer must do the same for
    // run 2. The others give 0, 0.25, 0.75 and 1.
    run.duration_seconds = i == 2 ? std::numeric_limits<double>::quiet_NaN() : 0.25 * double(i);
    run.table_count = 40;
    run.finding_count = static_cast<int64_t>(i);
    runs.push_back(run);

    json databases = json::array();
    for (const std::string& database : run.key.databases) databases.push_back(visible(database));
    // An ordered_json keeps keys as inserted, so the order written here is the order the renderer
    // must print; swapping two keys would fail the comparison.
    expected_runs.push_back(json{{"id", run.id},
                                 {"started_at", fmt::format("2027-01-15T{:02}:00:00Z", 8 + i)},
                                 {"cluster", run.key.cluster_name ? visible(name) : json(nullptr)},
                                 {"frontend", {{"host", visible(name)}, {"port", 9030}}},
                                 {"databases", databases},
                                 {"status", run.status},
                                 {"duration_seconds", run.duration_seconds},
                                 {"table_count", 40},
                                 {"finding_count", run.finding_count}});
  }
  std::ostringstream out;
  render_history_runs_json(runs, out);
  EXPECT_EQ(out.str(), reference(json{{"runs", expected_runs}}));

  // An empty list has to close on the same line, as [], with no line break between the brackets.
  std::ostringstream none;
  render_history_runs_json({}, none);
  EXPECT_EQ(none.str(), "{\n  \"runs\": []\n}\n");
}

TEST(HistoryTablesJson, OneTablesFiguresAsTheLibraryIndentsThem) {
  std::vector<RecordedTablePoint> points;
  json expected = json::array();
  for (size_t i = 0; i < kAwkwardNames.size(); ++i) {
    RecordedTablePoint point;
    point.frontend_host = kAwkwardNames[i];
    point.frontend_port = 9030 + static_cast<int>(i);
    point.point.at = at(1'800'000'000);
    // The half byte makes number formatting count: point 1 is 1073741824.5, while point 2 is the
    // whole 2147483649, which the library still prints with .0 because it is a double.
    point.point.data_size_bytes = 1073741824.5 * double(i);
    // Point 3 keeps no spread and must appear as null; point 0 has a spread of zero, which must
    // stay a number.
    if (i != 3) point.point.cv = 0.125 * double(i);
    points.push_back(point);
    expected.push_back(
        json{{"started_at", "2027-01-15T08:00:00Z"},
             {"frontend", {{"host", visible(kAwkwardNames[i])}, {"port", point.frontend_port}}},
             {"data_size_bytes", point.point.data_size_bytes},
             {"tablet_cv", point.point.cv ? json(*point.point.cv) : json(nullptr)}});
  }
  // The database name brings quotes and backslashes, the table name bytes that are not UTF-8, so
  // both top-level names need escaping too.
  const std::string database = kAwkwardNames[1];
  const std::string table = kAwkwardNames[3];
  std::ostringstream out;
  render_table_history_json(database, table, points, out);
  EXPECT_EQ(out.str(),
            reference(json{
                {"database", visible(database)}, {"table", visible(table)}, {"runs", expected}}));
}

}  // namespace
