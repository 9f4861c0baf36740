#pragma once
// Numeric helpers for the table measurements: mean and spread of tablet
// sizes, and rounding to two decimals. Invalid operations (an empty list, a
// spread of fewer than two values) give NaN; nothing fails or prints.

#include <cmath>
#include <limits>
#include <vector>

namespace stats {

// The functions take any sequence of doubles (a vector, or the deque that
// holds a long listing's sizes without ever moving them); sums run in
// sequence order, so every container gives bit for bit the same result.

// Arithmetic mean (sum divided by count); NaN for an empty list.
template <class Values = std::vector<double>>
double mean(const Values& values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0;
  for (double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

// Sample variance: squared deviations from the mean summed and divided by
// count - 1; NaN for fewer than two values.
template <class Values = std::vector<double>>
double sample_variance(const Values& values) {
  if (values.size() < 2) return std::numeric_limits<double>::quiet_NaN();
  const double centre = mean(values);
  double squares = 0;
  for (double value : values) squares += (value - centre) * (value - centre);
  return squares / static_cast<double>(values.size() - 1);
}

// Square root of the sample variance; NaN for fewer than two values.
template <class Values = std::vector<double>>
double sample_stddev(const Values& values) {
  return std::sqrt(sample_variance(values));
}

// Nearest value with two decimals, taken from the exact binary value of
// `value` (so 2.675, stored just below the half, gives 2.67); an exact half
// goes to the even neighbour (0.125 gives 0.12). NaN and infinities are
// returned unchanged.
double round2(double value);

}  // namespace stats
