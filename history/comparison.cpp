#include "history/comparison.h"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace history {

namespace {

// Keys into the records compared: views of their names, never copies.
struct TableKey {
  std::string_view database;
  std::string_view table;
  bool operator==(const TableKey&) const = default;
};

struct PartitionKey {
  std::string_view database;
  std::string_view table;
  std::string_view partition;
  bool operator==(const PartitionKey&) const = default;
};

struct FindingKey {
  std::string_view kind;
  std::string_view database;
  std::string_view table;
  std::optional<std::string_view> partition;
  bool operator==(const FindingKey&) const = default;
};

size_t combined(size_t seed, std::string_view text) {
  return seed ^
         (std::hash<std::string_view>()(text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

struct KeyHash {
  size_t operator()(const TableKey& key) const {
    return combined(combined(0, key.database), key.table);
  }
  size_t operator()(const PartitionKey& key) const {
    return combined(combined(combined(0, key.database), key.table), key.partition);
  }
  size_t operator()(const FindingKey& key) const {
    const size_t names = combined(combined(combined(0, key.kind), key.database), key.table);
    return key.partition ? combined(names, *key.partition) : names;
  }
};

// A difference or a rate of huge figures may overflow: none then.
std::optional<double> finite(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

FindingKey key_of(const Finding& finding) {
  return {finding.kind, finding.database, finding.table,
          finding.partition ? std::optional<std::string_view>(*finding.partition) : std::nullopt};
}

std::unordered_map<TableKey, const TableFigures*, KeyHash> by_name(const RunRecord& run) {
  std::unordered_map<TableKey, const TableFigures*, KeyHash> tables;
  tables.reserve(run.tables.size());
  for (const auto& table : run.tables)
    tables.emplace(TableKey{table.database, table.table}, &table);
  return tables;
}

// Partitions of `run` for which `holds` is true.
template <typename Rule>
std::unordered_set<PartitionKey, KeyHash> partitions_where(const RunRecord& run, Rule holds) {
  std::unordered_set<PartitionKey, KeyHash> found;
  for (const auto& table : run.tables) {
    for (const auto& partition : table.partitions) {
      if (holds(partition)) found.insert({table.database, table.table, partition.name});
    }
  }
  return found;
}

template <typename Rule>
std::vector<PartitionChange> newly(const RunRecord& earlier, const RunRecord& current, Rule holds) {
  const auto before = partitions_where(earlier, holds);
  std::vector<PartitionChange> changes;
  for (const auto& table : current.tables) {
    for (const auto& partition : table.partitions) {
      if (holds(partition) && !before.count({table.database, table.table, partition.name})) {
        changes.push_back({table.database, table.table, partition.name, partition.replication_num});
      }
    }
  }
  return changes;
}

std::vector<Finding> missing_from(const std::vector<Finding>& findings,
                                  const std::vector<Finding>& other) {
  std::unordered_set<FindingKey, KeyHash> keys;
  keys.reserve(other.size());
  for (const auto& finding : other) keys.insert(key_of(finding));
  std::vector<Finding> missing;
  for (const auto& finding : findings) {
    if (!keys.count(key_of(finding))) missing.push_back(finding);
  }
  return missing;
}

}  // namespace

Changes compare_runs(const RunRecord& earlier, const RunRecord& current,
                     const ReplicaRules& rules) {
  Changes changes;
  changes.since = earlier.started_at;
  const double days =
      static_cast<double>((current.started_at - earlier.started_at).count()) / 86400.0;

  const auto before = by_name(earlier);
  const auto now = by_name(current);
  for (const auto& table : current.tables) {
    const auto found = before.find({table.database, table.table});
    if (found == before.end()) {
      changes.appeared.push_back({table.database, table.table});
      continue;
    }
    const TableFigures& old = *found->second;
    TableChange change{table.database, table.table, std::nullopt, std::nullopt, std::nullopt};
    if (table.data_size_bytes && old.data_size_bytes)
      change.data_size_bytes_change = finite(*table.data_size_bytes - *old.data_size_bytes);
    if (days > 0 && change.data_size_bytes_change)
      change.data_size_bytes_per_day = finite(*change.data_size_bytes_change / days);
    if (table.cv && old.cv) change.tablet_cv_change = finite(*table.cv - *old.cv);
    changes.tables.push_back(std::move(change));
  }
  for (const auto& table : earlier.tables) {
    if (!now.count({table.database, table.table})) {
      changes.disappeared.push_back({table.database, table.table});
    }
  }

  if (rules.min_replicas) {
    const int64_t floor = *rules.min_replicas;
    changes.newly_under_floor = newly(
        earlier, current, [floor](const PartitionFigures& p) { return p.replication_num < floor; });
  }
  if (rules.requested_replication) {
    const int64_t requested = *rules.requested_replication;
    changes.newly_at_requested = newly(earlier, current, [requested](const PartitionFigures& p) {
      return p.replication_num == requested;
    });
  }

  changes.new_findings = missing_from(current.findings, earlier.findings);
  changes.resolved_findings = missing_from(earlier.findings, current.findings);
  return changes;
}

}  // namespace history
