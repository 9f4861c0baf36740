/*
 * Reads signed 64-bit decimal numbers and writes them back as text. Short runs of digits take a
 * quick path; other input is trimmed, stripped of one sign, checked digit by digit and then tested
 * against the range.
 */
#include "utils/whole_number.h"

#include <charconv>

#include "utils/text.h"

std::optional<int64_t> parse_whole_number(std::string_view text) {
  // Up to 18 bare digits, as listed numbers come, always fit: read at once.
  if (!text.empty() && text.size() <= 18) {
    int64_t value = 0;
    bool bare = true;
    for (char c : text) {
      if (c < '0' || c > '9') {
        bare = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    // Text with a sign, a blank or another character falls through to the full reading below.
    if (bare) return value;
  }
  std::string_view digits = trim_blanks(text);
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // A second sign, as in "+-5", or a blank after the sign is refused here.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read the magnitude unsigned so that the most negative value fits too.
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t max_positive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > max_positive + 1) return std::nullopt;
    // The magnitude 9223372036854775808 has no positive int64_t to negate, so INT64_MIN is
    // returned directly.
    return magnitude == max_positive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > max_positive) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::string number_or_none(std::optional<int64_t> value) {
  return value ? std::to_string(*value) : std::string("None");
}
