#pragma once
// Dates the history reads back or works out stay between 1970 and the last
// second the system clock counts in nanoseconds within 64 bits (2262-04-11
// 23:47:16 UTC), whatever a file holds or a growth rate gives: each is
// written as a calendar date, and the formatting goes through the system
// clock's time (nanoseconds), which overflows past that second. The
// difference of any two dates fits in 64 bits too.

#include <cstdint>
#include <optional>

#include "history/run_record.h"

namespace history {

constexpr Seconds kEarliestDate{};                                // 1970-01-01 00:00:00 UTC
constexpr Seconds kLatestDate{std::chrono::seconds(9223372036)};  // 2262-04-11 23:47:16 UTC

// Seconds since 1970, as a file holds them, brought within those dates.
Seconds date_of(int64_t seconds_since_1970);

// `days` after `from`, rounded up to the second and brought within those
// dates; absent when `days` is not a finite number.
std::optional<Seconds> date_after(Seconds from, double days);

}  // namespace history
