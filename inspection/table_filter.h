#pragma once
// Which tables a pass measures: shell-style patterns (as fnmatch reads them)
// matched against "database.table", with the database name as the report
// shows it.

#include <string>
#include <string_view>
#include <vector>

class TableFilter {
 public:
  TableFilter() = default;
  TableFilter(std::vector<std::string> include, std::vector<std::string> exclude)
      : include_(std::move(include)), exclude_(std::move(exclude)) {}

  // True when the table is measured: no exclusion pattern matches it, and an
  // inclusion pattern does whenever any is given.
  bool measures(std::string_view database, std::string_view table) const;

  bool empty() const { return include_.empty() && exclude_.empty(); }

 private:
  std::vector<std::string> include_;
  std::vector<std::string> exclude_;
};
