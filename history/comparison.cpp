#include "history/comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <tuple>

namespace history {

namespace {

// A difference or a rate of huge figures may overflow: none then.
std::optional<double> finite(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// What places a finding: kind, database, table, partition and backend.
auto key_of(const FindingView& finding) {
  return std::tie(finding.kind, finding.database, finding.table, finding.partition,
                  finding.backend);
}

auto key_of(const TableRef& table) { return std::tie(table.database, table.table); }

// A finding that belongs to a table; the backend kinds name none.
bool names_a_table(const FindingView& finding) { return !finding.table.empty(); }

const std::string kNoSettings;

// The settings the current run judged `kind` with; absent: not judged. A
// current run without a record of its judged kinds judged every kind.
std::optional<std::string> current_settings(const RunHeader& current, std::string_view kind) {
  return judged_settings(current.judged, kind, kNoSettings);
}

size_t combined(size_t seed, std::string_view text) {
  return seed ^
         (std::hash<std::string_view>()(text) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

size_t combined(size_t seed, const std::optional<std::string_view>& text) {
  return text ? combined(seed, *text) : combined(seed, std::string_view("\x01none"));
}

size_t hash_of(const TableRef& table) { return combined(combined(0, table.database), table.table); }

size_t hash_of(const FindingView& finding) {
  return combined(
      combined(combined(combined(combined(0, finding.kind), finding.database), finding.table),
               finding.partition),
      finding.backend);
}

// Places of the current run (0 to count - 1) by the hash of their key, so
// that a recorded row finds the places with its key without a map of views
// and with a few reads of the run. `key_at(place)` gives a place's key.
template <typename Key>
class PlacesByHash {
 public:
  template <typename KeyAt>
  PlacesByHash(size_t count, const KeyAt& key_at) {
    entries_.reserve(count);
    for (size_t place = 0; place < count; ++place)
      entries_.push_back({short_hash(key_at(place)), static_cast<uint32_t>(place)});
    std::sort(entries_.begin(), entries_.end());
  }

  // Calls `take(place)` for each place whose key is `key`, in place order.
  template <typename KeyAt, typename Take>
  void each_place_of(const Key& key, const KeyAt& key_at, const Take& take) const {
    const uint32_t hash = short_hash(key);
    auto at = std::lower_bound(entries_.begin(), entries_.end(), Entry{hash, 0});
    for (; at != entries_.end() && at->hash == hash; ++at) {
      if (key_of(key_at(at->place)) == key_of(key)) take(at->place);
    }
  }

  template <typename KeyAt>
  bool holds(const Key& key, const KeyAt& key_at) const {
    bool found = false;
    each_place_of(key, key_at, [&](uint32_t) { found = true; });
    return found;
  }

 private:
  // Half a hash and a place: 8 bytes a place. Keys are compared whole, so
  // places that share half a hash only cost a look more.
  static uint32_t short_hash(const Key& key) {
    const size_t hash = hash_of(key);
    return static_cast<uint32_t>(hash ^ (hash >> 32));
  }

  struct Entry {
    uint32_t hash = 0;
    uint32_t place = 0;
    auto operator<=>(const Entry&) const = default;
  };
  std::vector<Entry> entries_;
};

// A table's or a finding's key at a place of the current run.
struct NameAt {
  const RunSource* run;
  TableRef operator()(size_t place) const { return run->table_name(place); }
};

struct FindingAt {
  const RunSource* run;
  FindingView operator()(size_t place) const { return run->finding(place); }
};

// The current run's tables by name, or its findings by what places them.
template <typename Key, typename KeyAt>
class CurrentPlaces {
 public:
  CurrentPlaces(size_t count, KeyAt key_at) : key_at_(key_at), places_(count, key_at) {}

  template <typename Take>
  void each_place_of(const Key& key, const Take& take) const {
    places_.each_place_of(key, key_at_, take);
  }
  bool holds(const Key& key) const { return places_.holds(key, key_at_); }

 private:
  KeyAt key_at_;
  PlacesByHash<Key> places_;
};

class TablesByName : public CurrentPlaces<TableRef, NameAt> {
 public:
  explicit TablesByName(const RunSource& run) : CurrentPlaces(run.table_count(), NameAt{&run}) {}
};

// A finding of a table the current run did not record; one that names no
// table is of every run.
bool outside_the_run(std::string_view database, std::string_view table,
                     const TablesByName& tables) {
  return !table.empty() && !tables.holds({database, table});
}

class FindingsByPlace : public CurrentPlaces<FindingView, FindingAt> {
 public:
  explicit FindingsByPlace(const RunSource& run)
      : CurrentPlaces(run.finding_count(), FindingAt{&run}) {}
};

// The tables of both runs, the tables of one only.
void compare_tables(EarlierRun& earlier, const RunSource& current, const TablesByName& by_name,
                    bool figures, Changes& changes) {
  const double days =
      static_cast<double>((current.header().started_at - earlier.header().started_at).count()) /
      86400.0;
  // Filled in the current run's order; tables the earlier run lacks are
  // taken out after the walk.
  std::vector<TableChange> both(figures ? current.table_count() : 0);
  std::vector<bool> matched(current.table_count(), false);
  earlier.each_table([&](const TableFiguresView& old) {
    bool found = false;
    by_name.each_place_of({old.database, old.table}, [&](uint32_t place) {
      found = true;
      matched[place] = true;
      if (!figures) return;
      const TableFiguresView table = current.table(place);
      TableChange& change = both[place];
      change.database = table.database;
      change.table = table.table;
      if (table.data_size_bytes && old.data_size_bytes)
        change.data_size_bytes_change = finite(*table.data_size_bytes - *old.data_size_bytes);
      if (days > 0 && change.data_size_bytes_change)
        change.data_size_bytes_per_day = finite(*change.data_size_bytes_change / days);
      if (table.cv && old.cv) change.tablet_cv_change = finite(*table.cv - *old.cv);
    });
    if (!found) changes.disappeared.push_back({std::string(old.database), std::string(old.table)});
  });
  size_t kept = 0;
  for (size_t i = 0; i < matched.size(); ++i) {
    if (matched[i]) {
      if (figures) both[kept++] = both[i];
      continue;
    }
    const TableRef name = current.table_name(i);
    changes.appeared.push_back({std::string(name.database), std::string(name.table)});
  }
  both.resize(kept);
  both.shrink_to_fit();
  changes.tables = std::move(both);
}

// A partition of the current run, by its table's and its own place.
struct PartitionPlace {
  uint32_t table = 0;
  uint32_t partition = 0;
};

// A partition by its table's names and its own.
struct PartitionKey {
  std::string_view database;
  std::string_view table;
  std::string_view partition;
};

auto key_of(const PartitionKey& key) { return std::tie(key.database, key.table, key.partition); }

size_t hash_of(const PartitionKey& key) {
  return combined(combined(combined(0, key.database), key.table), key.partition);
}

// The current run's partitions for which `holds` is true that the earlier
// run's did not hold it for (or did not have), in the current run's order.
template <typename Rule>
std::vector<PartitionChange> newly(EarlierRun& earlier, const RunSource& current, Rule holds) {
  std::vector<PartitionPlace> places;
  for (size_t t = 0; t < current.table_count(); ++t) {
    for (size_t p = 0; p < current.partition_count(t); ++p) {
      if (holds(current.partition(t, p).replication_num))
        places.push_back({static_cast<uint32_t>(t), static_cast<uint32_t>(p)});
    }
  }
  if (places.empty()) return {};
  const auto key_at = [&](size_t i) {
    const TableRef name = current.table_name(places[i].table);
    return PartitionKey{name.database, name.table,
                        current.partition(places[i].table, places[i].partition).name};
  };
  const PlacesByHash<PartitionKey> by_key(places.size(), key_at);
  std::vector<bool> held_before(places.size(), false);
  earlier.each_partition([&](const TableRef& table, const PartitionView& partition) {
    if (!holds(partition.replication_num)) return;
    by_key.each_place_of({table.database, table.table, partition.name}, key_at,
                         [&](uint32_t i) { held_before[i] = true; });
  });
  std::vector<PartitionChange> changes;
  for (size_t i = 0; i < places.size(); ++i) {
    if (held_before[i]) continue;
    const TableRef name = current.table_name(places[i].table);
    const PartitionView partition = current.partition(places[i].table, places[i].partition);
    changes.push_back({std::string(name.database), std::string(name.table),
                       std::string(partition.name), partition.replication_num});
  }
  return changes;
}

// The earlier run's findings the current run judged and does not have.
std::vector<Finding> resolved(EarlierRun& earlier, const RunSource& current,
                              const TablesByName& tables) {
  const FindingsByPlace findings(current);
  const bool whole = covers_every_table(current.header().status);
  // Kinds are few: each is looked up once.
  std::vector<std::pair<std::string, bool>> judged_alike;
  std::vector<Finding> gone;
  earlier.each_finding([&](const RecordedFinding& recorded) {
    const FindingView& finding = recorded.where;
    auto alike = std::find_if(judged_alike.begin(), judged_alike.end(),
                              [&](const auto& entry) { return entry.first == finding.kind; });
    if (alike == judged_alike.end()) {
      const auto settings = current_settings(current.header(), finding.kind);
      const bool same =
          settings && judged_settings(earlier.header().judged, finding.kind, *settings) == settings;
      judged_alike.emplace_back(std::string(finding.kind), same);
      alike = judged_alike.end() - 1;
    }
    if (!alike->second) return;
    if (!whole && outside_the_run(finding.database, finding.table, tables)) return;
    if (!findings.holds(finding)) gone.push_back(finding_of(recorded));
  });
  return gone;
}

// The walk of first_seen_times over one earlier run: which of the current
// run's findings it had, and with which first sighting.
class ChainWalk {
 public:
  explicit ChainWalk(const RunSource& current) : current_(current), by_place_(current) {
    first_seen_.assign(current.finding_count(), current.header().started_at);
    open_.assign(current.finding_count(), true);
    for (size_t i = 0; i < current.finding_count(); ++i) {
      const std::string_view kind = current.finding(i).kind;
      const auto open = std::find_if(open_kinds_.begin(), open_kinds_.end(),
                                     [&](const auto& entry) { return entry.first == kind; });
      if (open == open_kinds_.end()) {
        open_kinds_.emplace_back(std::string(kind), 1);
      } else {
        ++open->second;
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
      const auto settings = current_settings(current_.header(), kind);
      if (settings && judged_settings(run.judged, kind, *settings) == settings)
        kinds.push_back(kind);
    }
    return kinds;
  }

  // `read` hands over the run's findings of `kinds`; `tables`: the tables
  // it recorded, when it did not cover every table.
  void step(const RunSummary& run, const std::vector<std::string>& kinds,
            const std::function<void(const std::function<void(const RecordedFinding&)>&)>& read,
            const std::vector<TableName>* tables) {
    // What the run said of each current finding: nothing yet, had it with
    // the chain going on, or had it with its first sighting (the chain ends).
    enum : uint8_t { kNotHad, kHadGoingOn, kHadSince };
    std::vector<TableRef> recorded;
    if (tables) {
      recorded.reserve(tables->size());
      for (const TableName& name : *tables) recorded.push_back({name.database, name.table});
      std::sort(recorded.begin(), recorded.end(),
                [](const TableRef& a, const TableRef& b) { return key_of(a) < key_of(b); });
    }
    // Whether the run judged a current finding: its kind as the current run
    // did and, a run that did not cover every table, its table.
    const auto judged = [&](const FindingView& finding) {
      if (std::find(kinds.begin(), kinds.end(), finding.kind) == kinds.end()) return false;
      return !tables || !names_a_table(finding) ||
             std::binary_search(
                 recorded.begin(), recorded.end(), TableRef{finding.database, finding.table},
                 [](const TableRef& a, const TableRef& b) { return key_of(a) < key_of(b); });
    };
    std::vector<uint8_t> had(open_.size(), kNotHad);
    read([&](const RecordedFinding& recorded_finding) {
      by_place_.each_place_of(recorded_finding.where, [&](uint32_t place) {
        // The first row of a place answers for it, as a run holds each once.
        if (!open_[place] || had[place] != kNotHad || !judged(current_.finding(place))) return;
        if (recorded_finding.first_seen) {
          had[place] = kHadSince;
          first_seen_[place] = std::min(*recorded_finding.first_seen, run.started_at);
        } else {
          // Recorded before first sightings were kept: the chain goes on.
          had[place] = kHadGoingOn;
          first_seen_[place] = run.started_at;
        }
      });
    });
    for (size_t i = 0; i < open_.size(); ++i) {
      if (!open_[i] || had[i] == kHadGoingOn) continue;
      if (had[i] == kHadSince || judged(current_.finding(i))) close(i);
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
    const std::string_view kind = current_.finding(i).kind;
    for (auto& [open_kind, open] : open_kinds_) {
      if (open_kind == kind) --open;
    }
  }

  const RunSource& current_;
  FindingsByPlace by_place_;
  std::vector<Seconds> first_seen_;
  std::vector<bool> open_;
  // Each kind of the current run's findings, with how many are still open.
  std::vector<std::pair<std::string, size_t>> open_kinds_;
};

}  // namespace

RecordedRun::RecordedRun(const RunRecord& run) : run_(run), source_(run) {
  by_name_.resize(run.tables.size());
  std::iota(by_name_.begin(), by_name_.end(), size_t{0});
  std::stable_sort(by_name_.begin(), by_name_.end(), [&](size_t a, size_t b) {
    return key_of(source_.table_name(a)) < key_of(source_.table_name(b));
  });
}

void RecordedRun::each_table(const std::function<void(const TableFiguresView&)>& take) {
  for (const size_t place : by_name_) take(source_.table(place));
}

void RecordedRun::each_partition(
    const std::function<void(const TableRef&, const PartitionView&)>& take) {
  for (const size_t place : by_name_) {
    for (size_t i = 0; i < source_.partition_count(place); ++i)
      take(source_.table_name(place), source_.partition(place, i));
  }
}

void RecordedRun::each_finding(const std::function<void(const RecordedFinding&)>& take) {
  for (const Finding& finding : run_.findings) take(recorded_view(finding));
}

bool same_finding(const FindingView& a, const FindingView& b) { return key_of(a) == key_of(b); }

bool same_finding(const Finding& a, const Finding& b) {
  return same_finding(recorded_view(a).where, recorded_view(b).where);
}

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

std::vector<Seconds> first_seen_times(const RunSource& current,
                                      const std::vector<RunSummary>& earlier,
                                      const EarlierRunReader& read) {
  ChainWalk walk(current);
  for (const RunSummary& run : earlier) {
    if (walk.done()) break;
    const std::vector<std::string> kinds = walk.kinds_judged_alike(run);
    if (kinds.empty()) continue;
    std::optional<std::vector<TableName>> tables;
    if (!covers_every_table(run.status)) tables = read.tables(run.id);
    walk.step(
        run, kinds,
        [&](const std::function<void(const RecordedFinding&)>& take) {
          read.findings(run.id, kinds, take);
        },
        tables ? &*tables : nullptr);
  }
  return std::move(walk).result();
}

std::vector<Seconds> first_seen_times(const RunRecord& current,
                                      const std::vector<RunSummary>& earlier,
                                      const EarlierRunReader& read) {
  return first_seen_times(RecordSource(current), earlier, read);
}

Changes compare_runs(EarlierRun& earlier, const RunSource& current, const ReplicaRules& rules) {
  Changes changes;
  changes.since = earlier.header().started_at;
  const TablesByName tables(current);
  compare_tables(earlier, current, tables, rules.table_figures, changes);
  if (rules.min_replicas) {
    const int64_t floor = *rules.min_replicas;
    changes.newly_under_floor =
        newly(earlier, current, [floor](int64_t replication) { return replication < floor; });
  }
  if (rules.requested_replication) {
    const int64_t requested = *rules.requested_replication;
    changes.newly_at_requested = newly(
        earlier, current, [requested](int64_t replication) { return replication == requested; });
  }
  changes.resolved_findings = resolved(earlier, current, tables);
  return changes;
}

void keep_resolved_of_status(Changes& changes, const RunSource& current) {
  if (covers_every_table(current.header().status) || changes.resolved_findings.empty()) return;
  const TablesByName tables(current);
  std::erase_if(changes.resolved_findings, [&](const Finding& finding) {
    return outside_the_run(finding.database, finding.table, tables);
  });
}

Changes compare_runs(const RunRecord& earlier, const RunRecord& current,
                     const ReplicaRules& rules) {
  RecordedRun earlier_run(earlier);
  return compare_runs(earlier_run, RecordSource(current), rules);
}

}  // namespace history
