#include "history/comparison.h"

#include <algorithm>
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
  std::optional<std::string_view> backend;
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
    const size_t placed = key.partition ? combined(names, *key.partition) : names;
    return key.backend ? combined(placed, *key.backend) : placed;
  }
};

// A difference or a rate of huge figures may overflow: none then.
std::optional<double> finite(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

FindingKey key_of(const Finding& finding) {
  return {finding.kind, finding.database, finding.table, view_of(finding.partition),
          view_of(finding.backend)};
}

// A finding that belongs to a table; the backend kinds name none.
bool names_a_table(const Finding& finding) { return !finding.table.empty(); }

const std::string kNoSettings;

// The settings the current run judged `kind` with; absent: not judged. A
// current run without a record of its judged kinds judged every kind.
std::optional<std::string> current_settings(const RunRecord& current, std::string_view kind) {
  return judged_settings(current.judged, kind, kNoSettings);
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

// The earlier run's findings the current run judged and does not have.
std::vector<Finding> resolved(
    const RunRecord& earlier, const RunRecord& current,
    const std::unordered_map<TableKey, const TableFigures*, KeyHash>& now) {
  std::unordered_set<FindingKey, KeyHash> keys;
  keys.reserve(current.findings.size());
  for (const auto& finding : current.findings) keys.insert(key_of(finding));
  const bool whole = covers_every_table(current.status);
  // Kinds are few: each is looked up once.
  std::unordered_map<std::string_view, bool> judged_alike;
  std::vector<Finding> gone;
  for (const auto& finding : earlier.findings) {
    auto alike = judged_alike.find(finding.kind);
    if (alike == judged_alike.end()) {
      const auto settings = current_settings(current, finding.kind);
      const bool same =
          settings && judged_settings(earlier.judged, finding.kind, *settings) == settings;
      alike = judged_alike.emplace(finding.kind, same).first;
    }
    if (!alike->second) continue;
    if (!whole && names_a_table(finding) && !now.count({finding.database, finding.table})) continue;
    if (!keys.count(key_of(finding))) gone.push_back(finding);
  }
  return gone;
}

// The walk of first_seen_times over one earlier run: which of the current
// run's findings it had, and with which first sighting.
class ChainWalk {
 public:
  explicit ChainWalk(const RunRecord& current) : current_(current) {
    first_seen_.assign(current.findings.size(), current.started_at);
    open_.assign(current.findings.size(), true);
    for (const Finding& finding : current.findings) {
      const auto kind = std::find_if(open_kinds_.begin(), open_kinds_.end(),
                                     [&](const auto& open) { return open.first == finding.kind; });
      if (kind == open_kinds_.end()) {
        open_kinds_.emplace_back(finding.kind, 1);
      } else {
        ++kind->second;
      }
    }
  }

  bool done() const {
    return std::all_of(open_kinds_.begin(), open_kinds_.end(),
                       [](const auto& open) { return open.second == 0; });
  }

  // The kinds of the open findings `run` judged as the current run did.
  std::vector<std::string> kinds_judged_alike(const RunSummary& run) const {
    std::vector<std::string> kinds;
    for (const auto& [kind, open] : open_kinds_) {
      if (open == 0) continue;
      const auto settings = current_settings(current_, kind);
      if (settings && judged_settings(run.judged, kind, *settings) == settings)
        kinds.push_back(kind);
    }
    return kinds;
  }

  // `findings`: the run's findings of `kinds`; `tables`: the tables it
  // recorded, when it did not cover every table.
  void step(const RunSummary& run, const std::vector<std::string>& kinds,
            const std::vector<Finding>& findings, const std::vector<TableName>* tables) {
    std::unordered_map<FindingKey, const Finding*, KeyHash> had;
    had.reserve(findings.size());
    for (const Finding& finding : findings) had.emplace(key_of(finding), &finding);
    std::unordered_set<TableKey, KeyHash> recorded;
    if (tables) {
      recorded.reserve(tables->size());
      for (const TableName& name : *tables) recorded.insert({name.database, name.table});
    }
    for (size_t i = 0; i < open_.size(); ++i) {
      const Finding& finding = current_.findings[i];
      if (!open_[i] || std::find(kinds.begin(), kinds.end(), finding.kind) == kinds.end()) continue;
      // A run that did not record the table did not judge it.
      if (tables && names_a_table(finding) && !recorded.count({finding.database, finding.table}))
        continue;
      const auto found = had.find(key_of(finding));
      if (found == had.end()) {
        close(i);
      } else if (found->second->first_seen) {
        first_seen_[i] = std::min(*found->second->first_seen, run.started_at);
        close(i);
      } else {
        // Recorded before first sightings were kept: the chain goes on.
        first_seen_[i] = run.started_at;
      }
    }
  }

  // A time before 1970 read from a damaged file is no date a report can
  // print: such a finding was seen long ago.
  std::vector<Seconds> result() && {
    for (Seconds& at : first_seen_) at = std::max(at, Seconds{});
    return std::move(first_seen_);
  }

 private:
  void close(size_t i) {
    open_[i] = false;
    for (auto& [kind, open] : open_kinds_) {
      if (kind == current_.findings[i].kind) --open;
    }
  }

  const RunRecord& current_;
  std::vector<Seconds> first_seen_;
  std::vector<bool> open_;
  // Each kind of the current run's findings, with how many are still open.
  std::vector<std::pair<std::string, size_t>> open_kinds_;
};

}  // namespace

bool same_finding(const Finding& a, const Finding& b) { return key_of(a) == key_of(b); }

std::optional<std::string> judged_settings(const std::optional<std::vector<JudgedKind>>& judged,
                                           std::string_view kind, const std::string& comparing) {
  if (!judged) return comparing;
  for (const JudgedKind& entry : *judged) {
    if (entry.kind == kind) return entry.settings;
  }
  return std::nullopt;
}

bool covers_every_table(std::string_view status) {
  return status != "partial" && status != "failed";
}

std::vector<Seconds> first_seen_times(const RunRecord& current,
                                      const std::vector<RunSummary>& earlier,
                                      const EarlierRunReader& read) {
  ChainWalk walk(current);
  for (const RunSummary& run : earlier) {
    if (walk.done()) break;
    const std::vector<std::string> kinds = walk.kinds_judged_alike(run);
    if (kinds.empty()) continue;
    std::optional<std::vector<TableName>> tables;
    if (!covers_every_table(run.status)) tables = read.tables(run.id);
    walk.step(run, kinds, read.findings(run.id, kinds), tables ? &*tables : nullptr);
  }
  return std::move(walk).result();
}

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

  changes.resolved_findings = resolved(earlier, current, now);
  return changes;
}

}  // namespace history
