// Fuzzes the readers of numbers and sizes: whole numbers, decimals and the
// size texts of partition and tablet listings.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "utils/sizes.h"
#include "utils/text.h"
#include "utils/whole_number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto number = parse_whole_number(text)) {
    // A whole number reads back from its plain decimal form.
    if (parse_whole_number(number_or_none(number)) != number) std::abort();
  }
  if (const auto value = parse_decimal(text)) {
    if (std::isnan(*value)) std::abort();
  }
  trim_blanks(text);
  // A leading blank sends any text to the general size reader: the quick
  // reading of the usual shape must give what it gives.
  const auto read_size = [](const std::string& size_text) -> std::optional<double> {
    try {
      return size_in_bytes(size_text);
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  };
  const std::optional<double> bytes = read_size(text);
  const std::optional<double> general = read_size(" " + text);
  if (bytes.has_value() != general.has_value()) std::abort();
  if (bytes && !(*bytes == *general || (std::isnan(*bytes) && std::isnan(*general)))) std::abort();
  return 0;
}
