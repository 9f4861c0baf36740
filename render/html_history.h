#pragma once
// The HTML page's part of the run history (--history): the findings new since
// the compared run, those resolved, the tables that appeared or disappeared,
// and each table with a finding charted over the recorded runs.

#include <ostream>

#include "render/html_charts.h"
#include "report/model.h"

// Writes nothing without a history view in the model.
void write_history_section(std::ostream& out, ChartIds& ids, const ReportModel& model);
