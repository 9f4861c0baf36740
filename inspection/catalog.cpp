#include "inspection/catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "utils/errors.h"

namespace {

// The databases that catalog discovery never inspects (the system ones),
// compared exactly.
const std::vector<std::string> kSystemDatabases{"information_schema", "_statistics_",
                                                "quenfield_monitor"};

// "prefix:name" lists the database `name`; "a:b:c" lists `b`.
std::string database_key(std::string_view listed_name) {
  const size_t colon = listed_name.find(':');
  if (colon == std::string_view::npos) return std::string(listed_name);
  const std::string_view rest = listed_name.substr(colon + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

// The body of a single-quoted SQL string literal holding `text`. Database ids
// come from the frontend's answer; digits pass through unchanged.
std::string sql_literal_body(std::string_view text) {
  std::string body;
  body.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '\'') body += '\\';
    body += c;
  }
  return body;
}

std::optional<std::string> owned(Value value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Appends the OLAP tables of one database; the database enters the map with
// its first OLAP table.
void add_olap_tables(const QueryResult& result, const std::string& sql, const std::string& name,
                     TableMap& tables) {
  for (const NamedRow& row : named_rows(result.fields, result.data)) {
    const std::optional<Value> type = row.find("Type");
    if (!type)
      throw CatalogError(
          fmt::format("the table listing of database '{}' ({}) has no Type column", name, sql));
    if (*type != "OLAP") continue;
    const std::optional<Value> table = row.find("TableName");
    if (!table) {
      throw CatalogError(fmt::format(
          "the table listing of database '{}' ({}) has no TableName column", name, sql));
    }
    tables[name].push_back(owned(*table));
  }
}

}  // namespace

DatabaseMap Catalog::databases() {
  const QueryResult result =
      statements_.query("SHOW PROC '/dbs';", StatementRunner::Subject{"", "", /*catalog=*/true});
  DatabaseMap databases;
  size_t row_number = 0;
  for (Row row : result.data) {
    ++row_number;
    if (row.size() < 2 || !row[1]) {
      throw CatalogError(fmt::format(
          "the database listing (SHOW PROC '/dbs';) has no database name in row {}", row_number));
    }
    databases.assign(database_key(*row[1]), owned(row[0]));
  }
  return databases;
}

TableMap Catalog::tables(const std::vector<std::string>& databases) {
  const DatabaseMap all = this->databases();
  std::vector<std::string> candidates = databases;
  if (candidates.empty()) {
    for (const auto& entry : all) candidates.push_back(entry.first);
  }

  TableMap tables;
  for (const std::string& name : candidates) {
    if (std::find(kSystemDatabases.begin(), kSystemDatabases.end(), name) != kSystemDatabases.end())
      continue;
    const std::optional<std::string>* id = all.find(name);
    if (!id) {
      // Only a configured name can be missing, and it comes from the
      // operator's own file: it is printed as written, tabs and line breaks
      // included.
      console_.warn(
          Problem{Problem::Kind::database_not_found, name, "",
                  fmt::format("The database {} not found,please check config.ini.", name)},
          Console::Text::as_written);
      continue;
    }
    if (!*id)
      throw CatalogError(fmt::format("the database listing gives database '{}' no id", name));
    const std::string sql = "SHOW PROC '/dbs/" + sql_literal_body(**id) + "'";
    add_olap_tables(statements_.query(sql, StatementRunner::Subject{name, "", /*catalog=*/true}),
                    sql, name, tables);
  }
  return tables;
}
