// The framed text table, on exact strings.

#include "utils/framed_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- render_table ----------------------------------------------------------

TEST(RenderTable, SmallTableWithOddPaddingOnTheRight) {
  // "a" leaves two blanks in a column of 3 (one each side); "1" leaves one in
  // a column of 2, which goes to the right.
  EXPECT_EQ(render_table({"a", "bb"}, {{"xyz", "1"}}),
            "+-----+----+\n"
            "|  a  | bb |\n"
            "+-----+----+\n"
            "| xyz | 1  |\n"
            "+-----+----+\n");
}

TEST(RenderTable, TableWithoutRowsIsTheFramedHeader) {
  EXPECT_EQ(render_table({"database_name", "table_name"}, {}),
            "+---------------+------------+\n"
            "| database_name | table_name |\n"
            "+---------------+------------+\n");
}

TEST(RenderTable, SeveralRowsShareOneClosingRule) {
  EXPECT_EQ(render_table({"n"}, {{"1"}, {"22"}, {""}}),
            "+----+\n"
            "| n  |\n"
            "+----+\n"
            "| 1  |\n"
            "| 22 |\n"
            "|    |\n"
            "+----+\n");
}

TEST(RenderTable, WidthIsDisplayWidthNotBytes) {
  // "数据库" is three wide characters (6 columns, 9 bytes); "é" is one column
  // in two bytes; "e" with a combining acute accent is one column; a stray
  // byte that is not UTF-8 counts as one column.
  EXPECT_EQ(render_table({"name"}, {{"数据库"}, {"é"}, {"e\u0301"}, {"\xff"}}),
            "+--------+\n"
            "|  name  |\n"
            "+--------+\n"
            "| 数据库 |\n"
            "|   é    |\n"
            "|   e\u0301    |\n"
            "|   \xff    |\n"
            "+--------+\n");
}

TEST(RenderTable, WideTitleSetsTheColumnWidth) {
  EXPECT_EQ(render_table({"库名", "x"}, {{"a", "数"}}),
            "+------+----+\n"
            "| 库名 | x  |\n"
            "+------+----+\n"
            "|  a   | 数 |\n"
            "+------+----+\n");
}

TEST(RenderTable, CellWithLineBreaksSpansSeveralLines) {
  // Each physical line is centred on its own; the other cells are blank on
  // the extra lines. LF, CR LF and a lone CR all break a line.
  EXPECT_EQ(render_table({"k", "v"}, {{"a\nbbb", "x"}, {"1", "2\r\n3\r4"}}),
            "+-----+---+\n"
            "|  k  | v |\n"
            "+-----+---+\n"
            "|  a  | x |\n"
            "| bbb |   |\n"
            "|  1  | 2 |\n"
            "|     | 3 |\n"
            "|     | 4 |\n"
            "+-----+---+\n");
}

TEST(RenderTable, RowsWithFewerCellsThanTitlesAreBlankPadded) {
  EXPECT_EQ(render_table({"a", "b"}, {{"x"}}),
            "+---+---+\n"
            "| a | b |\n"
            "+---+---+\n"
            "| x |   |\n"
            "+---+---+\n");
}

}  // namespace
