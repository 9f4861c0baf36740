/*
 * Searches a table's definition for the requested replication number, folding the text's letters
 * while it compares.
 */
#include "inspection/definition.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "utils/whole_number.h"

namespace {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

bool declares_replication(std::string_view definition, std::optional<int64_t> replica) {
  // The closing quote belongs to the needle, so 1 does not match "10".
  const std::string needle =
      ascii_lower(fmt::format("\"replication_num\" = \"{}\"", number_or_none(replica)));
  const auto fold = [](char a, char b) {
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    // `b` comes from the needle, already in lower case.
    return a == b;
  };
  return std::search(definition.begin(), definition.end(), needle.begin(), needle.end(), fold) != definition.end();
}
