#include "inspection/table_filter.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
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

namespace {

// Patterns match characters: a `?` or a set takes one whole UTF-8 character,
// and each byte that is not UTF-8 is one character of its own.
TEST(NamePattern, MatchesCharactersNotBytes) {
  struct Case {
    std::string pattern, name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"db.t?", "db.t\xC3\xA4", true},                   // tä
      {"db.??", "db.\xE6\x97\xA5\xE6\x9C\xAC", true},    // 日本
      {"db.?", "db.\xE6\x97\xA5\xE6\x9C\xAC", false},    // two characters, not one
      {"db.???", "db.\xE6\x97\xA5\xE6\x9C\xAC", false},  // nor three
      {"db.?", "db.\xF0\x9F\x98\x80", true},             // a four-byte character
      {"db.[\xC3\xA4\xC3\xB6]", "db.\xC3\xB6", true},    // [äö] against ö
      {"db.[\xC3\xA4\xC3\xB6]", "db.\xC3\xBC", false},   // ... against ü
      {"db.[!\xC3\xA4]", "db.\xC3\xA4", false},          // [!ä] against ä
      {"db.[!\xC3\xA4]", "db.\xC3\xB6", true},           // ... against ö
      {"db.[\xCE\xB1-\xCF\x89]", "db.\xCE\xBB", true},   // [α-ω] against λ
      {"db.[\xCE\xB1-\xCF\x89]", "db.z", false},
      {"db.t\xC3\xA4*", "db.t\xC3\xA4gl", true},  // a literal character
      {"db.*\xC3\xA4", "db.xy\xC3\xA4", true},
      // Bytes that are not UTF-8: one character each.
      {"db.t?", "db.t\xFF", true},
      {"db.t?", "db.t\xFF\xFE", false},
      {"db.t??", "db.t\xFF\xFE", true},
      {"db.?", "db.\xC3", true},       // a cut sequence
      {"db.??", "db.\xE6\x97", true},  // its two bytes
      {"db.[!a]", "db.\xFF", true},
      {"db.t\xFF", "db.t\xFF", true},  // the same byte in the pattern
      {"db.t\xFF", "db.t\xFE", false},
      {"db.[\xFF]", "db.\xFF", true},
      {"db.[a-z]", "db.\xFF", false},
      // The shell forms that were there before.
      {"*", "", true},
      {"a**b", "ab", true},
      {"*.*x", "db.axbx", true},
      {"db.[[:digit:]]", "db.7", true},
      {"db.[[:digit:]x]", "db.x", true},
      {"db.[[:alpha:]]", "db.\xC3\xA4", false},  // classes are ASCII
      {"db.[[:nosuch:]]", "db.a", false},
      {"db.[[.a.]]", "db.a", true},   // a collating symbol
      {"db.[[=b=]c]", "db.b", true},  // an equivalence class
      {"db.[]]", "db.]", true},
      {"db.[!]]", "db.]", false},
      {"db.[a\\]]", "db.]", true},
      {"db.[a-]", "db.-", true},
      {"db.[x", "db.[x", true},  // no closing bracket: literal
      {"db.a\\?", "db.a?", true},
      {"db.a\\?", "db.ab", false},
      {"db.a\\", "db.a\\", false},                // a final backslash: no match
      {"db.*", std::string("db.a\0b", 6), true},  // NUL is a character
      {"db.a", std::string("db.a\0b", 6), false},
      {"db.a?b", std::string("db.a\0b", 6), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pattern) + " against " +
                 ::testing::PrintToString(c.name));
    EXPECT_EQ(NamePattern(c.pattern).matches(c.name), c.matches);
  }
}

// On ASCII text the patterns mean what the C library's fnmatch made of them
// before: compared on random patterns of the special characters (leaving out
// an unclosed '[' and collating forms, where that library is not consistent).
TEST(NamePattern, AsciiMatchesAsTheCLibraryDid) {
  std::mt19937 random(16);
  const std::string pattern_characters = "ab.*?[]!^-\\:";
  const std::string name_characters = "ab.]-[!\\";
  const auto draw = [&random](const std::string& from, size_t most) {
    std::string text;
    for (size_t length = random() % (most + 1); length > 0; --length)
      text += from[random() % from.size()];
    return text;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = draw(pattern_characters, 7);
    const size_t open = pattern.find('[');
    if (open != std::string::npos && pattern.find(']', open) == std::string::npos) continue;
    if (pattern.find("[.") != std::string::npos) continue;
    const std::string name = draw(name_characters, 5);
    ASSERT_EQ(NamePattern(pattern).matches(name), fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
        << "pattern " << pattern << " name " << name;
  }
}

}  // namespace
