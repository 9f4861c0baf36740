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
  // Opens `path` for recording and reads the compared run and the figures
  // of the run's tables over the recorded runs. `facts` must outlive this
  // object: the series are found by its names. A finding first seen less
  // than `new_within_hours` before the run is new.
  RunHistory(const std::string& path, const RunReport& facts, double horizon_days, bool new_only,
             int64_t new_within_hours);
  // The input reads through this object.
  RunHistory(const RunHistory&) = delete;
  RunHistory& operator=(const RunHistory&) = delete;

  // What the model is built with. Empty once the file could not be read.
  const HistoryInput& input() const { return input_; }

  // Records the run in one transaction and deletes the runs older than
  // `keep_days`. Does nothing once the history has failed. Takes the run's
  // record from the model's history view, which built it for the comparison.
  void record(ReportModel& model, int64_t keep_days);

  // Why the history could not be used, once it could not: read while the
  // model was built, so a model built before that is built again.
  const std::optional<Problem>& problem() const { return problem_; }

  // What standard error should say of the file beside a problem: that it
  // holds runs dated more than a day after this run's start.
  const std::optional<std::string>& notice() const { return notice_; }

 private:
  void look_for_future_runs(const std::string& path, const RunReport& facts);
  void read_series(const RunReport& facts);
  std::vector<history::SeriesPoint> recorded_series(const std::string& database,
                                                    const std::string& table);
  std::vector<history::Seconds> first_seen(const history::RunRecord& run);
  static Problem problem_of(const history::HistoryError& error);
  void fail(const history::HistoryError& error);

  std::unique_ptr<history::HistoryFile> file_;
  history::RunKey key_;
  HistoryInput input_;
  // The recorded figures of each table of the run, read at once; each is
  // handed to the model once (moved), and read again from the file should
  // the model be built again.
  std::vector<std::vector<history::SeriesPoint>> series_;
  std::vector<bool> series_handed_out_;
  std::unordered_map<history::TableRef, size_t, history::TableRefHash> series_place_;
  std::optional<Problem> problem_;
  std::optional<std::string> notice_;
  // The run was read but could not be recorded.
  bool recording_failed_ = false;
};
