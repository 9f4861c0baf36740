#pragma once
// The check verdict for monitoring systems: one status line in the
// monitoring-plugin convention, with performance data, then one line per
// subject of the model's verdict.

#include <cstddef>
#include <string>
#include <string_view>

#include "report/model.h"

constexpr size_t kShownFindings = 20;

// The status line, with performance data in plain decimal, then the
// verdict's lines (worst first, at most kShownFindings, then how many more;
// each at most 300 bytes, long names and reasons cut with an ellipsis), each
// ending with a line break. Names and messages from the cluster are kept on
// their line: control characters, '|' and bytes that are not UTF-8 are
// written as \xNN.
std::string check_text(const ReportModel& model);

// The status line without its performance data or line break,
// "HEALTHY_REPORT WARNING - 3 tables, 1 skewed table": what a document that
// carries the verdict quotes, so that it reads as the check's first line.
std::string check_summary_line(const ReportModel& model);

// The status line of a run that could not reach a verdict (bad options,
// configuration, connection or catalog failure), cut like a verdict line.
std::string unknown_status_line(std::string_view reason);
