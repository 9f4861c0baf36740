#pragma once
// What --history-show prints: the recorded runs, or one table's figures over
// them, as a framed table or as JSON. Reads values of the history alone; no
// run and no model is involved.

#include <ostream>
#include <string>
#include <vector>

#include "history/run_record.h"

// One table's figures in one recorded run, with the run's frontend.
struct RecordedTablePoint {
  std::string frontend_host;
  int frontend_port = 0;
  history::SeriesPoint point;
};

void render_history_runs_table(const std::vector<history::RunSummary>& runs, std::ostream& out);
void render_history_runs_json(const std::vector<history::RunSummary>& runs, std::ostream& out);

void render_table_history_table(const std::vector<RecordedTablePoint>& points, std::ostream& out);
void render_table_history_json(const std::string& database, const std::string& table,
                               const std::vector<RecordedTablePoint>& points, std::ostream& out);
