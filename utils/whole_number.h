#pragma once
// Whole numbers as the command line and the configuration write them:
// optional blanks, an optional sign, ASCII decimal digits, optional blanks.
// Values outside the 64-bit signed range are refused as not whole numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::optional<int64_t> parse_whole_number(std::string_view text);

// Plain decimal (no plus sign, no leading zeros), or "None" when absent.
std::string number_or_none(std::optional<int64_t> value);
