#pragma once
// Full Unicode lower case, as configuration keys are folded: one code point
// at a time, with the two context or length changing rules of the
// standard's special casing (capital I with dot above, final sigma).

#include <string>
#include <string_view>

// `key` must be valid UTF-8.
std::string fold_key(std::string_view key);
