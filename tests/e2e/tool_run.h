#pragma once
// Helpers of the end-to-end tests that run the built program with options
// beyond the framed tables: one run against a frontend of its own, and small
// cluster descriptions.

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace tool_run {

using nlohmann::json;

struct ToolRun {
  ProcessResult result;
  std::vector<std::string> statements;
};

// One run of the tool against its own frontend for `cluster`; `databases` is
// the configured list.
inline ToolRun run_tool(const json& cluster, const std::vector<std::string>& args,
                        const std::string& databases = "", const TempDir* work = nullptr) {
  FrontendProcess frontend(cluster);
  TempDir own;
  const TempDir& dir = work ? *work : own;
  const std::string user = cluster.value("user", "root");
  const std::string password = cluster.value("password", "");
  std::vector<std::string> all = {"--config",
                                  frontend.write_config(dir, databases, user, password)};
  all.insert(all.end(), args.begin(), args.end());
  ToolRun run;
  run.result = run_program(built_program("healthy_report"), all, {}, dir.path());
  run.statements = frontend.statements();
  return run;
}

inline json demo_cluster() {
  std::ifstream in(std::string(HR_SOURCE_DIR) + "/demo/cluster.json");
  return json::parse(in);
}

inline json partition(const std::string& name, int replication_num, int buckets,
                      const std::string& size) {
  return {{"PartitionName", name},
          {"ReplicationNum", std::to_string(replication_num)},
          {"Buckets", std::to_string(buckets)},
          {"DataSize", size}};
}

inline json tablet(const json& size, const json& backend) {
  return {{"DataSize", size}, {"BackendId", backend}};
}

inline json olap(const std::string& name, const std::vector<json>& partitions,
                 const std::vector<json>& tablets) {
  return {{"name", name}, {"partitions", partitions}, {"tablets", tablets}};
}

using ::read_file;

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A cluster whose one big table has the given tablet sizes.
inline json skew_cluster(const std::vector<std::string>& sizes, int replication_num = 3) {
  std::vector<json> tablets;
  for (size_t i = 0; i < sizes.size(); ++i)
    tablets.push_back(tablet(sizes[i], std::to_string(i + 1)));
  return json{
      {"databases",
       {{{"name", "db"},
         {"tables", {olap("big", {partition("p1", replication_num, 2, "2 GB")}, tablets)}}}}}};
}

// A cluster with undefined figures, node figures and every kind of problem.
inline json troubled_cluster() {
  const std::vector<json> one_partition = {partition("p1", 3, 2, "2 GB")};
  return json{{"databases",
               {{{"name", "shop"},
                 {"tables",
                  {olap("even", one_partition,
                        {tablet("1 GB", "10002"), tablet("0.5 GB", "9"), tablet("0.5 GB", "9")}),
                   olap("none", one_partition, {}),
                   olap("single", {partition("p1", 1, 1, "5 MB")}, {tablet("5 MB", nullptr)}),
                   olap("flaky", one_partition, {tablet("1 MB", "9")}),
                   olap("tabletfail", one_partition, {tablet("1 MB", "9")})}}}}},
              {"overrides",
               {{{"sql", "show create table `shop`.`flaky`;"},
                 {"error", {{"code", 1105}, {"message", "meta busy"}}},
                 {"times", 1}},
                {{"sql", "show tablet from `shop`.`tabletfail`;"},
                 {"error", {{"code", 1105}, {"message", "tablet lost"}}}}}}};
}

}  // namespace tool_run
