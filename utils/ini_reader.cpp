#include "utils/ini_reader.h"

#include <utf8proc.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/errors.h"
#include "utils/regular_file.h"
#include "utils/text.h"

namespace {

constexpr std::string_view kDefaultSection = "DEFAULT";
// References resolve through at most this many nested expansions.
constexpr int kMaxExpansionDepth = 10;
// Bounds that keep a hostile file from taking the machine's memory: the file
// itself (kMaxConfigFileSize), one value after expansion, and every stored value of the file
// together (each counted with its key and a fixed cost for its entry).
constexpr size_t kMaxValueLength = 64 * 1024;
constexpr size_t kMaxExpandedTotal = 16 * 1024 * 1024;
constexpr size_t kEntryCost = 64;

// Values of these keys are never quoted in a message.
bool is_secret_key(std::string_view key) { return key.find("password") != std::string_view::npos; }

// A text shown in a message: quoted, with control characters escaped so that
// the message stays on one line.
std::string shown(std::string_view text) {
  std::string out = "'";
  for (char c : printable_line(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<char32_t> code_points_of(std::string_view text) {
  std::vector<char32_t> points;
  size_t pos = 0;
  while (pos < text.size()) {
    if (auto cp = decode_utf8(text, pos)) {
      points.push_back(*cp);
    } else {
      ++pos;  // not reached for validated text
    }
  }
  return points;
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buffer[4];
  const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

bool is_cased(char32_t cp) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
         category == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t cp) {
  switch (cp) {
    case U'\'':
    case U'.':
    case U':':
    case 0xB7:
    case 0x387:
    case 0x55F:
    case 0x5F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      break;
  }
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME ||
         category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_LM ||
         category == UTF8PROC_CATEGORY_SK;
}

// Capital sigma lowers to the final form at the end of a word: a cased letter
// before it and none after it, skipping case-ignorable marks.
bool is_final_sigma(const std::vector<char32_t>& points, size_t index) {
  size_t before = index;
  bool cased_before = false;
  while (before > 0) {
    const char32_t cp = points[--before];
    if (is_case_ignorable(cp)) continue;
    cased_before = is_cased(cp);
    break;
  }
  if (!cased_before) return false;
  for (size_t after = index + 1; after < points.size(); ++after) {
    if (is_case_ignorable(points[after])) continue;
    return !is_cased(points[after]);
  }
  return true;
}

// Full Unicode lower case, as keys are folded: one code point at a time, with
// the two context or length changing rules of the standard's special casing.
std::string fold_key(std::string_view key) {
  const std::vector<char32_t> points = code_points_of(key);
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const char32_t cp = points[i];
    if (cp == 0x130) {  // capital I with dot above: i and a combining dot
      append_utf8(out, U'i');
      append_utf8(out, 0x307);
    } else if (cp == 0x3A3) {
      append_utf8(out, is_final_sigma(points, i) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
  }
  return out;
}

size_t indentation_of(std::string_view line) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < line.size()) {
    const auto cp = decode_utf8(line, pos);
    if (!cp || !is_blank_code_point(*cp)) break;
    ++count;
  }
  return count;
}

// Splits at LF, CR LF and lone CR. A final line break does not start a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\n' || text[pos] == '\r') {
      lines.push_back(text.substr(start, pos - start));
      pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
      start = pos;
    } else {
      ++pos;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A value as written: its lines (continuations included) and the line
// number of its key.
struct RawValue {
  std::vector<std::string> lines;
  size_t line_number = 0;
};
using RawSection = std::map<std::string, RawValue>;

// A value joined into one text, not yet expanded.
struct Entry {
  std::string text;
  size_t line_number = 0;
};
using Entries = std::map<std::string, Entry>;

// An expanded value and the nesting its references need: 1 when it holds no
// reference to a value with a percent sign, one more per level otherwise.
struct Resolved {
  std::string value;
  int depth = 1;
};
using ResolvedMap = std::map<std::string, Resolved>;

// The folded names of the references `%(name)s` in a text. Malformed ones are
// skipped: expanding the text reports them.
std::vector<std::string> references_in(std::string_view text) {
  std::vector<std::string> names;
  size_t pos = 0;
  while ((pos = text.find('%', pos)) != std::string_view::npos) {
    if (pos + 1 < text.size() && text[pos + 1] == '(') {
      const size_t close = text.find(')', pos + 2);
      if (close == std::string_view::npos) break;
      names.push_back(fold_key(text.substr(pos + 2, close - pos - 2)));
      pos = close + 1;
    } else {
      pos += 2;
    }
  }
  return names;
}

// Expands the values of one section. A section sees its own keys and the
// ones DEFAULT lends; a lent value whose references reach none of the
// section's own keys reads the same everywhere and is taken from the DEFAULT
// expansion (`shared`) instead of being expanded again.
class Scope {
 public:
  struct Shared {
    const ResolvedMap* values;
    const std::set<std::string>* changed;  // lent keys that read differently here
  };

  Scope(const std::string& file_name, const std::string& section, const Entries* own,
        const Entries& lent, std::optional<Shared> shared)
      : file_name_(file_name), section_(section), own_(own), lent_(lent), shared_(shared) {}

  // Expands `key` as a value of the section; errors name this key.
  const Resolved& resolve_top(const std::string& key) {
    top_key_ = &key;
    if (const Resolved* known = known_value(key)) return *known;
    return compute(key, 0, is_secret_key(key));
  }

 private:
  const Entry* find(const std::string& name) const {
    if (own_) {
      const auto found = own_->find(name);
      if (found != own_->end()) return &found->second;
    }
    const auto found = lent_.find(name);
    return found == lent_.end() ? nullptr : &found->second;
  }

  const Resolved* known_value(const std::string& name) const {
    const auto memo = memo_.find(name);
    if (memo != memo_.end()) return &memo->second;
    if (shared_ && !(own_ && own_->count(name)) && !shared_->changed->count(name)) {
      const auto found = shared_->values->find(name);
      if (found != shared_->values->end()) return &found->second;
    }
    return nullptr;
  }

  // Expands `name` as a reference met at nesting `depth`.
  const Resolved& compute(const std::string& name, int depth, bool secret) {
    if (!in_progress_.insert(name).second) fail_nesting();  // a cycle never ends
    Resolved resolved;
    resolved.depth = scan(resolved.value, find(name)->text, depth + 1, secret);
    in_progress_.erase(name);
    return memo_[name] = std::move(resolved);
  }

  // `%%` is one percent sign; `%(name)s` is the value of the folded name,
  // itself expanded when it holds a percent sign. Returns the nesting used.
  int scan(std::string& out, std::string_view rest, int depth, bool secret) {
    if (depth > kMaxExpansionDepth) fail_nesting();
    int needed = 1;
    while (!rest.empty()) {
      const size_t percent = rest.find('%');
      if (percent == std::string_view::npos) {
        append(out, rest);
        break;
      }
      append(out, rest.substr(0, percent));
      rest.remove_prefix(percent);
      const char next = rest.size() > 1 ? rest[1] : '\0';
      if (rest.size() > 1 && next == '%') {
        append(out, "%");
        rest.remove_prefix(2);
      } else if (rest.size() > 1 && next == '(') {
        const size_t close = rest.find(')', 2);
        if (close == 2 || close == std::string_view::npos || close + 1 >= rest.size() ||
            rest[close + 1] != 's') {
          fail_value("bad reference", " ", rest, secret);
        }
        const std::string name = fold_key(rest.substr(2, close - 2));
        rest.remove_prefix(close + 2);
        const Entry* entry = find(name);
        if (!entry) fail_value("reference to a missing key", " ", name, secret);
        if (entry->text.find('%') == std::string::npos) {
          append(out, entry->text);
          continue;
        }
        const Resolved* known = known_value(name);
        if (known && depth + known->depth > kMaxExpansionDepth) fail_nesting();
        const Resolved& referenced =
            known ? *known : compute(name, depth, secret || is_secret_key(name));
        needed = std::max(needed, referenced.depth + 1);
        append(out, referenced.value);
      } else {
        fail_value("'%' must be followed by '%' or '('", ", found: ", rest, secret);
      }
    }
    return needed;
  }

  // Checked before the text is added, so that no value grows past the cap.
  void append(std::string& out, std::string_view text) const {
    if (out.size() + text.size() > kMaxValueLength) {
      fail("the value is longer than " + std::to_string(kMaxValueLength / 1024) +
           " KiB once its references are expanded");
    }
    out += text;
  }

  [[noreturn]] void fail_nesting() const {
    fail("references nested more than " + std::to_string(kMaxExpansionDepth) + " deep");
  }

  // A problem with a piece of a value: the piece is quoted, unless the value
  // belongs to a secret, which is named by its file, line and key alone.
  [[noreturn]] void fail_value(const std::string& problem, const std::string& separator,
                               std::string_view piece, bool secret) const {
    if (!secret) fail(problem + separator + shown(piece));
    const Entry* top = find(*top_key_);
    throw ConfigError(file_name_ + ":" + std::to_string(top->line_number) + ": section [" +
                      section_ + "], key " + *top_key_ + ": " + problem +
                      " (the value is not shown)");
  }

  [[noreturn]] void fail(const std::string& problem) const {
    throw ConfigError(file_name_ + ": section [" + section_ + "], key " + *top_key_ + ": " +
                      problem);
  }

  const std::string& file_name_;
  const std::string& section_;
  const Entries* own_;
  const Entries& lent_;
  std::optional<Shared> shared_;
  const std::string* top_key_ = nullptr;
  ResolvedMap memo_;
  std::set<std::string> in_progress_;
};

class Reader {
 public:
  explicit Reader(std::string file_name) : file_name_(std::move(file_name)) {}

  void read(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    // The whole text is decoded before any line is read.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!is_valid_utf8(lines[i])) fail(i + 1, "text is not valid UTF-8");
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
      fail(1, "the file starts with a byte-order mark, so its first line is not a section header");
    }
    for (size_t i = 0; i < lines.size(); ++i) read_line(i + 1, lines[i]);
  }

  // DEFAULT is expanded once, on its own (an error there fails the file).
  // Each section then expands its own keys and those lent keys whose
  // references reach one of its own keys; the other lent keys read as in
  // DEFAULT and are shared, so the work grows with the file, not with
  // sections times lent keys.
  IniConfig expanded() const {
    const std::string default_name(kDefaultSection);
    const Entries defaults = joined(defaults_);
    Scope default_scope(file_name_, default_name, nullptr, defaults, std::nullopt);
    ResolvedMap lent_values;
    for (const auto& [key, entry] : defaults) lent_values[key] = default_scope.resolve_top(key);

    IniSection lent;
    for (const auto& [key, resolved] : lent_values) lent[key] = resolved.value;
    size_t total = stored_cost(lent);
    const auto referrers = lent_referrers(defaults);
    std::map<std::string, IniSection> sections;
    for (const auto& [name, raw] : sections_) {
      const Entries own = joined(raw);
      const std::set<std::string> changed = lent_keys_reaching(own, referrers);
      Scope scope(file_name_, name, &own, defaults, Scope::Shared{&lent_values, &changed});
      std::set<std::string> keys(changed);
      for (const auto& [key, entry] : own) keys.insert(key);
      IniSection& values = sections[name];
      for (const std::string& key : keys) values[key] = scope.resolve_top(key).value;
      total += stored_cost(values);
      if (total > kMaxExpandedTotal) {
        throw ConfigError(file_name_ + ": the values expand to more than " +
                          std::to_string(kMaxExpandedTotal / (1024 * 1024)) + " MiB in all");
      }
    }
    return IniConfig(std::move(sections), std::move(lent));
  }

 private:
  [[noreturn]] void fail(size_t line_number, const std::string& problem) const {
    throw ConfigError(file_name_ + ":" + std::to_string(line_number) + ": " + problem);
  }

  // A line quoted in a message, unless it sets a secret.
  std::string quoted_line(std::string_view line) const {
    const size_t delimiter = line.find_first_of("=:");
    if (delimiter != std::string_view::npos &&
        is_secret_key(fold_key(trim_blanks_right(line.substr(0, delimiter))))) {
      return "(a secret's line, not shown)";
    }
    return shown(line);
  }

  void read_line(size_t line_number, std::string_view line) {
    const std::string_view trimmed = trim_blanks(line);
    // Whole-line comments neither add to a value nor end it.
    if (!trimmed.empty() && (trimmed[0] == '#' || trimmed[0] == ';')) return;
    if (trimmed.empty()) {
      if (open_value_) open_value_->emplace_back();
      return;
    }
    const size_t indentation = indentation_of(line);
    if (open_value_ && indentation > indentation_) {
      open_value_->emplace_back(trimmed);
      return;
    }
    indentation_ = indentation;
    const size_t close = trimmed.rfind(']');
    if (trimmed[0] == '[' && close != std::string_view::npos && close >= 2) {
      open_section(line_number, std::string(trimmed.substr(1, close - 1)));
      return;
    }
    if (!section_) fail(line_number, "key line before any section header: " + quoted_line(trimmed));
    const size_t delimiter = trimmed.find_first_of("=:");
    if (delimiter == std::string_view::npos) {
      fail(line_number, "line has no '=' or ':' between a key and its value: " + shown(trimmed));
    }
    const std::string_view key_text = trim_blanks_right(trimmed.substr(0, delimiter));
    if (key_text.empty()) fail(line_number, "no key before the delimiter: " + shown(trimmed));
    const std::string key = fold_key(key_text);
    if (!added_.insert({section_name_, key}).second) {
      fail(line_number, "key " + shown(key) + " given twice in section [" + section_name_ + "]");
    }
    RawValue& value = (*section_)[key];
    value = {{std::string(trim_blanks(trimmed.substr(delimiter + 1)))}, line_number};
    open_value_ = &value.lines;
  }

  void open_section(size_t line_number, std::string name) {
    open_value_ = nullptr;
    if (name == kDefaultSection) {
      section_ = &defaults_;
    } else {
      if (sections_.count(name)) fail(line_number, "section [" + name + "] given twice");
      section_ = &sections_[name];
    }
    section_name_ = std::move(name);
  }

  static Entries joined(const RawSection& raw) {
    Entries out;
    for (const auto& [key, raw_value] : raw) {
      std::string value;
      for (size_t i = 0; i < raw_value.lines.size(); ++i) {
        if (i > 0) value += '\n';
        value += raw_value.lines[i];
      }
      out[key] = Entry{std::string(trim_blanks_right(value)), raw_value.line_number};
    }
    return out;
  }

  // For each lent key, the lent keys whose values refer to it.
  static std::map<std::string, std::vector<std::string>> lent_referrers(const Entries& defaults) {
    std::map<std::string, std::vector<std::string>> referrers;
    for (const auto& [key, entry] : defaults) {
      for (std::string& name : references_in(entry.text)) referrers[std::move(name)].push_back(key);
    }
    return referrers;
  }

  // The lent keys whose references lead, directly or through other lent
  // keys, to a key that the section sets itself.
  static std::set<std::string> lent_keys_reaching(
      const Entries& own, const std::map<std::string, std::vector<std::string>>& referrers) {
    std::set<std::string> reached;
    std::vector<std::string> pending;
    for (const auto& [key, entry] : own) pending.push_back(key);
    while (!pending.empty()) {
      const std::string key = std::move(pending.back());
      pending.pop_back();
      const auto found = referrers.find(key);
      if (found == referrers.end()) continue;
      for (const std::string& referrer : found->second) {
        if (!own.count(referrer) && reached.insert(referrer).second) pending.push_back(referrer);
      }
    }
    return reached;
  }

  static size_t stored_cost(const IniSection& values) {
    size_t cost = 0;
    for (const auto& [key, value] : values) cost += key.size() + value.size() + kEntryCost;
    return cost;
  }

  std::string file_name_;
  RawSection defaults_;
  std::map<std::string, RawSection> sections_;
  // (section name, key) pairs seen; DEFAULT keys count across its headers.
  std::set<std::pair<std::string, std::string>> added_;
  RawSection* section_ = nullptr;
  std::string section_name_;
  std::vector<std::string>* open_value_ = nullptr;
  size_t indentation_ = 0;
};

[[noreturn]] void fail_to_read(const std::string& file_name, const std::string& reason) {
  throw ConfigError("cannot read configuration file " + file_name + ": " + reason);
}

// Only a regular file, up to the size cap, read without waiting.
std::string read_configuration_file(const std::string& file_name) {
  try {
    return read_regular_file(file_name, kMaxConfigFileSize);
  } catch (const FileReadError& error) {
    fail_to_read(file_name, error.what());
  }
}

}  // namespace

IniConfig::IniConfig(std::initializer_list<std::pair<const std::string, IniSection>> sections)
    : own_(sections), lent_(std::make_shared<const IniSection>()) {}

IniConfig::IniConfig(std::map<std::string, IniSection> own, IniSection lent)
    : own_(std::move(own)), lent_(std::make_shared<const IniSection>(std::move(lent))) {}

bool IniConfig::contains(const std::string& name) const { return own_.count(name) != 0; }

IniSection IniConfig::at(const std::string& name) const {
  IniSection merged = own_.at(name);
  if (lent_) merged.insert(lent_->begin(), lent_->end());  // the section's own key wins
  return merged;
}

std::vector<std::string> IniConfig::section_names() const {
  std::vector<std::string> names;
  for (const auto& [name, values] : own_) names.push_back(name);
  return names;
}

bool operator==(const IniConfig& left, const IniConfig& right) {
  if (left.section_names() != right.section_names()) return false;
  for (const std::string& name : left.section_names()) {
    if (left.at(name) != right.at(name)) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const IniConfig& config) {
  for (const std::string& name : config.section_names()) {
    out << '[' << name << "]";
    for (const auto& [key, value] : config.at(name)) out << ' ' << key << '=' << shown(value);
    out << "; ";
  }
  return out;
}

IniConfig parse_ini_text(const std::string& text, const std::string& file_name) {
  Reader reader(file_name);
  reader.read(text);
  return reader.expanded();
}

IniConfig Parser(const std::string& file_name) {
  return parse_ini_text(read_configuration_file(file_name), file_name);
}
