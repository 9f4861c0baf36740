// Writes synthetic cluster descriptions for the simulated frontend, for the
// benchmark:
//
//   bench_make_cluster wide OUT.json      2,000 OLAP tables in 20 databases
//   bench_make_cluster deep OUT.json      one table with 200,000 tablet rows
//   bench_make_cluster deeper OUT.json    the same table with 2,000,000
//   bench_make_cluster scale N OUT.json   N OLAP tables, 100 per database
//                                         (0: only the system databases)
//
// Every table of "wide" and "scale" has 4 partitions and 16 tablets. Sizes are
// drawn from a fixed-seed generator, so the same arguments always give the
// same file. The login is user "root" with an empty password.
//
// Prints one line on standard output: the number of databases a report over
// all databases examines (system databases aside) and the number of OLAP
// tables it measures, from which bench/run.sh works out the statement count.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;

constexpr int kTablesPerDatabase = 100;
constexpr int kPartitionsPerTable = 4;
constexpr int kTabletsPerTable = 16;
constexpr int kDeepTablets = 200'000;
constexpr int kDeeperTablets = 2'000'000;

// A small deterministic generator (64-bit linear congruential, upper bits).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }
  // A whole number in [low, high].
  uint32_t between(uint32_t low, uint32_t high) { return low + next() % (high - low + 1); }

 private:
  uint64_t state_;
};

// A size text as the cluster prints it: three decimals and a unit, e.g.
// "1.250 GB", "120.503 MB", "987.000 KB". `bytes` picks the unit.
std::string size_text(double bytes) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[48];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.3f %s", bytes, units[unit]);
  }
  return text;
}

// A tablet size between about 1 KB and 4 GB, most of them in the megabytes.
std::string tablet_size(Random& random) {
  switch (random.between(0, 9)) {
    case 0:
      return size_text(random.between(1, 1023) * 1024.0 + random.between(0, 1023));
    case 1:
      return size_text(random.between(1, 4095) * 1048576.0);
    case 2:
      return "0.000 ";  // an empty tablet, as the cluster shows it
    default:
      return size_text(random.between(1, 1023) * 1048576.0 + random.between(0, 1048575));
  }
}

std::string definition(const std::string& table, int replication, int buckets) {
  return "CREATE TABLE `" + table +
         "` (\n"
         "  `event_date` date NOT NULL COMMENT \"\",\n"
         "  `event_id` bigint(20) NOT NULL COMMENT \"\",\n"
         "  `user_id` bigint(20) NULL COMMENT \"\",\n"
         "  `channel` varchar(64) NULL COMMENT \"\",\n"
         "  `country` char(2) NULL COMMENT \"\",\n"
         "  `amount` decimal(18, 4) NULL COMMENT \"\",\n"
         "  `payload` varchar(2048) NULL COMMENT \"\"\n"
         ") ENGINE=OLAP\n"
         "DUPLICATE KEY(`event_date`, `event_id`)\n"
         "PARTITION BY RANGE(`event_date`)\n"
         "(PARTITION p2024q1 VALUES [('2024-01-01'), ('2024-04-01')),\n"
         "PARTITION p2024q2 VALUES [('2024-04-01'), ('2024-07-01')),\n"
         "PARTITION p2024q3 VALUES [('2024-07-01'), ('2024-10-01')),\n"
         "PARTITION p2024q4 VALUES [('2024-10-01'), ('2025-01-01')))\n"
         "DISTRIBUTED BY HASH(`event_id`) BUCKETS " +
         std::to_string(buckets) +
         "\n"
         "PROPERTIES (\n"
         "\"replication_num\" = \"" +
         std::to_string(replication) +
         "\",\n"
         "\"in_memory\" = \"false\",\n"
         "\"storage_format\" = \"V2\"\n"
         ");";
}

json partitions(Random& random, int replication, int buckets, int count) {
  static const char* const names[] = {"p2024q1", "p2024q2", "p2024q3", "p2024q4"};
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    double bytes = random.between(1, 8191) * 1048576.0 + random.between(0, 1048575);
    list.push_back({{"PartitionName", names[i % 4]},
                    {"ReplicationNum", std::to_string(replication)},
                    {"Buckets", std::to_string(buckets)},
                    {"DataSize", size_text(bytes)}});
  }
  return list;
}

json database(int index, json tables) {
  return {{"id", std::to_string(10100 + index)},
          {"name", "default_cluster:bench_db_" + std::to_string(index)},
          {"tables", std::move(tables)}};
}

// The system databases every cluster lists; the report never examines them.
json base_cluster() {
  json cluster = {{"user", "root"}, {"password", ""}, {"databases", json::array()}};
  cluster["databases"].push_back({{"id", "0"},
                                  {"name", "information_schema"},
                                  {"tables", {{{"name", "tables"}, {"type", "SYSTEM VIEW"}}}}});
  cluster["databases"].push_back(
      {{"id", "10002"},
       {"name", "default_cluster:_statistics_"},
       {"tables",
        {{{"name", "column_statistics"},
          {"type", "OLAP"},
          {"partitions",
           {{{"PartitionName", "column_statistics"}, {"ReplicationNum", "3"}, {"Buckets", "2"}}}},
          {"tablets", {"1.000 MB", "1.000 MB"}}}}}});
  return cluster;
}

// `table_count` tables of the usual shape, `kTablesPerDatabase` per database.
struct Made {
  json cluster;
  int databases = 0;  // examined by a report over all databases
  int tables = 0;     // OLAP tables measured by it
};

Made many_tables(int table_count) {
  json cluster = base_cluster();
  Random random(20240601);
  int made = 0;
  for (int db = 0; made < table_count; ++db) {
    json tables = json::array();
    for (int t = 0; t < kTablesPerDatabase && made < table_count; ++t, ++made) {
      std::string name = "events_" + std::to_string(t);
      int replication = random.between(0, 3) == 0 ? 1 : 3;
      int buckets = random.between(0, 1) == 0 ? 4 : 8;
      json tablets = json::array();
      for (int i = 0; i < kTabletsPerTable; ++i) tablets.push_back(tablet_size(random));
      tables.push_back(
          {{"name", name},
           {"type", "OLAP"},
           {"partitions", partitions(random, replication, buckets, kPartitionsPerTable)},
           {"tablets", std::move(tablets)},
           {"create", definition(name, replication, buckets)}});
    }
    cluster["databases"].push_back(database(db, std::move(tables)));
  }
  return {std::move(cluster), (table_count + kTablesPerDatabase - 1) / kTablesPerDatabase,
          table_count};
}

Made deep(int tablet_count) {
  json cluster = base_cluster();
  Random random(20240602);
  json sizes = json::array();
  for (int i = 0; i < 97; ++i) sizes.push_back(tablet_size(random));
  json table = {{"name", "clicks"},
                {"type", "OLAP"},
                {"partitions", partitions(random, 3, 16, kPartitionsPerTable)},
                {"tablets", {{"count", tablet_count}, {"sizes", std::move(sizes)}}},
                {"create", definition("clicks", 3, 16)}};
  cluster["databases"].push_back(database(0, json::array({std::move(table)})));
  return {std::move(cluster), 1, 1};
}

int usage() {
  std::cerr << "usage: bench_make_cluster wide OUT.json\n"
               "       bench_make_cluster deep OUT.json\n"
               "       bench_make_cluster deeper OUT.json\n"
               "       bench_make_cluster scale TABLES OUT.json\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string kind = argv[1];
  Made made;
  std::string out;
  if (kind == "wide" && argc == 3) {
    made = many_tables(2000);
    out = argv[2];
  } else if (kind == "deep" && argc == 3) {
    made = deep(kDeepTablets);
    out = argv[2];
  } else if (kind == "deeper" && argc == 3) {
    made = deep(kDeeperTablets);
    out = argv[2];
  } else if (kind == "scale" && argc == 4) {
    int tables = 0;
    try {
      tables = std::stoi(argv[2]);
    } catch (const std::exception&) {
      tables = 0;
    }
    if (tables < 0 || tables > 1'000'000) {
      std::cerr << "bench_make_cluster: TABLES must be a whole number from 0 to 1000000\n";
      return 2;
    }
    made = many_tables(tables);
    out = argv[3];
  } else {
    return usage();
  }
  std::ofstream file(out);
  file << made.cluster.dump(1) << '\n';
  file.close();
  if (!file) {
    std::cerr << "bench_make_cluster: cannot write " << out << '\n';
    return 1;
  }
  std::cout << made.databases << ' ' << made.tables << '\n';
  return 0;
}
