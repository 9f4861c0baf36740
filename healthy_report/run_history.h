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
#include "report/facts.h"
#include "report/recorded_runs.h"

// What the model reads of the history (RecordedRuns) is read from the file
// here; a read that fails gives the history up as a whole.
class RunHistory final : public RecordedRuns {
 public:
  // Opens `path` for recording and reads the compared run's summary, which
  // recorded runs the series follow and the partitions that grew; each
  // table's series are read when the model asks for them, one table at a
  // time.
  RunHistory(const std::string& path, const RunReport& facts);
  ~RunHistory() override;
  RunHistory(const RunHistory&) = delete;
  RunHistory& operator=(const RunHistory&) = delete;

  bool readable() const override { return file_ != nullptr && !read_failed_; }
  std::vector<history::SeriesPoint> table_series(const std::string& database,
                                                 const std::string& table) override;
  std::vector<PartitionSeries> growing_partitions(const TableHealthRecord& record) override;
  std::vector<history::Seconds> first_seen(const history::RunSource& run) override;
  history::EarlierRun* compared_run() override;

  // Records `run` in one transaction and deletes the runs older than
  // `keep_days`. Does nothing once the history has failed.
  void record(const history::RunSource& run, int64_t keep_days);

  // Why the history could not be used, once it could not: read while the
  // model was built or when the run was recorded. The model takes it in
  // afterwards (with_late_problem).
  const std::optional<Problem>& problem() const { return problem_; }

  // What standard error should say of the file beside a problem: that it
  // holds runs dated more than a day after this run's start.
  const std::optional<std::string>& notice() const { return notice_; }

 private:
  class ComparedRun;

  void look_for_future_runs(const std::string& path, const RunReport& facts);
  void read_grown_partitions(const RunReport& facts);
  void read_grown_partitions_of(const TableHealthRecord& record);
  void note_growth(const TableHealthRecord& record,
                   const std::vector<history::PartitionFigures>& recorded, int64_t table_id);
  static Problem problem_of(const history::HistoryError& error);
  void fail(const history::HistoryError& error);

  std::unique_ptr<history::HistoryFile> file_;
  // Every read of the run sees one state of the file.
  std::unique_ptr<history::ReadTransaction> snapshot_;
  history::RunKey key_;
  // The compared run: the newest complete run of the same scope.
  std::optional<history::RunSummary> earlier_;
  // Its reader, made when the model first asks for it.
  std::unique_ptr<ComparedRun> compared_;
  // The partitions of each table that grew since it was last recorded, with
  // their recorded sizes: read for every table at once before the model is
  // built, for the few that grew.
  std::unordered_map<const TableHealthRecord*, std::vector<PartitionSeries>> grown_;
  // The recorded runs the series of this run follow.
  history::SeriesRuns series_runs_;
  std::optional<Problem> problem_;
  std::optional<std::string> notice_;
  // A read failed: nothing read is used.
  bool read_failed_ = false;
};
