#pragma once
// The HTML page's part of the run history (--history): the findings new since
// the compared run, those resolved, the tables that appeared or disappeared,
// and each table with a finding charted over the recorded runs.

#include <cstddef>
#include <ostream>
#include <string>

#include "render/html_charts.h"
#include "report/model.h"

// The line that opens the findings with --history: how many are new (first
// seen recently) and how many were resolved since the compared run.
// Nothing without a history.
void write_new_since(std::ostream& out, const ReportModel& model);

// After the severity of a finding with --history: " new" (marked up) when it
// is new, and when it was first seen; empty without a history.
std::string new_mark(const ReportModel& model, size_t finding);

// Writes nothing without a history view in the model.
void write_history_section(std::ostream& out, ChartIds& ids, const ReportModel& model);
