#include "utils/ini_reader.h"

#include <utf8proc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/errors.h"
#include "utils/text.h"

namespace {

constexpr std::string_view kDefaultSection = "DEFAULT";
// References resolve through at most this many nested expansions.
constexpr int kMaxExpansionDepth = 10;

// A text shown in a message: on one line, quoted, with quotes, backslashes
// and the remaining control characters escaped.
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

using RawSection = std::map<std::string, std::vector<std::string>>;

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

  IniConfig expanded() const {
    const IniSection defaults = joined(defaults_);
    IniConfig config;
    // DEFAULT is expanded on its own too: an error there fails the file.
    for (const auto& [key, value] : defaults)
      expand_value(std::string(kDefaultSection), key, value, defaults);
    for (const auto& [name, raw] : sections_) {
      IniSection merged = joined(raw);
      merged.insert(defaults.begin(), defaults.end());  // the section's own key wins
      IniSection& out = config[name];
      for (const auto& [key, value] : merged) out[key] = expand_value(name, key, value, merged);
    }
    return config;
  }

 private:
  [[noreturn]] void fail(size_t line_number, const std::string& problem) const {
    throw ConfigError(file_name_ + ":" + std::to_string(line_number) + ": " + problem);
  }

  [[noreturn]] void fail_expansion(const std::string& section, const std::string& key,
                                   const std::string& problem) const {
    throw ConfigError(file_name_ + ": section [" + section + "], key " + key + ": " + problem);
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
    if (!section_) fail(line_number, "key line before any section header: " + shown(trimmed));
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
    std::vector<std::string>& value = (*section_)[key];
    value = {std::string(trim_blanks(trimmed.substr(delimiter + 1)))};
    open_value_ = &value;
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

  static IniSection joined(const RawSection& raw) {
    IniSection out;
    for (const auto& [key, lines] : raw) {
      std::string value;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) value += '\n';
        value += lines[i];
      }
      out[key] = std::string(trim_blanks_right(value));
    }
    return out;
  }

  std::string expand_value(const std::string& section, const std::string& key,
                           const std::string& value, const IniSection& scope) const {
    std::string out;
    expand_into(out, section, key, value, scope, 1);
    return out;
  }

  // `%%` is one percent sign; `%(name)s` is the value of the folded name in
  // the scope, itself expanded when it holds a percent sign.
  void expand_into(std::string& out, const std::string& section, const std::string& key,
                   std::string_view rest, const IniSection& scope, int depth) const {
    if (depth > kMaxExpansionDepth) {
      fail_expansion(section, key,
                     "references nested more than " + std::to_string(kMaxExpansionDepth) + " deep");
    }
    while (!rest.empty()) {
      const size_t percent = rest.find('%');
      if (percent == std::string_view::npos) {
        out += rest;
        return;
      }
      out += rest.substr(0, percent);
      rest.remove_prefix(percent);
      const char next = rest.size() > 1 ? rest[1] : '\0';
      if (rest.size() > 1 && next == '%') {
        out += '%';
        rest.remove_prefix(2);
      } else if (rest.size() > 1 && next == '(') {
        const size_t close = rest.find(')', 2);
        if (close == 2 || close == std::string_view::npos || close + 1 >= rest.size() ||
            rest[close + 1] != 's') {
          fail_expansion(section, key, "bad reference " + shown(rest));
        }
        const std::string name = fold_key(rest.substr(2, close - 2));
        rest.remove_prefix(close + 2);
        const auto found = scope.find(name);
        if (found == scope.end()) {
          fail_expansion(section, key, "reference to a missing key " + shown(name));
        }
        if (found->second.find('%') != std::string::npos) {
          expand_into(out, section, key, found->second, scope, depth + 1);
        } else {
          out += found->second;
        }
      } else {
        fail_expansion(section, key, "'%' must be followed by '%' or '(', found: " + shown(rest));
      }
    }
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

}  // namespace

IniConfig parse_ini_text(const std::string& text, const std::string& file_name) {
  Reader reader(file_name);
  reader.read(text);
  return reader.expanded();
}

IniConfig Parser(const std::string& file_name) {
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(file_name.c_str(), "rb"));
  if (!file) {
    throw ConfigError("cannot read configuration file " + file_name + ": " + std::strerror(errno));
  }
  std::string text;
  char buffer[65536];
  while (true) {
    const size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, count);
    if (count < sizeof buffer) break;
  }
  if (std::ferror(file.get())) {
    throw ConfigError("cannot read configuration file " + file_name + ": " + std::strerror(errno));
  }
  return parse_ini_text(text, file_name);
}
