#pragma once
// The report as one JSON document, for scripts.

#include <chrono>
#include <ostream>
#include <string>

#include "healthy_report/run_report.h"

// One JSON document (UTF-8, ending with one line break), one table, partition
// or problem a line. Sizes are bytes as measured, never rounded; a figure that
// is not a number is null. Text that is not valid UTF-8 has its bad bytes
// replaced by U+FFFD.
void render_json(const RunReport& report, std::ostream& out);

// "2026-12-15T06:30:00Z": the time in UTC, to the second.
std::string utc_timestamp(std::chrono::system_clock::time_point time);

// The names the machine-readable formats give the kinds of problems.
const char* problem_kind_name(Problem::Kind kind);
