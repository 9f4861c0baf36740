#include "healthy_report/run_history.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "utils/text.h"

namespace {

// A recorded run dated more than a day after this run started is never
// compared with it: its clock was wrong, or this one's is.
history::Seconds latest_comparable(const RunReport& facts) {
  return std::chrono::floor<std::chrono::seconds>(facts.generated_at) +
         std::chrono::seconds(history::kFutureRunSeconds);
}

}  // namespace

RunHistory::RunHistory(const std::string& path, const RunReport& facts, double horizon_days,
                       bool new_only, int64_t new_within_hours) {
  input_.horizon_days = horizon_days;
  input_.new_only = new_only;
  input_.new_within_hours = new_within_hours;
  try {
    file_ = std::make_unique<history::HistoryFile>(path, history::HistoryFile::Access::record);
    look_for_future_runs(path, facts);
    const history::RunKey key = run_key(facts);
    if (const auto earlier = file_->previous_complete_run(key, latest_comparable(facts)))
      input_.earlier = file_->load_run(earlier->id);
    key_ = key;
    read_series(facts);
    input_.recorded_series = [this](const std::string& database, const std::string& table) {
      return recorded_series(database, table);
    };
    input_.first_seen = [this](const history::RunRecord& run) { return first_seen(run); };
  } catch (const history::HistoryError& error) {
    fail(error);
  }
}

// A run dated ahead of this one was recorded by a clock that was wrong, or
// this run's clock is: either way the operator should know.
void RunHistory::look_for_future_runs(const std::string& path, const RunReport& facts) {
  const history::Seconds started = std::chrono::floor<std::chrono::seconds>(facts.generated_at);
  const auto future =
      file_->runs_dated_after(started + std::chrono::seconds(history::kFutureRunSeconds));
  if (!future) return;
  notice_ = printable_line(fmt::format(
      "History file {} holds {} dated more than a day after this run started (the latest "
      "{:%Y-%m-%d %H:%M:%S} UTC): a clock was wrong",
      path, future->count == 1 ? std::string("1 run") : fmt::format("{} runs", future->count),
      future->latest));
}

// One read for every table instead of one per table: the model asks for
// each table's series in turn.
void RunHistory::read_series(const RunReport& facts) {
  std::vector<history::TableRef> tables;
  tables.reserve(facts.tables.size());
  series_place_.reserve(facts.tables.size());
  for (const TableHealthRecord& record : facts.tables) {
    const history::TableRef name{record.db_name, record.tb_name};
    if (series_place_.emplace(name, tables.size()).second) tables.push_back(name);
  }
  // This run is the last point of each series.
  series_ = file_->tables_series(key_, tables, kHistoryPoints - 1);
  series_handed_out_.assign(series_.size(), false);
}

std::vector<history::SeriesPoint> RunHistory::recorded_series(const std::string& database,
                                                              const std::string& table) {
  if (!file_ || (problem_ && !recording_failed_)) return {};
  const auto found = series_place_.find({database, table});
  if (found != series_place_.end() && !series_handed_out_[found->second]) {
    series_handed_out_[found->second] = true;
    return std::move(series_[found->second]);
  }
  try {
    // This run is the last point of each series.
    return file_->table_series(key_, database, table, kHistoryPoints - 1);
  } catch (const history::HistoryError& error) {
    fail(error);
    return {};
  }
}

// Reads only the runs each finding's chain needs: one run per kind as a
// rule, the findings of the kinds still open and, for a partial run, its
// tables.
std::vector<history::Seconds> RunHistory::first_seen(const history::RunRecord& run) {
  const std::vector<history::Seconds> unseen(run.findings.size(), run.started_at);
  if (!file_ || (problem_ && !recording_failed_) || run.findings.empty()) return unseen;
  try {
    const auto earlier = file_->scope_runs(key_, run.started_at + std::chrono::days(1));
    history::EarlierRunReader read;
    read.findings = [this](int64_t id, const std::vector<std::string>& kinds) {
      return file_->load_findings(id, kinds);
    };
    read.tables = [this](int64_t id) { return file_->run_tables(id); };
    return history::first_seen_times(run, earlier, read);
  } catch (const history::HistoryError& error) {
    fail(error);
    return unseen;
  }
}

void RunHistory::record(ReportModel& model, int64_t keep_days) {
  if (!file_ || problem_) return;
  try {
    const history::RunRecord run =
        model.history ? std::move(model.history->record) : run_record(model);
    const int64_t run_id = file_->record(run);
    file_->prune(run.started_at, keep_days, run_id);
  } catch (const history::HistoryError& error) {
    // What was read stays good: the model is built again with it.
    recording_failed_ = true;
    problem_ = problem_of(error);
  }
}

Problem RunHistory::problem_of(const history::HistoryError& error) {
  return Problem{Problem::Kind::history_unusable, "", "", printable_line(error.what())};
}

// Reading failed: nothing read from the file is used.
void RunHistory::fail(const history::HistoryError& error) {
  file_.reset();
  input_.earlier.reset();
  input_.recorded_series = nullptr;
  input_.first_seen = nullptr;
  if (!problem_) problem_ = problem_of(error);
}
