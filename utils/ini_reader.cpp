/*
 * Turns configuration text into an IniConfig in two steps. Reader first sorts the lines into raw
 * values by section and key, carrying from line to line the current section, the value still open
 * for continuations and the indentation to compare with. Its expanded() then joins each value's
 * lines and hands them to expand_values, so read() has to run first. Syntax errors stop the
 * reading at once with a ConfigError that holds the file name and line number.
 */
#include "utils/ini_reader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/case_folding.h"
#include "utils/errors.h"
#include "utils/ini_interpolation.h"
#include "utils/regular_file.h"
#include "utils/text.h"

namespace {

// Counts leading blanks as code points, not bytes, so a blank encoded in several bytes still
// counts as one column.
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
  // The views point into the caller's text, which must outlive them. Empty lines are kept so that
  // index + 1 is the line number: "a\r\n\nb\n" gives "a", "" and "b".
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

  // Every value expanded (see expand_values).
  IniConfig expanded() const {
    std::map<std::string, IniEntries> sections;
    for (const auto& [name, raw] : sections_) sections[name] = joined(raw);
    return expand_values(file_name_, joined(defaults_), sections);
  }

 private:
  [[noreturn]] void fail(size_t line_number, const std::string& problem) const {
    throw ConfigError(file_name_ + ":" + std::to_string(line_number) + ": " + problem);
  }

  // A line quoted in a message, unless it sets a secret.
  std::string quoted_line(std::string_view line) const {
    const size_t delimiter = line.find_first_of("=:");
    // The key is trimmed and folded as read_line does it, so the secret test sees the same
    // spelling that would be stored.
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
      // A blank line leaves the value open, so "a", a blank line and an indented "b" join to
      // "a\n\nb".
      if (open_value_) open_value_->emplace_back();
      return;
    }
    const size_t indentation = indentation_of(line);
    // Compared with the key's own indentation, not that of the previous continuation. After a key
    // at column 2, a line at column 4 continues it even if it looks like "x = 1" or "[x]", while
    // one at column 2 is read afresh.
    if (open_value_ && indentation > indentation_) {
      open_value_->emplace_back(trimmed);
      return;
    }
    indentation_ = indentation;
    const size_t close = trimmed.rfind(']');
    // The last bracket closes the name and what follows it is ignored: "[a]b] c" opens "a]b". With
    // close at least 2 the name has a character, so "[]" goes on to be read as a key line.
    if (trimmed[0] == '[' && close != std::string_view::npos && close >= 2) {
      open_section(line_number, std::string(trimmed.substr(1, close - 1)));
      return;
    }
    if (!section_) fail(line_number, "key line before any section header: " + quoted_line(trimmed));
    // The first delimiter of either kind splits the line, so "url: a=b" has the key "url" and the
    // value "a=b".
    const size_t delimiter = trimmed.find_first_of("=:");
    if (delimiter == std::string_view::npos) {
      fail(line_number, "line has no '=' or ':' between a key and its value: " + shown(trimmed));
    }
    const std::string_view key_text = trim_blanks_right(trimmed.substr(0, delimiter));
    if (key_text.empty()) fail(line_number, "no key before the delimiter: " + shown(trimmed));
    const std::string key = fold_key(key_text);
    // The section name is part of the pair, so two sections may each set the same key.
    if (!added_.insert({section_name_, key}).second) {
      fail(line_number, "key " + shown(key) + " given twice in section [" + section_name_ + "]");
    }
    RawValue& value = (*section_)[key];
    value = {{std::string(trim_blanks(trimmed.substr(delimiter + 1)))}, line_number};
    open_value_ = &value.lines;
  }

  void open_section(size_t line_number, std::string name) {
    // Without this reset, an indented key just below the header would be appended to the last
    // value of the previous section.
    open_value_ = nullptr;
    // DEFAULT may be opened again and goes on filling the same map; another name may appear once.
    // The match is exact, so "default" is an ordinary section.
    if (name == kDefaultSection) {
      section_ = &defaults_;
    } else {
      if (sections_.count(name)) fail(line_number, "section [" + name + "] given twice");
      section_ = &sections_[name];
    }
    section_name_ = std::move(name);
  }

  static IniEntries joined(const RawSection& raw) {
    IniEntries out;
    for (const auto& [key, raw_value] : raw) {
      std::string value;
      for (size_t i = 0; i < raw_value.lines.size(); ++i) {
        if (i > 0) value += '\n';
        value += raw_value.lines[i];
      }
      out[key] = IniEntry{std::string(trim_blanks_right(value)), raw_value.line_number};
    }
    return out;
  }

  std::string file_name_;
  RawSection defaults_;
  std::map<std::string, RawSection> sections_;
  // (section name, key) pairs seen; DEFAULT keys count across its headers.
  std::set<std::pair<std::string, std::string>> added_;
  // Points to defaults_ or into sections_, and is null until the first header. Map nodes stay in
  // place as others are added, so the pointer remains good.
  RawSection* section_ = nullptr;
  std::string section_name_;
  // The lines of the latest key, inside its map node; null when no value can be continued.
  std::vector<std::string>* open_value_ = nullptr;
  size_t indentation_ = 0;
};

[[noreturn]] void fail_to_read(const std::string& file_name, const std::string& reason) {
  throw ConfigError("cannot read configuration file " + file_name + ": " + reason);
}

// Only a regular file, up to the size cap (kMaxConfigFileSize), read
// without waiting; the values it expands to are bounded by expand_values.
std::string read_configuration_file(const std::string& file_name) {
  try {
    return read_regular_file(file_name, kMaxConfigFileSize);
  } catch (const FileReadError& error) {
    // The reason comes without the file name, which is added here.
    fail_to_read(file_name, error.what());
  }
}

}  // namespace

IniConfig::IniConfig(std::initializer_list<std::pair<const std::string, IniSection>> sections)
    : own_(sections), lent_(std::make_shared<const IniSection>()) {
  for (const auto& [name, values] : own_) {
    // Every key given counts as written by its section, since nothing is lent here.
    for (const auto& [key, value] : values) written_[name].insert(key);
  }
}

IniConfig::IniConfig(std::map<std::string, IniSection> own, IniSection lent,
                     std::map<std::string, std::set<std::string>> written)
    : own_(std::move(own)),
      written_(std::move(written)),
      lent_(std::make_shared<const IniSection>(std::move(lent))) {}

bool IniConfig::contains(const std::string& name) const { return own_.count(name) != 0; }

IniSection IniConfig::at(const std::string& name) const {
  IniSection merged = own_.at(name);
  if (lent_) merged.insert(lent_->begin(), lent_->end());  // the section's own key wins
  return merged;
}

// Names come in the map's sorted order, not in file order.
std::vector<std::string> IniConfig::section_names() const {
  std::vector<std::string> names;
  for (const auto& [name, values] : own_) names.push_back(name);
  return names;
}

std::set<std::string> IniConfig::keys_written(const std::string& name) const {
  const auto found = written_.find(name);
  return found == written_.end() ? std::set<std::string>{} : found->second;
}

// Compares the merged view of each section, so it makes no difference whether a value is the
// section's own or lent, and keys_written is not compared.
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
