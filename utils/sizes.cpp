#include "utils/sizes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "utils/text.h"

double size_in_bytes(std::string_view size_text) {
  struct Unit {
    char letter;
    double factor;
  };
  // In order of preference: "12 MB" is megabytes although it also holds "B".
  static constexpr Unit kUnits[] = {{'P', kPetabytes.bytes},
                                    {'T', kTerabytes.bytes},
                                    {'G', kGigabytes.bytes},
                                    {'M', kMegabytes.bytes},
                                    {'K', kKilobytes.bytes}};

  const auto number_before = [&](size_t end) {
    const auto number = parse_decimal(trim_blanks(size_text.substr(0, end)));
    if (!number) throw std::invalid_argument(fmt::format("not a size: '{}'", size_text));
    return *number;
  };
  // One walk finds the first place of every unit.
  size_t first[std::size(kUnits)];
  std::fill(std::begin(first), std::end(first), std::string_view::npos);
  for (size_t i = 1; i < size_text.size(); ++i) {
    if (size_text[i] != 'B') continue;
    for (size_t unit = 0; unit < std::size(kUnits); ++unit) {
      if (size_text[i - 1] == kUnits[unit].letter && first[unit] == std::string_view::npos) {
        first[unit] = i - 1;
      }
    }
  }
  for (size_t unit = 0; unit < std::size(kUnits); ++unit) {
    if (first[unit] != std::string_view::npos)
      return number_before(first[unit]) * kUnits[unit].factor;
  }
  return number_before(size_text.find('B'));
}

std::string size_text(double bytes, SizeUnit unit) {
  if (!std::isfinite(bytes)) return "nan";
  return fmt::format("{:.2f} {}", bytes / unit.bytes, unit.name);
}
