#include "inspection/table_filter.h"

#include <fnmatch.h>

#include <algorithm>

namespace {

bool any_matches(const std::vector<std::string>& patterns, const std::string& name) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
  });
}

}  // namespace

bool TableFilter::measures(std::string_view database, std::string_view table) const {
  if (empty()) return true;
  std::string name;
  name.reserve(database.size() + 1 + table.size());
  name.append(database).append(".").append(table);
  // fnmatch reads C strings: a NUL byte would cut the name short, so that it
  // could match a pattern written for another table. It is read as the
  // symbol for null (U+2400) instead, which only wildcards match.
  for (size_t nul = name.find('\0'); nul != std::string::npos; nul = name.find('\0', nul)) {
    name.replace(nul, 1, "\u2400");
  }
  if (!include_.empty() && !any_matches(include_, name)) return false;
  return !any_matches(exclude_, name);
}
