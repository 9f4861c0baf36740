#include "utils/sizes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "utils/text.h"

namespace {

// The common shape of a listed size, read in one pass: up to 15 digits with
// at most one point, then optionally one space and "B" or a unit ("523.117
// MB", "0.000 ", "7B"). The value is computed exactly as the general reader
// computes it (the digits as a whole number over a power of ten, times the
// unit's factor); any other text gets std::nullopt and is read in full.
std::optional<double> plain_size(std::string_view text) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  uint64_t mantissa = 0;
  size_t digits = 0;
  int fraction_digits = -1;
  size_t pos = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      ++digits;
      if (fraction_digits >= 0) ++fraction_digits;
    } else if (c == '.' && fraction_digits < 0) {
      fraction_digits = 0;
    } else {
      break;
    }
  }
  if (digits == 0 || digits > 15) return std::nullopt;
  std::string_view unit = text.substr(pos);
  if (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  const double number =
      static_cast<double>(mantissa) / kPowersOfTen[fraction_digits < 0 ? 0 : fraction_digits];
  if (unit.empty() || unit == "B") return number;
  if (unit.size() != 2 || unit[1] != 'B') return std::nullopt;
  switch (unit[0]) {
    case 'K':
      return number * kKilobytes.bytes;
    case 'M':
      return number * kMegabytes.bytes;
    case 'G':
      return number * kGigabytes.bytes;
    case 'T':
      return number * kTerabytes.bytes;
    case 'P':
      return number * kPetabytes.bytes;
    default:
      return std::nullopt;
  }
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The units a size is written in, beside plain bytes.
constexpr SizeUnit kUnitsWritten[] = {kKilobytes, kMegabytes, kGigabytes, kTerabytes, kPetabytes};

}  // namespace

double size_in_bytes(std::string_view size_text) {
  // Every tablet row has a size: most are read here.
  if (const std::optional<double> plain = plain_size(size_text)) return *plain;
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

std::optional<double> whole_size_in_bytes(std::string_view text) {
  const std::string_view size = trim_blanks(text);
  size_t unit_start = size.size();
  while (unit_start > 0 && is_ascii_letter(size[unit_start - 1])) --unit_start;
  const std::string_view unit = size.substr(unit_start);
  double factor = 1.0;
  if (!unit.empty() && unit != "B") {
    const auto known = std::find_if(std::begin(kUnitsWritten), std::end(kUnitsWritten),
                                    [&](const SizeUnit& written) { return unit == written.name; });
    if (known == std::end(kUnitsWritten)) return std::nullopt;
    factor = known->bytes;
  }
  const auto number = parse_decimal(trim_blanks(size.substr(0, unit_start)));
  if (!number) return std::nullopt;
  return *number * factor;
}

std::string size_text(double bytes, SizeUnit unit) {
  if (!std::isfinite(bytes)) return "nan";
  return fmt::format("{:.2f} {}", bytes / unit.bytes, unit.name);
}

int64_t buckets_for_tablets(double partition_bytes, double target_bytes) {
  // Compared as a double before any conversion: only a count that fits converts.
  constexpr double kMostBuckets = 4611686018427387904.0;  // 2^62
  if (!(target_bytes > 0) || !(partition_bytes > 0)) return 1;
  const double buckets = std::ceil(partition_bytes / target_bytes);
  if (!(buckets < kMostBuckets)) return static_cast<int64_t>(kMostBuckets);
  return std::max<int64_t>(1, static_cast<int64_t>(buckets));
}
