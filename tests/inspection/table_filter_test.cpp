#include "inspection/table_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TableFilter, PatternsOnDatabaseDotTable) {
  struct Case {
    std::vector<std::string> include, exclude;
    std::string database, table;
    bool measured;
  };
  const std::vector<Case> cases = {
      {{}, {}, "sales", "orders", true},
      {{"sales.*"}, {}, "sales", "orders", true},
      {{"sales.*"}, {}, "marketing", "orders", false},
      {{}, {"*.tmp_*"}, "sales", "tmp_x", false},
      {{}, {"*.tmp_*"}, "sales", "orders", true},
      // Exclusion wins over inclusion.
      {{"sales.*"}, {"sales.orders"}, "sales", "orders", false},
      // Any of several inclusions.
      {{"a.*", "b.*"}, {}, "b", "t", true},
      // "*" crosses the dot; character classes and "?" work as in a shell.
      {{"s*s"}, {}, "sales", "orders", true},
      {{"sales.order[0-9]"}, {}, "sales", "order7", true},
      {{"sales.order?"}, {}, "sales", "orders", true},
      {{"sales.order?"}, {}, "sales", "order", false},
      // Matching is exact: letter case counts.
      {{"Sales.*"}, {}, "sales", "orders", false},
      // Names with pattern characters match themselves through escapes.
      {{"db.a\\*b"}, {}, "db", "a*b", true},
      {{"db.a\\*b"}, {}, "db", "axb", false},
      // A name holding a NUL byte is not cut short there: only wildcards
      // cover that byte.
      {{"db.a"}, {}, "db", std::string("a\0b", 3), false},
      {{"db.a*b"}, {}, "db", std::string("a\0b", 3), true},
      {{}, {"db.a*"}, "db", std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database + "." + c.table);
    EXPECT_EQ(TableFilter(c.include, c.exclude).measures(c.database, c.table), c.measured);
  }
}

}  // namespace
