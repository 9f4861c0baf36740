#include "healthy_report/run_history.h"

#include <chrono>

#include "utils/text.h"

RunHistory::RunHistory(const std::string& path, const RunReport& facts, double horizon_days,
                       bool new_only) {
  input_.horizon_days = horizon_days;
  input_.new_only = new_only;
  try {
    file_ = std::make_unique<history::HistoryFile>(path, history::HistoryFile::Access::record);
    const history::RunKey key = run_key(facts);
    if (const auto earlier = file_->previous_complete_run(key))
      input_.earlier = file_->load_run(earlier->id);
    // This run is the last point of each series.
    for (const TableHealthRecord& table : facts.tables) {
      const std::pair<std::string, std::string> name{table.db_name, table.tb_name};
      if (input_.series.count(name)) continue;
      input_.series.emplace(
          name, file_->table_series(key, table.db_name, table.tb_name, kHistoryPoints - 1));
    }
  } catch (const history::HistoryError& error) {
    // Nothing read from a file that failed is used.
    input_ = HistoryInput{{}, {}, horizon_days, new_only};
    fail(error);
  }
}

void RunHistory::record(const ReportModel& model, int64_t keep_days) {
  if (!file_) return;
  try {
    const history::RunRecord run = run_record(model);
    const int64_t run_id = file_->record(run);
    file_->prune(run.started_at, keep_days, run_id);
  } catch (const history::HistoryError& error) {
    fail(error);
  }
}

void RunHistory::fail(const history::HistoryError& error) {
  file_.reset();
  problem_ = Problem{Problem::Kind::history_unusable, "", "", printable_line(error.what())};
}
