#pragma once
// Numeric helpers for the table measurements: mean and spread of tablet
// sizes, and rounding to two decimals. Invalid operations (an empty list, a
// spread of fewer than two values) give NaN; nothing fails or prints.

#include <vector>

namespace stats {

// Arithmetic mean (sum divided by count); NaN for an empty list.
double mean(const std::vector<double>& values);

// Sample variance: squared deviations from the mean summed and divided by
// count - 1; NaN for fewer than two values.
double sample_variance(const std::vector<double>& values);

// Square root of the sample variance; NaN for fewer than two values.
double sample_stddev(const std::vector<double>& values);

// Nearest value with two decimals, taken from the exact binary value of
// `value` (so 2.675, stored just below the half, gives 2.67); an exact half
// goes to the even neighbour (0.125 gives 0.12). NaN and infinities are
// returned unchanged.
double round2(double value);

}  // namespace stats
