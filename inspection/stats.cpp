#include "inspection/stats.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "utils/text.h"

namespace stats {

double round2(double value) {
  if (!std::isfinite(value)) return value;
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
