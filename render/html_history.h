#pragma once
// The HTML page's part of the run history (--history): the findings new since
// the compared run, those resolved, the tables that appeared or disappeared,
// and each table with a finding charted over the recorded runs.

#include <cstddef>
#include <ostream>
#include <string>

#include "render/html_charts.h"
#include "report/model.h"

// The line that opens the findings with --history: how many are new since
// the compared run and how many were resolved. Nothing without a history.
void write_new_since(std::ostream& out, const ReportModel& model);

// " new" (marked up) after the severity of a finding new since the compared
// run; empty for the others, without a history, or without a compared run
// (every finding would be marked).
std::string new_mark(const ReportModel& model, size_t finding);

// Writes nothing without a history view in the model.
void write_history_section(std::ostream& out, ChartIds& ids, const ReportModel& model);
