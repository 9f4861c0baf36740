#pragma once
// The report as one JSON document, for scripts.

#include <ostream>

#include "report/model.h"

// One JSON document (UTF-8, ending with one line break), one table, partition,
// problem or finding a line: each table once, in the overview's order, with
// the run's status and its findings. Sizes are bytes as measured, never
// rounded; a figure that is not a number is null. Bytes that are not UTF-8
// are written as visible text in the form \xff (see escaped_utf8).
void render_json(const ReportModel& model, std::ostream& out);
