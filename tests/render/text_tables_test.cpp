/*
 * Checks the two framed text tables, the health overview and the partition list, for exact layout,
 * row order and number format. Small helpers build records, print them into a fresh string stream
 * and either compare the whole text or parse it back into trimmed cells, so that order and values
 * can be checked apart from padding. The locale tests replace the process-wide locale, so each one
 * first creates a guard that puts the old one back; without it, later tests in the same process
 * would run under the changed locale.
 */
#include "render/text_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/records.h"
#include "utils/number_text.h"

namespace {

// The data size is in megabytes; tests that look only at names and counts leave it at 0.
TableHealthRecord record(std::string db, std::string tb, int64_t replica_counts,
                         double data_size = 0) {
  return records::Table(std::move(db), std::move(tb))
      .replica_count(replica_counts)
      .data_megabytes(data_size);
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  // A blank cell has no first character to find, and substr at npos would throw.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The trimmed cells of every body row of a rendered table (header and rules left out).
std::vector<std::vector<std::string>> body_cells(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(table);
  std::string line;
  // The header lies between the first and second rule, so rows count from the second rule on. A
  // table with only a header has just these two rules and gives no rows; the closing rule of a
  // filled table is skipped like the others.
  int rules = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("+")) {
      ++rules;
      continue;
    }
    if (rules < 2) continue;  // header
    std::vector<std::string> cells;
    // Starts after the leading bar. For "| db | t |" the next bars are at 5 and 9, which gives
    // "db" and "t"; the search from 10 then finds nothing and ends the row. A name containing a
    // bar would be split, so the tests use none.
    size_t start = 1;
    for (size_t bar = line.find('|', start); bar != std::string::npos;
         bar = line.find('|', start)) {
      cells.push_back(trim(line.substr(start, bar - start)));
      start = bar + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

// The stream is made anew on each call and takes the global locale of that moment, which the
// locale tests rely on.
std::string overview(const std::vector<TableHealthRecord>& tables) {
  std::ostringstream out;
  print_health_report(tables, out);
  return out.str();
}

// The replica number is optional because the printer also has to show an absent one.
std::string partitions(const std::vector<TableHealthRecord>& tables,
                       std::optional<int64_t> replica) {
  std::ostringstream out;
  print_tablet_info(records::second_pass_records(tables), replica, 1, out);
  return out.str();
}

// A global C++ locale whose decimal separator is a comma and which groups digits.
struct CommaNumpunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3, not the digit '3': groups of three digits. A stream using this
  // facet would write 123456 as 123.456 and 1234.5 with a comma.
  std::string do_grouping() const override { return "\3"; }
};

// Saves the global locale on construction and restores it on destruction, so it also works when an
// assertion or a skip leaves the test early. It must be created before the locale is changed.
class GlobalLocaleGuard {
 public:
  GlobalLocaleGuard() : saved_(std::locale()) {}
  ~GlobalLocaleGuard() { std::locale::global(saved_); }

 private:
  std::locale saved_;
};

// Each number would show a different slip: 123456 digit grouping, 1234.5 grouping and the decimal
// separator, 0.25 the separator alone, and 1e16 the switch to an exponent.
TableHealthRecord numeric_record() {
  TableHealthRecord r = record("db", "t", 123456, 1234.5);
  r.mean = 0.25;
  r.sqrt = 1e16;
  return r;
}

// In column order: database, table, data size, replica count, mean, standard deviation.
const char* const kNumericRow[] = {"db", "t", "1234.5", "123456", "0.25", "1e+16"};

// A failed ASSERT leaves only this helper, not the calling test. It is needed before rows[0],
// which would be out of bounds in an empty result.
void expect_numeric_row(const std::string& table) {
  const auto rows = body_cells(table);
  ASSERT_EQ(rows.size(), 1u) << table;
  EXPECT_EQ(rows[0], std::vector<std::string>(std::begin(kNumericRow), std::end(kNumericRow)))
      << table;
}

TEST(FormatDouble, IgnoresAGlobalLocaleWithCommaSeparator) {
  GlobalLocaleGuard guard;
  // The new locale takes ownership of the facet and deletes it with its last user, so nothing here
  // frees it.
  std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
  EXPECT_EQ(format_double(1234.5), "1234.5");
  // The exponent keeps at least two digits, hence e-05 and not e-5.
  EXPECT_EQ(format_double(1.5e-5), "1.5e-05");
  // The stream is created under the new global locale and so imbued with it.
  expect_numeric_row(overview({numeric_record()}));
}

TEST(FormatDouble, IgnoresAGermanSystemLocale) {
  GlobalLocaleGuard guard;
  std::locale german;
  bool found = false;
  // Systems spell the name of the same locale differently, so the first one that loads is used.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
    try {
      // Throws std::runtime_error when the system has no locale of that name; the empty handler
      // lets the loop try the next.
      german = std::locale(name);
      found = true;
      break;
    } catch (const std::runtime_error&) {
    }
  }
  if (!found)
    GTEST_SKIP()
        << "no German locale is installed on this machine; only the comma-numpunct test ran";
  std::locale::global(german);  // also switches the C library's locale
  // With the C library switched too, formatting through printf would write 1234,5 here, which the
  // facet test above need not reveal.
  EXPECT_EQ(format_double(1234.5), "1234.5");
  expect_numeric_row(overview({numeric_record()}));
}

// ---- print_health_report --------------------------------------------------

TEST(PrintHealthReport, TitlesAndCellsExactly) {
  TableHealthRecord orders = record("sales", "orders", 48, 2.67);
  orders.mean = 0.06;
  orders.sqrt = 0.0;
  TableHealthRecord empty = record("sales", "empty", 3, 0.0);
  // The mean and deviation of this table are not numbers and must print as "nan", while a true
  // zero prints as "0.0".
  empty.mean = std::nan("");
  empty.sqrt = std::nan("");
  // The records are passed in the opposite order: 48 replicas must come before 3. Cells are
  // centred with the odd space on the right, so 0.06 in 29 columns has 12 spaces before it and 13
  // after.
  EXPECT_EQ(overview({empty, orders}),
            "+---------------+------------+------------------------+----------------+--------------"
            "---------------+---"
            "------------------------------------+\n"
            "| database_name | table_name | datasize of table(/MB) | replica_counts | avg of "
            "tablet datasize(/MB) | "
            "standard deviation of tablet datasize |\n"
            "+---------------+------------+------------------------+----------------+--------------"
            "---------------+---"
            "------------------------------------+\n"
            "|     sales     |   orders   |          2.67          |       48       |            "
            "0.06             |   "
            "               0.0                  |\n"
            "|     sales     |   empty    |          0.0           |       3        |             "
            "nan             |   "
            "               nan                  |\n"
            "+---------------+------------+------------------------+----------------+--------------"
            "---------------+---"
            "------------------------------------+\n");
}

TEST(PrintHealthReport, NoRecordsGivesTheFramedHeader) {
  const std::string table = overview({});
  // Three lines are the top rule, the header and the rule under it; a closing rule would make
  // four.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << table;
  EXPECT_NE(table.find("| database_name | table_name |"), std::string::npos) << table;
  EXPECT_TRUE(body_cells(table).empty());
}

// Takes database, table and replica count, the three sort keys, in printed order. Column 2, the
// data size, is left out because it plays no part in the order.
std::vector<std::vector<std::string>> sorted_keys(const std::vector<TableHealthRecord>& tables) {
  std::vector<std::vector<std::string>> keys;
  for (const auto& row : body_cells(overview(tables))) keys.push_back({row[0], row[1], row[3]});
  return keys;
}

TEST(PrintHealthReport, ReplicaCountsCompareAsNumbers) {
  // As text "9" > "100" > "10"; as numbers 100 > 10 > 9.
  EXPECT_EQ(
      sorted_keys({record("d", "nine", 9), record("d", "hundred", 100), record("d", "ten", 10)}),
      (std::vector<std::vector<std::string>>{
          {"d", "hundred", "100"}, {"d", "ten", "10"}, {"d", "nine", "9"}}));
}

// The count decides first, so c.a with 4 comes last although c is the greatest database name.
// Among the fives b precedes a, and within a the table y precedes x.
TEST(PrintHealthReport, EqualCountsSortByDatabaseThenTableDescending) {
  EXPECT_EQ(sorted_keys({record("a", "x", 5), record("b", "x", 5), record("a", "y", 5),
                         record("c", "a", 4)}),
            (std::vector<std::vector<std::string>>{
                {"b", "x", "5"}, {"a", "y", "5"}, {"a", "x", "5"}, {"c", "a", "4"}}));
}

TEST(PrintHealthReport, NamesCompareByBytes) {
  // Byte order: "é" (0xC3 0xA9) > "a" (0x61) > "Z" (0x5A); a collating
  // comparison would put them otherwise.
  EXPECT_EQ(
      sorted_keys({record("a", "t", 1), record("Z", "t", 1), record("é", "t", 1)}),
      (std::vector<std::vector<std::string>>{{"é", "t", "1"}, {"a", "t", "1"}, {"Z", "t", "1"}}));
  // The same rule for table names: lower case has the higher bytes, so "ab" leads, "aB" follows on
  // its second letter, and "Ab" is last on its first.
  EXPECT_EQ(sorted_keys({record("d", "Ab", 1), record("d", "ab", 1), record("d", "aB", 1)}),
            (std::vector<std::vector<std::string>>{
                {"d", "ab", "1"}, {"d", "aB", "1"}, {"d", "Ab", "1"}}));
}

TEST(PrintHealthReport, EqualKeysKeepCollectionOrder) {
  // Enough records for an unstable sort to reorder ties; the data size tells
  // the records of a tie apart and numbers them in collection order.
  std::vector<TableHealthRecord> tables;
  // Every third record gets count 7, so 20 records tie at 7 and 40 at 2, interleaved in the input.
  for (int i = 0; i < 60; ++i) tables.push_back(record("db", "dup", i % 3 == 0 ? 7 : 2, i));
  const auto rows = body_cells(overview(tables));
  ASSERT_EQ(rows.size(), 60u);
  std::vector<std::string> expected;
  // Builds the stable order by hand: the sevens as 0, 3, 6 up to 57, then the twos as 1, 2, 4, 5
  // and so on.
  for (int count : {7, 2}) {
    for (int i = 0; i < 60; ++i) {
      if ((i % 3 == 0 ? 7 : 2) == count) expected.push_back(format_double(i));
    }
  }
  std::vector<std::string> actual;
  for (const auto& row : rows) actual.push_back(row[2]);
  EXPECT_EQ(actual, expected);
}

// ---- print_tablet_info ----------------------------------------------------

TEST(PrintTabletInfo, SchemaLabelAndOneRowPerPartition) {
  // The table's own count is 6, yet the label must say 3: it carries the replica number asked for,
  // as the column title does.
  TableHealthRecord orders = record("sales", "orders", 6);
  orders.is_schema = true;
  orders.replica_partitions = {"p1", "p2"};
  TableHealthRecord logs = record("sales", "logs", 3);
  logs.replica_partitions = {"p9"};
  TableHealthRecord zeta = record("sales", "zeta", 3);  // sorts first but has nothing to list
  zeta.is_schema = true;
  // Tables come in descending name order, so orders precedes logs, while the partitions of one
  // table keep the order they were given in. The label widens the table name column for all rows.
  EXPECT_EQ(partitions({logs, orders, zeta}, 3),
            "+---------------+-----------------------------+------------------------+\n"
            "| database_name |         table_name          | partition of 3 replica |\n"
            "+---------------+-----------------------------+------------------------+\n"
            "|     sales     | orders(schema is 3 replica) |           p1           |\n"
            "|     sales     | orders(schema is 3 replica) |           p2           |\n"
            "|     sales     |            logs             |           p9           |\n"
            "+---------------+-----------------------------+------------------------+\n");
}

TEST(PrintTabletInfo, SortsByDatabaseThenTableDescendingKeepingTies) {
  // Each record lists one partition whose name is a number, so the printed order can be read back
  // from the third column alone.
  auto with = [](std::string db, std::string tb, std::string partition) {
    TableHealthRecord r = record(std::move(db), std::move(tb), 1);
    r.replica_partitions = {std::move(partition)};
    return r;
  };
  const auto rows =
      body_cells(partitions({with("a", "t", "1"), with("b", "a", "2"), with("a", "u", "3"),
                             with("a", "t", "4"), with("é", "t", "5")},
                            1));
  std::vector<std::string> order;
  for (const auto& row : rows) order.push_back(row[2]);
  // The database é leads by its bytes, then b, then a with table u before t. Records 1 and 4 share
  // the name a.t and must stay in input order.
  EXPECT_EQ(order, (std::vector<std::string>{"5", "2", "3", "1", "4"}));
}

// With no replica number both the column title and the schema label say None, and the partition is
// still listed.
TEST(PrintTabletInfo, AbsentReplicaShowsNone) {
  TableHealthRecord t = record("db", "t", 1);
  t.is_schema = true;
  t.replica_partitions = {"p"};
  const std::string table = partitions({t}, std::nullopt);
  EXPECT_NE(table.find("| partition of None replica |"), std::string::npos) << table;
  EXPECT_NE(table.find(" t(schema is None replica) "), std::string::npos) << table;
}

TEST(PrintTabletInfo, NoMatchingPartitionsGivesTheFramedHeader) {
  TableHealthRecord t = record("db", "t", 3);
  // The schema mark alone gives no row: without partitions to list there is nowhere to put the
  // label.
  t.is_schema = true;
  EXPECT_EQ(partitions({t}, 2),
            "+---------------+------------+------------------------+\n"
            "| database_name | table_name | partition of 2 replica |\n"
            "+---------------+------------+------------------------+\n");
}

// The sign must survive in both places that print the number, the column title and the label.
TEST(PrintTabletInfo, NegativeReplicaInTitleAndLabel) {
  TableHealthRecord t = record("db", "t", 3);
  t.is_schema = true;
  t.replica_partitions = {"p"};
  const auto table = partitions({t}, -2);
  EXPECT_NE(table.find("partition of -2 replica"), std::string::npos) << table;
  EXPECT_NE(table.find("t(schema is -2 replica)"), std::string::npos) << table;
}

}  // namespace
