// Fuzzes the readers of numbers and sizes: whole numbers, decimals and the
// size texts of partition and tablet listings.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  try {
    const double bytes = size_in_bytes(text);
    (void)bytes;
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
