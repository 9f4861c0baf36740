/*
 * Both functions clamp in seconds, so a count or growth rate far outside the range lands on its
 * nearest end instead of failing; only a day count that is NaN or infinite gives no date.
 */
#include "history/dates.h"

#include <algorithm>
#include <cmath>

namespace history {

Seconds date_of(int64_t seconds_since_1970) {
  const int64_t bounded =
      std::clamp<int64_t>(seconds_since_1970, kEarliestDate.time_since_epoch().count(),
                          kLatestDate.time_since_epoch().count());
  return Seconds(std::chrono::seconds(bounded));
}

std::optional<Seconds> date_after(Seconds from, double days) {
  // NaN would pass through std::clamp unchanged, and converting it to an integer is undefined.
  if (!std::isfinite(days)) return std::nullopt;
  const double start =
      static_cast<double>(std::clamp(from, kEarliestDate, kLatestDate).time_since_epoch().count());
  // Bounded as a double first: only a value within the years converts.
  const double at = std::clamp(start + std::ceil(days * 86400.0),
                               static_cast<double>(kEarliestDate.time_since_epoch().count()),
                               static_cast<double>(kLatestDate.time_since_epoch().count()));
  return Seconds(std::chrono::seconds(static_cast<int64_t>(at)));
}

}  // namespace history
