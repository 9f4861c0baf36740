#pragma once
// A simulated frontend for one test and a BaseCheck connected to it that
// prints into a string.

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "inspection/base_check.h"
#include "support/process.h"

constexpr const char* kRedStart = "\x1b[31m";
constexpr const char* kRedEnd = "\x1b[0m";

inline std::string red_line(const std::string& text) { return kRedStart + text + kRedEnd + "\n"; }

struct ConnectedCheck {
  explicit ConnectedCheck(const nlohmann::json& cluster)
      : frontend(cluster),
        check(std::make_unique<BaseCheck>("127.0.0.1", frontend.port(), "root", "", "_statistics_",
                                          out)) {}

  // The printed lines since the last call, and the statements the frontend
  // received since the last call.
  std::string take_output() {
    std::string text = out.str();
    out.str("");
    return text;
  }
  std::vector<std::string> take_statements() {
    std::vector<std::string> all = frontend.statements();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  }

  FrontendProcess frontend;
  std::ostringstream out;
  std::unique_ptr<BaseCheck> check;
  size_t seen = 0;
};

// Lists are taken as vectors: a braced list holding one json would otherwise
// be read as a copy of that json, not as a list of it.

// One database with the given tables.
inline nlohmann::json database(const std::string& name, const std::vector<nlohmann::json>& tables,
                               const std::string& id = "") {
  nlohmann::json db = {{"name", name}, {"tables", tables}};
  if (!id.empty()) db["id"] = id;
  return db;
}

// One table with the given partitions and tablets; the definition is the
// frontend's default unless given.
inline nlohmann::json table(const std::string& name, const std::vector<nlohmann::json>& partitions,
                            const nlohmann::json& tablets, const nlohmann::json& create = nullptr) {
  nlohmann::json t = {
      {"name", name}, {"type", "OLAP"}, {"partitions", partitions}, {"tablets", tablets}};
  if (!create.is_null()) t["create"] = create;
  return t;
}

inline nlohmann::json typed(const std::string& name, const std::string& type) {
  return {{"name", name}, {"type", type}};
}

inline nlohmann::json partition(const std::string& name, int replication_num, int buckets,
                                const nlohmann::json& data_size) {
  return {{"PartitionName", name},
          {"ReplicationNum", std::to_string(replication_num)},
          {"Buckets", std::to_string(buckets)},
          {"DataSize", data_size}};
}

// A raw answer for one exact statement. Rows are vectors for the same reason
// as above: {{"a", "b"}} alone would read as an object.
inline nlohmann::json override_rows(const std::string& sql, const std::vector<std::string>& columns,
                                    const std::vector<std::vector<nlohmann::json>>& rows) {
  nlohmann::json raw_rows = nlohmann::json::array();
  for (const auto& row : rows) raw_rows.push_back(row);
  return {{"sql", sql}, {"columns", columns}, {"rows", raw_rows}};
}
