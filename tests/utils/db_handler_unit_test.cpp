// Rows, NamedRow and DbHanlder::format on results built in memory, and what a
// DbHanlder does before it is opened.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "utils/db_handler.h"

namespace {

using Cells = std::vector<std::vector<std::optional<std::string>>>;

std::vector<Field> fields_of(const std::vector<std::string>& names) {
  std::vector<Field> fields;
  for (const auto& name : names) fields.push_back(Field{name});
  return fields;
}

// Shows NULL as a marker so that it compares as different from empty text.
std::string text_of(Value value) { return value ? std::string(*value) : std::string("<NULL>"); }

// Every cell of every row, as text, through the public Row interface.
Cells read_back(const Rows& rows) {
  Cells cells;
  for (Row row : rows) {
    // Cells are copied into optional strings, so a NULL and an empty text remain different when
    // the result is compared with the input.
    std::vector<std::optional<std::string>> values;
    for (size_t i = 0; i < row.size(); ++i) {
      Value v = row[i];
      values.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
    }
    cells.push_back(values);
  }
  return cells;
}

TEST(RowsTest, FromValuesKeepsEveryCellByteExact) {
  // The first case has no rows at all, the second has one row without cells. Texts with a NUL byte
  // are built with an explicit length, because a plain literal would end at the first NUL and
  // "x\0y" would become "x".
  const Cells cases[] = {
      {},
      {{}},
      {{"a", "b"}, {"c", "d"}},
      // NULL next to empty text, embedded NUL bytes, non-ASCII text.
      {{std::nullopt, "", std::string("x\0y", 3)},
       {"größe 東京", std::nullopt, std::string(1, '\0')}},
      // Ragged rows.
      {{"1"}, {}, {"1", "2", "3"}, {std::nullopt, std::nullopt}},
  };
  for (const Cells& cells : cases) {
    SCOPED_TRACE(::testing::PrintToString(cells));
    Rows rows = Rows::from_values(cells);
    EXPECT_EQ(rows.size(), cells.size());
    EXPECT_EQ(rows.empty(), cells.empty());
    EXPECT_EQ(read_back(rows), cells);
  }
}

TEST(RowsTest, EmptyTextIsNotNull) {
  Rows rows = Rows::from_values({{"", std::nullopt}});
  // Must stop the test on failure, since the next line looks inside the value.
  ASSERT_TRUE(rows[0][0].has_value());
  EXPECT_TRUE(rows[0][0]->empty());
  EXPECT_FALSE(rows[0][1].has_value());
}

TEST(RowsTest, CopiesStayValidAfterTheOriginalIsGone) {
  // The optional lets the test destroy the original at a chosen point while the copy lives on.
  std::optional<Rows> original =
      Rows::from_values({{"first", std::string(1000, 'z')}, {"second", std::nullopt}});
  Rows copy = *original;
  // Read through the original and not through the copy, yet still used after reset(). Destroying
  // one Rows must not invalidate its values while a copy of it exists.
  Value kept = (*original)[0][1];
  original.reset();
  EXPECT_EQ(read_back(copy), (Cells{{"first", std::string(1000, 'z')}, {"second", std::nullopt}}));
  EXPECT_EQ(text_of(kept), std::string(1000, 'z'));
}

TEST(RowsTest, AddRowCopiesTheValues) {
  // The client library reuses the buffers of a fetched row for the next one.
  char first_bytes[] = "ab";
  // A Row is built from cell pointers and their lengths, with a null pointer standing for NULL.
  // The first row therefore reads as "ab" and NULL.
  const char* values[] = {first_bytes, nullptr};
  unsigned long lengths[] = {2, 0};
  Rows rows;
  rows.add_row(Row(values, lengths, 2));
  // Reuses the buffer after the first row was added. It now holds "Xb", both cells point to it and
  // both lengths are 1, so the second row reads "X", "X".
  first_bytes[0] = 'X';
  values[1] = first_bytes;
  lengths[0] = lengths[1] = 1;
  rows.add_row(Row(values, lengths, 2));
  // Overwrites the source once more. Had add_row() kept pointers instead of copying, question
  // marks would show up in the stored rows.
  first_bytes[0] = first_bytes[1] = '?';
  EXPECT_EQ(read_back(rows), (Cells{{"ab", std::nullopt}, {"X", "X"}}));
}

TEST(FormatTest, PairsNamesWithValuesAndLaterDuplicateWins) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Cells cells;
    // Per row: the expected text of each asked name ("<none>" when absent).
    std::vector<std::vector<std::pair<std::string, std::string>>> expected;
  };
  // In the case of the short rows the names are a, b, a, c. The row "1", "2" has no cell for the
  // second `a`, so the first one stands and `a` is "1"; the row "1", "2", "3" reaches it and `a`
  // is "3". A column without a cell is absent, which is not the same as NULL.
  const Case cases[] = {
      {"plain", {"a", "b"}, {{"1", "2"}}, {{{"a", "1"}, {"b", "2"}, {"c", "<none>"}}}},
      {"duplicate", {"a", "a", "b"}, {{"1", "2", "3"}}, {{{"a", "2"}, {"b", "3"}}}},
      {"three of a name", {"a", "b", "a", "a"}, {{"1", "2", "3", "4"}}, {{{"a", "4"}, {"b", "2"}}}},
      {"null wins over earlier text", {"a", "a"}, {{"1", std::nullopt}}, {{{"a", "<NULL>"}}}},
      {"row shorter than names",
       {"a", "b", "a", "c"},
       {{"1", "2"}, {"1", "2", "3"}, {}},
       {{{"a", "1"}, {"b", "2"}, {"c", "<none>"}},
        {{"a", "3"}, {"c", "<none>"}},
        {{"a", "<none>"}, {"b", "<none>"}}}},
      {"row longer than names", {"a"}, {{"1", "2", "3"}}, {{{"a", "1"}}}},
      {"names only matter exactly",
       {"Size", "size "},
       {{"1", "2"}},
       {{{"size", "<none>"}, {"Size", "1"}, {"size ", "2"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rows rows = Rows::from_values(c.cells);
    auto named = DbHanlder::format(fields_of(c.names), rows);
    // Stops on a wrong count, because the loop below indexes `named` by row.
    ASSERT_EQ(named.size(), c.cells.size());
    for (size_t r = 0; r < c.expected.size(); ++r) {
      for (const auto& [name, text] : c.expected[r]) {
        SCOPED_TRACE("row " + std::to_string(r) + ", column " + name);
        // There are two levels: an empty outer optional means that the row has no such column,
        // while an empty Value inside it means that the column is NULL.
        std::optional<Value> found = named[r].find(name);
        EXPECT_EQ(named[r].contains(name), text != "<none>");
        EXPECT_EQ(found ? text_of(*found) : "<none>", text);
        // at() throws for an absent column, so it is compared only when find() gave something.
        if (found) {
          EXPECT_EQ(text_of(named[r].at(name)), text);
        }
      }
    }
  }
}

TEST(FormatTest, EmptyInputs) {
  // The number of results follows the rows and not the names: without rows there is nothing,
  // however many names are given.
  EXPECT_TRUE(DbHanlder::format({}, Rows()).empty());
  EXPECT_TRUE(DbHanlder::format(fields_of({"a", "b"}), Rows()).empty());
  EXPECT_TRUE(DbHanlder::format(fields_of({"a"}), Rows::from_values({})).empty());
  // Rows without names still give one (empty) map per row.
  Rows rows = Rows::from_values({{"1"}, {"2"}});
  auto named = DbHanlder::format({}, rows);
  ASSERT_EQ(named.size(), 2u);
  // Cells without a name are dropped; they can be found neither under their own text nor under an
  // empty name.
  EXPECT_FALSE(named[0].contains("1"));
  EXPECT_FALSE(named[1].contains(""));
}

TEST(FormatTest, AtThrowsForAMissingColumnButNotForNull) {
  // Named rows are views: the rows they come from must outlive them.
  Rows rows = Rows::from_values({{std::nullopt}});
  auto named = DbHanlder::format(fields_of({"a", "b"}), rows);
  ASSERT_EQ(named.size(), 1u);
  // A NULL cell is returned as an empty Value. `b` does have a name but the row has no cell for
  // it, so at() throws just as it does for a name that was never given.
  EXPECT_FALSE(named[0].at("a").has_value());
  EXPECT_THROW(named[0].at("b"), std::out_of_range);
  EXPECT_THROW(named[0].at("missing"), std::out_of_range);
  std::optional<Value> a = named[0].find("a");
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->has_value());
}

TEST(FormatTest, NamedRowsOutliveTheFieldList) {
  Rows rows = Rows::from_values({{"1", "2"}});
  std::vector<NamedRow> named;
  {
    // The list ends with this block, before `named` is read, so named rows must not refer to the
    // caller's fields. The rows are declared outside because their values have to stay alive.
    std::vector<Field> fields = fields_of({"DataSize", "TableName"});
    named = DbHanlder::format(fields, rows);
  }
  EXPECT_EQ(text_of(named.at(0).at("TableName")), "2");
}

TEST(DbHanlderTest, ConstructorOnlyStoresValues) {
  std::ostringstream out;
  DbHanlder given("admin", "pw", "_statistics_", "fe.example", 19030, out);
  EXPECT_EQ(out.str(), "");
  const ConnectionSettings settings = given.settings();
  EXPECT_EQ(settings.user, "admin");
  EXPECT_EQ(settings.password, "pw");
  EXPECT_EQ(settings.database, "_statistics_");
  EXPECT_EQ(settings.host, "fe.example");
  EXPECT_EQ(settings.port, 19030);

  // settings() is called on a temporary, so the result is copied into a variable that outlives it.
  const ConnectionSettings implicit = DbHanlder("root").settings();
  EXPECT_EQ(implicit.host, "localhost");
  EXPECT_EQ(implicit.port, 9030);
  EXPECT_EQ(implicit.password, "");
  EXPECT_EQ(implicit.database, "");

  // Further connections of a pass are opened from these: TLS and the
  // time-out must come along.
  const ConnectionSettings whole{"fe", 1234, "u", "p", "d", TlsSettings{SslMode::verify_ca, "ca.pem", "c.pem", "k.pem"}, 7};
  const ConnectionSettings back = DbHanlder(whole, out).settings();
  // Members are listed by hand on both sides. A member added to ConnectionSettings is checked here
  // only once it is added to both lists.
  EXPECT_EQ(std::tie(back.host, back.port, back.user, back.password, back.database, back.tls.mode, back.tls.ca,
                     back.tls.cert, back.tls.key, back.timeout_seconds),
            std::tie(whole.host, whole.port, whole.user, whole.password, whole.database, whole.tls.mode, whole.tls.ca,
                     whole.tls.cert, whole.tls.key, whole.timeout_seconds));
  EXPECT_EQ(out.str(), "");
}

TEST(DbHanlderTest, QueryBeforeOpenFailsOnOneLine) {
  std::ostringstream out;
  DbHanlder db("root", "secret-pw", "", "127.0.0.1", 9030, out);
  // Two rounds show that a failed statement leaves the object as it was: the second fails in the
  // same way and adds one more line, two in all.
  for (int i = 1; i <= 2; ++i) {
    QueryResult result = db.query("SELECT 1");
    EXPECT_TRUE(result.fields.empty());
    EXPECT_TRUE(result.data.empty());
    EXPECT_TRUE(result.status.failed);
  }
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.find("error "), std::string::npos) << text;
  // The settings hold the password even though no connection was made, so the message is checked
  // for it here as well.
  EXPECT_EQ(text.find("secret-pw"), std::string::npos);
}

}  // namespace
