/*
 * Turns an option's text into a checked value, or into the words that refuse it. The numeric
 * readers parse first and test the range second, so text that does not parse and a value out of
 * range end in the same refusal, which quotes the text as given. The refusal is written only on
 * failure, and the header's setters then return it without touching the target.
 */
#include "healthy_report/option_setters.h"

#include <fmt/format.h>

#include <cmath>

#include "utils/sizes.h"
#include "utils/text.h"

namespace option_values {

std::optional<int64_t> whole_number(std::string_view text, const Bounds& bounds,
                                    std::string& refusal) {
  const auto number = parse_whole_number(text);
  if (number && *number >= bounds.lowest && (!bounds.highest || *number <= *bounds.highest))
    return number;
  const std::string unit = bounds.unit.empty() ? "" : fmt::format(" of {}", bounds.unit);
  // Bounds of 0 to 86400 with the unit "seconds" read "not a whole number of seconds from 0 to
  // 86400".
  const std::string range = bounds.highest
                                ? fmt::format(" from {} to {}", bounds.lowest, *bounds.highest)
                                : fmt::format(" of {} or more", bounds.lowest);
  refusal = "not a whole number" + unit + range + ": " + quoted_value(text);
  return std::nullopt;
}

std::optional<double> ratio(std::string_view text, int lowest, std::string& refusal) {
  const auto number = parse_decimal(trim_blanks(text));
  // An infinity would pass the lower bound, hence the separate finite test.
  if (number && std::isfinite(*number) && *number >= lowest) return number;
  refusal = fmt::format("not a number of {} or more: {}", lowest, quoted_value(text));
  return std::nullopt;
}

std::optional<double> size(std::string_view text, bool above_zero, std::string& refusal) {
  const std::optional<double> bytes = whole_size_in_bytes(text);
  if (bytes && std::isfinite(*bytes) && *bytes >= 0 && !(above_zero && *bytes == 0)) return bytes;
  refusal = std::string(above_zero ? "not a size above 0" : "not a size") +
            " such as 1GB or 500 MB: " + quoted_value(text);
  return std::nullopt;
}

bool file_name(std::string_view text, std::string& refusal) {
  if (!text.empty()) return true;
  refusal = "expected a file name";
  return false;
}

std::string choice_list(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + quoted_value(name);
  return text;
}

}  // namespace option_values
