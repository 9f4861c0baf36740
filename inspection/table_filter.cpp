#include "inspection/table_filter.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "utils/text.h"

namespace {

// A byte that is not part of valid UTF-8 becomes a value past every code
// point, one per byte value, so that it is one character unlike any other.
constexpr char32_t kStrayByteBase = 0x110000;

std::u32string characters(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    if (const auto cp = decode_utf8(text, pos)) {
      out.push_back(*cp);
    } else {
      out.push_back(kStrayByteBase + static_cast<unsigned char>(text[pos]));
      ++pos;
    }
  }
  return out;
}

// The ASCII character classes of a bracket expression, as the C locale
// defines them; nullptr for a name that is none of them.
int (*character_class(std::u32string_view name))(int) {
  static const std::pair<std::u32string_view, int (*)(int)> kClasses[] = {
      {U"alnum", [](int c) { return std::isalnum(c); }},
      {U"alpha", [](int c) { return std::isalpha(c); }},
      {U"blank", [](int c) { return std::isblank(c); }},
      {U"cntrl", [](int c) { return std::iscntrl(c); }},
      {U"digit", [](int c) { return std::isdigit(c); }},
      {U"graph", [](int c) { return std::isgraph(c); }},
      {U"lower", [](int c) { return std::islower(c); }},
      {U"print", [](int c) { return std::isprint(c); }},
      {U"punct", [](int c) { return std::ispunct(c); }},
      {U"space", [](int c) { return std::isspace(c); }},
      {U"upper", [](int c) { return std::isupper(c); }},
      {U"xdigit", [](int c) { return std::isxdigit(c); }},
  };
  for (const auto& [class_name, test] : kClasses) {
    if (class_name == name) return test;
  }
  return nullptr;
}

int never(int) { return 0; }

}  // namespace

bool NamePattern::Item::matches(char32_t c) const {
  switch (kind) {
    case Kind::literal:
      return c == character;
    case Kind::any_one:
      return true;
    case Kind::any_run:
      return false;
    case Kind::set:
      break;
  }
  bool in_set = std::any_of(ranges.begin(), ranges.end(), [c](const Range& range) {
    return range.first <= c && c <= range.last;
  });
  if (!in_set && c < 0x80) {
    in_set = std::any_of(classes.begin(), classes.end(),
                         [c](int (*test)(int)) { return test(static_cast<int>(c)) != 0; });
  }
  return in_set != negated;
}

NamePattern::NamePattern(std::string_view pattern) {
  const std::u32string text = characters(pattern);
  size_t pos = 0;
  // Reads a bracket expression whose '[' is at `open`; false (nothing
  // added) when it has no closing ']', so that the '[' is literal.
  const auto read_set = [&](size_t open) -> bool {
    Item set(Item::Kind::set);
    size_t at = open + 1;
    if (at < text.size() && (text[at] == U'!' || text[at] == U'^')) {
      set.negated = true;
      ++at;
    }
    for (bool first = true; at < text.size(); first = false) {
      char32_t c = text[at];
      if (c == U']' && !first) {
        items_.push_back(std::move(set));
        pos = at + 1;
        return true;
      }
      if (c == U'[' && at + 1 < text.size() && text[at + 1] == U':') {
        const size_t end = text.find(U":]", at + 2);
        if (end != std::u32string::npos) {
          const auto test = character_class(std::u32string_view(text).substr(at + 2, end - at - 2));
          set.classes.push_back(test ? test : never);
          at = end + 2;
          continue;
        }
      }
      if (c == U'[' && at + 1 < text.size() && (text[at + 1] == U'.' || text[at + 1] == U'=')) {
        // A collating symbol [.x.] or an equivalence class [=x=]: in the C
        // locale, the one character it names (a longer name matches none).
        const char32_t mark[] = {text[at + 1], U']', 0};
        const size_t end = text.find(mark, at + 2);
        if (end != std::u32string::npos) {
          if (end == at + 3) set.ranges.push_back(Range{text[at + 2], text[at + 2]});
          at = end + 2;
          continue;
        }
      }
      if (c == U'\\' && at + 1 < text.size()) c = text[++at];
      ++at;
      char32_t last = c;
      if (at + 1 < text.size() && text[at] == U'-' && text[at + 1] != U']') {
        at += 1;
        last = text[at];
        if (last == U'\\' && at + 1 < text.size()) last = text[++at];
        ++at;
      }
      set.ranges.push_back(Range{c, last});
    }
    return false;
  };
  while (pos < text.size()) {
    const char32_t c = text[pos];
    if (c == U'*') {
      // Several stars in a row match what one does.
      if (items_.empty() || items_.back().kind != Item::Kind::any_run)
        items_.push_back(Item{Item::Kind::any_run});
      ++pos;
    } else if (c == U'?') {
      items_.push_back(Item{Item::Kind::any_one});
      ++pos;
    } else if (c == U'[' && read_set(pos)) {
      // read_set moved pos past the expression.
    } else if (c == U'\\') {
      // A final backslash escapes nothing: the pattern matches no name, as
      // with the C library's fnmatch. An empty set stands for it.
      items_.push_back(pos + 1 < text.size() ? Item(Item::Kind::literal, text[pos + 1])
                                             : Item(Item::Kind::set));
      pos += 2;
    } else {
      items_.push_back(Item{Item::Kind::literal, c});
      ++pos;
    }
  }
}

bool NamePattern::matches(std::string_view name) const {
  const std::u32string text = characters(name);
  // Walks both in step; on a mismatch after a star, the star takes one more
  // character and the walk resumes behind it. Every item but the star
  // matches one character, so this finds a match whenever there is one.
  size_t item = 0;
  size_t at = 0;
  size_t after_star = std::u32string::npos;
  size_t star_covers_to = 0;
  while (at < text.size()) {
    if (item < items_.size() && items_[item].kind == Item::Kind::any_run) {
      after_star = ++item;
      star_covers_to = at;
    } else if (item < items_.size() && items_[item].matches(text[at])) {
      ++item;
      ++at;
    } else if (after_star != std::u32string::npos) {
      item = after_star;
      at = ++star_covers_to;
    } else {
      return false;
    }
  }
  while (item < items_.size() && items_[item].kind == Item::Kind::any_run) ++item;
  return item == items_.size();
}

TableFilter::TableFilter(const std::vector<std::string>& include,
                         const std::vector<std::string>& exclude) {
  for (const std::string& pattern : include) include_.emplace_back(pattern);
  for (const std::string& pattern : exclude) exclude_.emplace_back(pattern);
}

bool TableFilter::measures(std::string_view database, std::string_view table) const {
  if (empty()) return true;
  std::string name;
  name.reserve(database.size() + 1 + table.size());
  name.append(database).append(".").append(table);
  const auto any_matches = [&name](const std::vector<NamePattern>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&name](const NamePattern& pattern) { return pattern.matches(name); });
  };
  if (!include_.empty() && !any_matches(include_)) return false;
  return !any_matches(exclude_);
}
