#pragma once
// Shared cluster descriptions and small helpers of the frontend tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "mini_client.h"

namespace minitest {

// Three databases: one with a prefix, one whose name holds two colons, one
// without an id and with a backtick in its name; tables with given and
// default partitions, tablets of both forms and definitions.
inline nlohmann::json sample_cluster() {
  return nlohmann::json::parse(R"json({
    "user": "root",
    "password": "secret",
    "databases": [
      {"id": "10001", "name": "default_cluster:sales", "tables": [
        {"name": "orders",
         "partitions": [
           {"PartitionName": "p1", "ReplicationNum": 3, "Buckets": "8", "DataSize": "1.250 GB"},
           {"PartitionName": "p2", "ReplicationNum": "1", "Buckets": 2, "DataSize": null}
         ],
         "tablets": ["120.5 MB", {"DataSize": "98.0 MB", "BackendId": "77"}, null],
         "create": "CREATE TABLE `orders` (...) PROPERTIES (\"replication_num\" = \"3\")"},
        {"name": "orders_view", "type": "VIEW"},
        {"name": "plain"}
      ]},
      {"id": 10002, "name": "a:b:c", "tables": [
        {"name": "we`ird", "tablets": {"count": 5, "sizes": ["1 MB", "2 MB"]}}
      ]},
      {"name": "d`b", "tables": [{"name": "t", "partitions": []}]}
    ]
  })json");
}

// A connected client; fails the test when the login is refused.
inline std::unique_ptr<Client> connect_ok(int port, const std::string& password = "secret",
                                          const std::string& user = "root") {
  auto client = std::make_unique<Client>();
  Login login;
  login.port = port;
  login.user = user;
  login.password = password;
  Reply r = client->connect(login);
  EXPECT_EQ(r.error, 0u) << r.message;
  return client;
}

// The values of one column by name (the first column of that name).
inline std::vector<Cell> column(const Reply& reply, const std::string& name) {
  auto it = std::find(reply.columns.begin(), reply.columns.end(), name);
  EXPECT_NE(it, reply.columns.end()) << "no column " << name;
  std::vector<Cell> out;
  if (it == reply.columns.end()) return out;
  auto index = static_cast<size_t>(it - reply.columns.begin());
  for (const auto& row : reply.rows) out.push_back(row.at(index));
  return out;
}

}  // namespace minitest
