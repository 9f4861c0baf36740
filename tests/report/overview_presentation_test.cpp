// The overview table's order and length as --sort and --top ask, decided in
// the model: only the framed overview's rows change, never the distinct
// tables every other format reads.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "report/model.h"
#include "support/records.h"

namespace {

constexpr double kGigabyte = 1073741824.0;

TableHealthRecord record(std::string db, std::string tb, double gigabytes, int64_t replicas,
                         std::optional<double> cv) {
  return records::Table(std::move(db), std::move(tb))
      .data_bytes(gigabytes * kGigabyte)
      .replica_count(replicas)
      .tablets(4)
      .cv(cv);
}

// In the overview's own order (replicas, database, table, all descending):
// b, e, a, c, d. Ties: c and e share a spread, a and e a size, a, c and e a
// replica count.
RunReport five_tables() {
  RunReport facts;
  facts.tables = {
      record("s", "a", 5, 12, 0.3),
      record("s", "b", 1, 30, std::nullopt),
      record("r", "c", 9, 12, 1.2),
      record("t", "d", 2, 6, std::numeric_limits<double>::quiet_NaN()),
      record("s", "e", 5, 12, 1.2),
  };
  return facts;
}

std::vector<std::string> names(const std::vector<const TableHealthRecord*>& rows) {
  std::vector<std::string> out;
  for (const TableHealthRecord* row : rows) out.push_back(row->tb_name);
  return out;
}

std::vector<std::string> names(const std::vector<TableView>& tables) {
  std::vector<std::string> out;
  for (const TableView& table : tables) out.push_back(table.record->tb_name);
  return out;
}

TEST(OverviewPresentation, SortKeysAndTopCutTheFramedOverviewOnly) {
  struct Case {
    std::optional<OverviewSort> sort;
    std::optional<int64_t> top;
    std::vector<std::string> rows;
    size_t left_out;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {"b", "e", "a", "c", "d"}, 0},
      // Worst spread first; equal spreads in the overview's order; no spread
      // (absent or NaN) last, in the overview's order.
      {OverviewSort::cv, std::nullopt, {"e", "c", "a", "b", "d"}, 0},
      {OverviewSort::size, std::nullopt, {"c", "e", "a", "d", "b"}, 0},
      {OverviewSort::replicas, std::nullopt, {"b", "e", "a", "c", "d"}, 0},
      // Database, then table, ascending.
      {OverviewSort::name, std::nullopt, {"c", "a", "b", "e", "d"}, 0},
      {std::nullopt, 1, {"b"}, 4},
      {OverviewSort::size, 2, {"c", "e"}, 3},
      {OverviewSort::cv, 4, {"e", "c", "a", "b"}, 1},
      // As many rows as asked, or fewer tables than asked: nothing left out.
      {OverviewSort::name, 5, {"c", "a", "b", "e", "d"}, 0},
      {std::nullopt, 9, {"b", "e", "a", "c", "d"}, 0},
  };
  const RunReport facts = five_tables();
  for (const Case& c : cases) {
    Presentation presentation;
    presentation.sort = c.sort;
    presentation.top = c.top;
    const ReportModel model = build_report_model(facts, CheckThresholds{}, presentation);
    SCOPED_TRACE(testing::Message() << "sort " << (c.sort ? static_cast<int>(*c.sort) : -1)
                                    << " top " << c.top.value_or(0));
    EXPECT_EQ(names(model.overview_rows), c.rows);
    EXPECT_EQ(model.overview_left_out, c.left_out);
    // The distinct tables (JSON, Prometheus, HTML) keep the overview's own order.
    EXPECT_EQ(names(model.tables), (std::vector<std::string>{"b", "e", "a", "c", "d"}));
  }
}

TEST(OverviewPresentation, NameOrderComparesBytesAndKeepsATableListedTwice) {
  RunReport facts;
  facts.tables = {record("z", "t", 1, 1, 0.1), record("\xc3\xa9", "t", 1, 1, 0.1),
                  record("Z", "t", 1, 1, 0.1), record("z", "t", 1, 1, 0.1)};
  Presentation presentation;
  presentation.sort = OverviewSort::name;
  const ReportModel model = build_report_model(facts, CheckThresholds{}, presentation);
  std::vector<std::string> databases;
  for (const TableHealthRecord* row : model.overview_rows) databases.push_back(row->db_name);
  // Capitals before small letters before "é"; the table listed twice is two rows.
  EXPECT_EQ(databases, (std::vector<std::string>{"Z", "z", "z", "\xc3\xa9"}));
  EXPECT_EQ(model.tables.size(), 3u);
}

}  // namespace
