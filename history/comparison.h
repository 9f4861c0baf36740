#pragma once
// What changed between a recorded run and the run at hand.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/run_record.h"
#include "history/run_source.h"

namespace history {

// A table of the current run that the earlier run recorded too; its names
// are views of the current run's.
struct TableChange {
  std::string_view database;
  std::string_view table;
  // Absent when either run's size was not a number.
  std::optional<double> data_size_bytes_change;
  // Absent when the two runs started in the same second.
  std::optional<double> data_size_bytes_per_day;
  // Absent when either run has no spread figure for the table.
  std::optional<double> tablet_cv_change;
};

struct PartitionChange {
  std::string database;
  std::string table;
  std::string partition;
  int64_t replication_num = 0;
  bool operator==(const PartitionChange&) const = default;
};

struct Changes {
  // The compared (earlier) run's start.
  Seconds since{};
  // Tables present in both runs, in the current run's order.
  std::vector<TableChange> tables;
  std::vector<TableName> appeared;
  std::vector<TableName> disappeared;
  // Partitions below the replica floor now that were not (or did not exist)
  // in the earlier run; empty without a floor.
  std::vector<PartitionChange> newly_under_floor;
  // Partitions now at the requested replication number that were not.
  std::vector<PartitionChange> newly_at_requested;
  // The earlier run's findings the current run does not have, of the kinds
  // both runs judged with the same settings; a run that covers only some
  // tables (partial, failed) resolves only the findings of those.
  std::vector<Finding> resolved_findings;
};

// An earlier run as a comparison reads it: row by row, never whole.
class EarlierRun {
 public:
  virtual ~EarlierRun() = default;
  virtual const RunHeader& header() const = 0;
  // Its tables by database, then name (byte order).
  virtual void each_table(const std::function<void(const TableFiguresView&)>& take) = 0;
  // Its partitions table by table in the same order, each table's in
  // listing order.
  virtual void each_partition(
      const std::function<void(const TableRef&, const PartitionView&)>& take) = 0;
  // Its findings in their recorded order.
  virtual void each_finding(const std::function<void(const RecordedFinding&)>& take) = 0;
};

// A RunRecord read as an earlier run; the record must outlive it.
class RecordedRun final : public EarlierRun {
 public:
  explicit RecordedRun(const RunRecord& run);
  const RunHeader& header() const override { return source_.header(); }
  void each_table(const std::function<void(const TableFiguresView&)>& take) override;
  void each_partition(
      const std::function<void(const TableRef&, const PartitionView&)>& take) override;
  void each_finding(const std::function<void(const RecordedFinding&)>& take) override;

 private:
  const RunRecord& run_;
  RecordSource source_;
  // The tables' places by name.
  std::vector<size_t> by_name_;
};

struct ReplicaRules {
  std::optional<int64_t> min_replicas;
  std::optional<int64_t> requested_replication;
  // Compare each table's figures (Changes::tables); without, only the
  // tables that appeared and disappeared.
  bool table_figures = true;
};

Changes compare_runs(EarlierRun& earlier, const RunSource& current, const ReplicaRules& rules);

// The resolved findings of `changes`, compared with `current`, as a run of
// current's status tells them: a run that did not judge every table of its
// scope (see covers_every_table) resolves only the findings of the tables it
// recorded and those that name no table. For a run whose status was decided
// after it was compared; compare_runs applies it already.
void keep_resolved_of_status(Changes& changes, const RunSource& current);
Changes compare_runs(const RunRecord& earlier, const RunRecord& current, const ReplicaRules& rules);

// Whether two runs are the same finding: the same kind at the same place
// (database, table, partition and backend). The figure may move without
// making a finding another one.
bool same_finding(const Finding& a, const Finding& b);
bool same_finding(const FindingView& a, const FindingView& b);

// The settings `judged` (a run's record of what it judged) gives `kind`:
// absent when the run did not judge it. A run recorded before the judged
// kinds were kept (`judged` absent) counts as judged with `comparing`, the
// settings of the run that compares with it.
std::optional<std::string> judged_settings(const std::optional<std::vector<JudgedKind>>& judged,
                                           std::string_view kind, const std::string& comparing);

// Whether a run of `status` judged every table of its scope; a partial or
// failed run judged only the tables it recorded.
bool covers_every_table(std::string_view status);

// What first_seen_times reads of an earlier run when the chain reaches it.
struct EarlierRunReader {
  // Hands over the run's findings of the given kinds, with their recorded
  // first_seen, one at a time.
  std::function<void(int64_t run_id, const std::vector<std::string>& kinds,
                     const std::function<void(const RecordedFinding&)>& take)>
      findings;
  // The tables the run recorded, for a run that did not cover every table.
  std::function<std::vector<TableName>(int64_t run_id)> tables;
};

// When each of the current run's findings was first seen. A finding's chain
// is `earlier` (the runs of the same scope, newest first), less the runs
// that did not judge its kind with the current run's settings and, for a
// finding of a table, the partial runs that did not record its table; the
// chain ends at the first of them that lacks the finding. The result is the
// start of the oldest run of the chain that had it, or the current run's
// start when none did. A run that had it with its first_seen recorded ends
// the walk there: that time is the rest of the chain's answer. A run
// recorded before first_seen was kept is walked past, so that an upgrade
// does not make every finding new.
std::vector<Seconds> first_seen_times(const RunSource& current,
                                      const std::vector<RunSummary>& earlier,
                                      const EarlierRunReader& read);
std::vector<Seconds> first_seen_times(const RunRecord& current,
                                      const std::vector<RunSummary>& earlier,
                                      const EarlierRunReader& read);

}  // namespace history
