#pragma once
// Dates the history reads back or works out stay within the years 1970 to
// 9999, whatever a file holds or a growth rate gives: each is written as a
// calendar date, and the difference of any two must fit in 64 bits.

#include <cstdint>
#include <optional>

#include "history/run_record.h"

namespace history {

constexpr Seconds kEarliestDate{};                                  // 1970-01-01 00:00:00 UTC
constexpr Seconds kLatestDate{std::chrono::seconds(253402300799)};  // 9999-12-31 23:59:59 UTC

// Seconds since 1970, as a file holds them, brought within those years.
Seconds date_of(int64_t seconds_since_1970);

// `days` after `from`, rounded up to the second and brought within those
// years; absent when `days` is not a finite number.
std::optional<Seconds> date_after(Seconds from, double days);

}  // namespace history
