#include "utils/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

bool is_blank_code_point(char32_t cp) {
  // Unicode White_Space, plus the four information separators U+001C..U+001F
  // that common INI readers also treat as white space.
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x1C && cp <= 0x20) return true;
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::optional<char32_t> decode_utf8(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
  pos += length;
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (!decode_utf8(text, pos)) return false;
  }
  return true;
}

namespace {

// Length in bytes of the blank code point that ends at `end`, or 0.
size_t blank_length_before(std::string_view text, size_t end) {
  for (size_t length = 1; length <= 4 && length <= end; ++length) {
    size_t pos = end - length;
    const auto cp = decode_utf8(text, pos);
    if (cp && pos == end) return is_blank_code_point(*cp) ? length : 0;
  }
  return 0;
}

// Exact for at most 15 digits without an exponent: the digits form an exact
// integer and the power of ten is exact, so one division rounds correctly.
// This is the common case of size texts and far cheaper than a general reader.
std::optional<double> read_short_decimal(std::string_view digits, size_t digit_count) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (digit_count > 15) return std::nullopt;
  uint64_t mantissa = 0;
  int fraction_digits = -1;
  for (char c : digits) {
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      if (fraction_digits >= 0) ++fraction_digits;
    } else if (c == '.') {
      fraction_digits = 0;
    } else {
      return std::nullopt;  // an exponent
    }
  }
  return static_cast<double>(mantissa) / kPowersOfTen[fraction_digits < 0 ? 0 : fraction_digits];
}

// The power of ten of the number's leading digit, e.g. 2 for "123.4", -3 for
// "0.00123" and 6 for "1.5e6", for a text already checked by parse_decimal
// and holding a non-zero digit. Saturates far beyond the range of a double,
// whose out-of-range values this tells apart: below zero they are too small,
// from zero on too large.
int64_t decimal_exponent(std::string_view number) {
  constexpr int64_t kSaturation = int64_t{1} << 40;
  const size_t exponent_mark = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponent_mark);
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t leading = mantissa.find_first_of("123456789");
  if (leading == std::string_view::npos) return -kSaturation;  // zero never overflows
  int64_t exponent = leading < point ? static_cast<int64_t>(point - leading - 1)
                                     : -static_cast<int64_t>(leading - point);
  if (exponent_mark == std::string_view::npos) return exponent;
  std::string_view written = number.substr(exponent_mark + 1);
  const bool negative = !written.empty() && written[0] == '-';
  if (!written.empty() && (written[0] == '-' || written[0] == '+')) written.remove_prefix(1);
  int64_t magnitude = 0;
  for (char digit : written) {
    magnitude = std::min(kSaturation, magnitude * 10 + (digit - '0'));
  }
  exponent += negative ? -magnitude : magnitude;
  return exponent;
}

}  // namespace

std::string_view trim_blanks_right(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    const auto c = static_cast<unsigned char>(text[end - 1]);
    if (c < 0x80) {
      if (!is_blank_code_point(c)) break;
      --end;
      continue;
    }
    const size_t length = blank_length_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(0, end);
}

std::string_view trim_blanks(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const auto c = static_cast<unsigned char>(text[begin]);
    if (c < 0x80) {
      if (!is_blank_code_point(c)) break;
      ++begin;
      continue;
    }
    size_t pos = begin;
    const auto cp = decode_utf8(text, pos);
    if (!cp || !is_blank_code_point(*cp)) break;
    begin = pos;
  }
  return trim_blanks_right(text.substr(begin));
}

std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t start = 0;
  if (text[0] == '+' || text[0] == '-') start = 1;
  // Only digits, one point and an exponent; from_chars alone would also take
  // "inf", "nan" and hexadecimal forms.
  size_t pos = start;
  size_t mantissa_digits = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++mantissa_digits;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    size_t exponent_digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  if (const auto value = read_short_decimal(text.substr(start), mantissa_digits)) {
    return text[0] == '-' ? -*value : *value;
  }
  double value = 0;
  const char* first = text.data() + start;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero (with its sign).
    value = decimal_exponent(text.substr(start)) < 0 ? 0.0 : HUGE_VAL;
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  return start == 1 && text[0] == '-' ? -value : value;
}

namespace {

void append_escaped(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

// Bytes that may start something a terminal acts on: C0, DEL, and the lead
// byte of C1 code points (or a stray byte of that range); and the lead bytes
// of the bidirectional formatting characters.
bool needs_care(unsigned char byte) {
  return byte < 0x20 || (byte >= 0x7F && byte <= 0xC2) || byte == 0xD8 || byte == 0xE2;
}

bool is_bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

size_t bidi_control_length(std::string_view text, size_t pos) {
  // Every one of them is written with the lead byte 0xD8 or 0xE2.
  if (pos >= text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead != 0xD8 && lead != 0xE2) return 0;
  size_t next = pos;
  const auto cp = decode_utf8(text, next);
  return cp && is_bidi_control(*cp) ? next - pos : 0;
}

std::string printable_line(std::string_view text) {
  if (std::none_of(text.begin(), text.end(),
                   [](char c) { return needs_care(static_cast<unsigned char>(c)); })) {
    return std::string(text);
  }
  std::string line;
  line.reserve(text.size() + 8);
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == '\n' || byte == '\r') {
      line += ' ';
      ++pos;
    } else if (byte < 0x20 || byte == 0x7F) {
      append_escaped(line, byte);
      ++pos;
    } else if (byte < 0x80) {
      line += static_cast<char>(byte);
      ++pos;
    } else {
      size_t next = pos;
      const auto cp = decode_utf8(text, next);
      if (!cp) {
        // Not UTF-8: a stray byte of the C1 range is escaped like one.
        if (byte <= 0x9F) {
          append_escaped(line, byte);
        } else {
          line += static_cast<char>(byte);
        }
        ++pos;
      } else if (*cp >= 0x80 && *cp <= 0x9F) {
        append_escaped(line, static_cast<unsigned>(*cp));
        pos = next;
      } else if (is_bidi_control(*cp)) {
        for (; pos < next; ++pos) append_escaped(line, static_cast<unsigned char>(text[pos]));
      } else {
        line.append(text.substr(pos, next - pos));
        pos = next;
      }
    }
  }
  return line;
}

std::string escaped_utf8(std::string_view text) {
  const bool spells_escape = text.find("\\x") != std::string_view::npos;
  if (!spells_escape && is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    if (!decode_utf8(text, pos)) {
      append_escaped(out, static_cast<unsigned char>(text[start]));
      pos = start + 1;
    } else if (text[start] == '\\' && pos < text.size() && text[pos] == 'x') {
      append_escaped(out, '\\');
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

namespace {

// The number of single-byte insertions, deletions and substitutions that
// turn one text into the other.
size_t edit_distance(std::string_view from, std::string_view to) {
  std::vector<size_t> row(to.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= from.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= to.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] != to[j - 1])});
      diagonal = above;
    }
  }
  return row[to.size()];
}

}  // namespace

std::string_view closest_name(std::string_view text, std::span<const std::string_view> names) {
  return *std::min_element(names.begin(), names.end(), [text](auto left, auto right) {
    return edit_distance(text, left) < edit_distance(text, right);
  });
}
