#include "inspection/stats.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include "utils/text.h"

namespace stats {

namespace {

// round2 for magnitudes below 10^12, without text: the hundredths then fit
// in 15 digits, where reading the text back is that whole number over 100.
// The product with 100 is rounded, but its rounding error is exactly
// representable and std::fma gives it, so whether the exact hundredths lie
// above, below or on the half is decided exactly.
std::optional<double> round2_small(double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude < 1e12)) return std::nullopt;
  // Far below a half hundredth: zero, with the sign the text keeps ("-0.00").
  if (magnitude < 1e-3) return std::copysign(0.0, value);
  const double scaled = magnitude * 100;
  const double error = std::fma(magnitude, 100.0, -scaled);
  double whole = std::floor(scaled);
  // Exact in sign: a non-zero difference is at least a unit in the last
  // place of `scaled`, more than the error can make up.
  const double past_half = (scaled - whole) - 0.5;
  const bool odd = static_cast<int64_t>(whole) % 2 != 0;
  if (past_half > 0 || (past_half == 0 && (error > 0 || (error == 0 && odd)))) whole += 1;
  return std::copysign(whole / 100, value);
}

}  // namespace

double round2(double value) {
  if (!std::isfinite(value)) return value;
  if (const std::optional<double> rounded = round2_small(value)) return *rounded;
  // std::to_chars with a precision rounds the exact binary value as printf
  // does in the C locale (halves to even) and never depends on the process
  // locale. The largest double needs 309 digits before the point.
  char text[400];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  if (error != std::errc())
    throw std::logic_error("round2: a finite double did not fit its text buffer");
  const auto rounded = parse_decimal(std::string_view(text, static_cast<size_t>(end - text)));
  if (!rounded) throw std::logic_error("round2: cannot read back its own text");
  return *rounded;
}

}  // namespace stats
