#pragma once
// The model's view of the run history: the tablets_outgrowing findings of
// the size forecast, what changed since the compared run, which findings are
// new, and each judged table's figures over time. Part of building the model
// (build_report_model); the command reads the history and records the run.

#include "report/model.h"

// Adds the forecast's findings to `model` and fills `model.history`, reading
// `input.runs` one table at a time. Called once the findings of the run and
// its status are known, before the verdict.
void view_history(const HistoryInput& input, ReportModel& model);

// Makes the history's view agree with `model.status` once a late problem
// changed it (see with_late_problem): the status the run would be recorded
// with, and the findings its comparison may call resolved.
void restate_run_status(ReportModel& model);
