/*
 * Lower-cases a UTF-8 key through utf8proc. The key is first decoded in full, because the form of
 * a capital sigma depends on the characters on both sides of it. Each code point is then mapped
 * and encoded straight onto the output, so the original sequence stays unchanged for those
 * look-arounds.
 */
#include "utils/case_folding.h"

#include <utf8proc.h>

#include <vector>

#include "utils/text.h"

namespace {

std::vector<char32_t> code_points_of(std::string_view text) {
  std::vector<char32_t> points;
  size_t pos = 0;
  while (pos < text.size()) {
    // On failure decode_utf8 leaves `pos` where it was, so the else branch must advance it or the
    // loop would never end; the bad byte is dropped.
    if (auto cp = decode_utf8(text, pos)) {
      points.push_back(*cp);
    } else {
      ++pos;  // not reached for validated text
    }
  }
  return points;
}

void append_utf8(std::string& out, char32_t cp) {
  // Four bytes hold the longest UTF-8 sequence; no terminator is written, so the returned length
  // bounds the append.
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
  // These punctuation marks fall outside the categories tested below, so without the list an
  // apostrophe inside a word would end the sigma scan.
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
  // A sigma standing alone, or after a space or digit, takes the ordinary form 0x3C3.
  if (!cased_before) return false;
  for (size_t after = index + 1; after < points.size(); ++after) {
    if (is_case_ignorable(points[after])) continue;
    return !is_cased(points[after]);
  }
  return true;
}

}  // namespace

std::string fold_key(std::string_view key) {
  const std::vector<char32_t> points = code_points_of(key);
  std::string out;
  // Only a first guess: 0x130 grows from two bytes to three.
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
