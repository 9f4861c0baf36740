#pragma once
// The run history of one run (--history): read before the model is built,
// the run recorded (and old runs pruned) after it, before the report is
// rendered. A history that cannot be used never ends the run: it becomes the
// run's problem, and the file is left as it was.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/history_file.h"
#include "inspection/records.h"
#include "report/model.h"

class RunHistory {
 public:
  // Opens `path` for recording and reads the compared run and which
  // recorded runs the series follow; each table's series are read when the
  // model asks for them, one table at a time. A finding first seen less
  // than `new_within_hours` before the run is new.
  RunHistory(const std::string& path, const RunReport& facts, double horizon_days, bool new_only,
             int64_t new_within_hours);
  // The input reads through this object.
  RunHistory(const RunHistory&) = delete;
  RunHistory& operator=(const RunHistory&) = delete;

  // What the model is built with. Empty once the file could not be read.
  const HistoryInput& input() const { return input_; }

  // Records the run in one transaction and deletes the runs older than
  // `keep_days`. Does nothing once the history has failed. Reads the run in
  // place from the model.
  void record(const ReportModel& model, int64_t keep_days);

  // Why the history could not be used, once it could not: read while the
  // model was built, so a model built before that is built again.
  const std::optional<Problem>& problem() const { return problem_; }

  // What standard error should say of the file beside a problem: that it
  // holds runs dated more than a day after this run's start.
  const std::optional<std::string>& notice() const { return notice_; }

 private:
  void look_for_future_runs(const std::string& path, const RunReport& facts);
  std::vector<history::SeriesPoint> recorded_series(const std::string& database,
                                                    const std::string& table);
  void read_grown_partitions(const RunReport& facts);
  void read_grown_partitions_of(const TableHealthRecord& record);
  void note_growth(const TableHealthRecord& record,
                   const std::vector<history::PartitionFigures>& recorded, int64_t table_id);
  std::vector<history::Seconds> first_seen(const history::RunSource& run);
  std::optional<history::Changes> changes(const history::RunSource& run,
                                          const history::ReplicaRules& rules);
  static Problem problem_of(const history::HistoryError& error);
  void fail(const history::HistoryError& error);

  std::unique_ptr<history::HistoryFile> file_;
  // Every read of the run sees one state of the file.
  std::unique_ptr<history::ReadTransaction> snapshot_;
  history::RunKey key_;
  // The compared run: the newest complete run of the same scope.
  std::optional<history::RunSummary> earlier_;
  // The partitions of each table that grew since it was last recorded, with
  // their recorded sizes: read for every table at once before the model is
  // built, for the few that grew.
  std::unordered_map<const TableHealthRecord*, std::vector<PartitionSeries>> grown_;
  HistoryInput input_;
  // The recorded runs the series of this run follow.
  history::SeriesRuns series_runs_;
  std::optional<Problem> problem_;
  std::optional<std::string> notice_;
  // The run was read but could not be recorded.
  bool recording_failed_ = false;
};
