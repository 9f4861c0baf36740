#pragma once
// Which tables a pass measures: shell-style patterns matched against
// "database.table", with the database name as the report shows it.

#include <string>
#include <string_view>
#include <vector>

// One shell pattern, matched character by character: `*` is any run of
// characters, `?` one character, `[...]` one character of a set (`!` or `^`
// first negates; ranges such as `a-z` by code point; ASCII classes such as
// `[:digit:]`), and `\` makes the next character literal. A `[` without its
// `]` is literal. Text is read as UTF-8; a byte that is not part of a valid
// UTF-8 sequence is one character of its own, which only wildcards match.
class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);
  bool matches(std::string_view name) const;

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Item {
    enum class Kind { literal, any_one, any_run, set };
    Item(Kind kind, char32_t character = 0) : kind(kind), character(character) {}
    Kind kind;
    char32_t character;
    bool negated = false;
    std::vector<Range> ranges;
    std::vector<int (*)(int)> classes;
    bool matches(char32_t c) const;
  };
  std::vector<Item> items_;
};

class TableFilter {
 public:
  TableFilter() = default;
  TableFilter(const std::vector<std::string>& include, const std::vector<std::string>& exclude);

  // True when the table is measured: no exclusion pattern matches it, and an
  // inclusion pattern does whenever any is given.
  bool measures(std::string_view database, std::string_view table) const;

  bool empty() const { return include_.empty() && exclude_.empty(); }

 private:
  std::vector<NamePattern> include_;
  std::vector<NamePattern> exclude_;
};
