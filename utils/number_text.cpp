#include "utils/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

// The shortest digits that read back as the same double (std::to_chars in
// scientific form without a precision), laid out like this: decimal exponents
// from -4 to 15 in fixed notation with at least one digit after the point
// (3.0, 0.25, 0.0001, 123456789012345.0); beyond that range scientific
// notation with a signed exponent of at least two digits (1e+16, 1.5e-05).
// std::to_chars ignores the locale, so the separator is always a point.
namespace {

// The layout of a value that is the double nearest to a number of
// hundredths below 10^15, as the figures of the framed tables are (they are
// rounded to two decimals): its shortest digits are those of the hundredths,
// since no other decimal of at most 15 significant digits is as near, so
// the text is made from the whole number without the general reading.
std::optional<std::string> hundredths_text(double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude < 1e13)) return std::nullopt;
  const double hundredths = std::nearbyint(magnitude * 100);
  if (hundredths / 100 != magnitude) return std::nullopt;
  const auto count = static_cast<int64_t>(hundredths);
  std::array<char, 32> text{};
  char* end = text.data();
  if (std::signbit(value)) *end++ = '-';
  end = std::to_chars(end, text.data() + text.size(), count / 100).ptr;
  *end++ = '.';
  const auto fraction = static_cast<int>(count % 100);
  *end++ = static_cast<char>('0' + fraction / 10);
  if (fraction % 10 != 0) *end++ = static_cast<char>('0' + fraction % 10);
  return std::string(text.data(), end);
}

}  // namespace

std::string format_double(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (std::optional<std::string> text = hundredths_text(value)) return std::move(*text);

  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific);
  const std::string_view text(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));

  // text is "[-]d[.ddd]e(+|-)dd".
  const bool negative = text.front() == '-';
  const size_t e_pos = text.find('e');
  // At most 17 significant digits.
  std::array<char, 24> digit_buffer{};
  size_t digit_count = 0;
  for (char c : text.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0))) {
    if (c != '.') digit_buffer[digit_count++] = c;
  }
  const std::string_view digits(digit_buffer.data(), digit_count);
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_pos + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // Laid out in place (at most 40 characters), then copied once.
  std::array<char, 64> out_buffer{};
  size_t length = 0;
  const auto put = [&](std::string_view piece) {
    std::copy(piece.begin(), piece.end(), out_buffer.data() + length);
    length += piece.size();
  };
  const auto put_zeros = [&](size_t count) {
    std::fill_n(out_buffer.data() + length, count, '0');
    length += count;
  };
  if (negative) put("-");
  if (exponent >= -4 && exponent <= 15) {
    if (exponent < 0) {
      put("0.");
      put_zeros(static_cast<size_t>(-exponent - 1));
      put(digits);
    } else {
      const size_t integer_digits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= integer_digits) {
        put(digits);
        put_zeros(integer_digits - digits.size());
        put(".0");
      } else {
        put(digits.substr(0, integer_digits));
        put(".");
        put(digits.substr(integer_digits));
      }
    }
  } else {
    put(digits.substr(0, 1));
    if (digits.size() > 1) {
      put(".");
      put(digits.substr(1));
    }
    put(exponent < 0 ? "e-" : "e+");
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) put("0");
    const auto end =
        std::to_chars(out_buffer.data() + length, out_buffer.data() + out_buffer.size(), magnitude);
    length = static_cast<size_t>(end.ptr - out_buffer.data());
  }
  return std::string(out_buffer.data(), length);
}
