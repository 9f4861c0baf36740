/*
 * Runs declares_replication over a table of definitions, each with the number looked for and the
 * expected answer. The key is found in any letter case, but the double quotes and the single blank
 * on each side of the equals sign must be there exactly.
 */
#include "inspection/definition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(DeclaresReplication, QuotedKeyAndValueWithOneBlankEachSide) {
  struct Case {
    std::string definition;
    std::optional<int64_t> replica;
    bool expected;
  };
  // An absent number is looked for as the word None, in either letter case, and so does not match
  // "3".
  const std::optional<int64_t> none;
  // The quotes bound the value: 3 is not found in "13", nor 13 in "3".
  const std::vector<Case> cases = {
      {R"(PROPERTIES ("replication_num" = "3", "in_memory" = "false"))", 3, true},
      {R"(PROPERTIES ("REPLICATION_NUM" = "3"))", 3, true},
      {R"(PROPERTIES ("Replication_Num" = "1"))", 1, true},
      {R"(PROPERTIES ("replication_num" = "3"))", 1, false},
      {R"(PROPERTIES ("replication_num" = "13"))", 3, false},
      {R"(PROPERTIES ("replication_num" = "3"))", 13, false},
      {R"(PROPERTIES ("replication_num" = 3))", 3, false},
      {R"(PROPERTIES ("replication_num"="3"))", 3, false},
      {R"(PROPERTIES ("replication_num"  = "3"))", 3, false},
      {R"(PROPERTIES ('replication_num' = '3'))", 3, false},
      {R"(PROPERTIES ("replication_num" = "None"))", none, true},
      {R"(PROPERTIES ("replication_num" = "NONE"))", none, true},
      {R"(PROPERTIES ("replication_num" = "3"))", none, false},
      {R"(PROPERTIES ("replication_num" = "-1"))", -1, true},
      {"", 3, false},
      // Non-ASCII letters are left alone and do not disturb the search.
      {"COMMENT \"ÄÖÜ ünïcödé\" PROPERTIES (\"REPLICATION_NUM\" = \"2\")", 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(declares_replication(c.definition, c.replica), c.expected)
        << c.definition << " / " << (c.replica ? std::to_string(*c.replica) : "None");
  }
}

}  // namespace
