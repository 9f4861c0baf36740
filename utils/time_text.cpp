/*
 * Formats clock times as UTC text; flooring to whole seconds first keeps fractions out of the
 * printed seconds.
 */
#include "utils/time_text.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(time));
}

std::string utc_time_text(std::chrono::system_clock::time_point time) {
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", std::chrono::floor<std::chrono::seconds>(time));
}
