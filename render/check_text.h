#pragma once
// The check verdict for monitoring systems: one status line in the
// monitoring-plugin convention, with performance data, then one line per
// finding.

#include <optional>
#include <string>
#include <string_view>

#include "healthy_report/run_report.h"

enum class CheckState { ok, warning, critical, unknown };

struct CheckVerdict {
  CheckState state = CheckState::ok;
  // The status line, then the finding lines (worst first, at most
  // kShownFindings, then how many more), each ending with a line break.
  std::string text;
};

constexpr size_t kShownFindings = 20;

// How skewed a table's tablet sizes are: judged only for tables with at least
// `min_size_bytes` of data, two tablets or more and a defined tablet_cv, a
// threshold counting as reached at or above its value; absent when the table
// is not judged. The check verdict and the HTML report both judge with it.
std::optional<CheckThresholds::Level> skew_level(const TableHealthRecord& table,
                                                 const CheckThresholds& thresholds);

// Judges a finished run. Skew is judged on tables with at least
// `min_size_bytes` of data and two tablets, a threshold counting as reached at
// or above its value; partitions with the requested replication number count
// as `replica_partitions` says; an unreadable table, a failed statement or a
// missing database is at least a warning; a lost connection or a failed
// catalog listing leaves the state unknown.
CheckVerdict judge_run(const RunReport& report, const CheckThresholds& thresholds);

// The status line of a run that could not reach a verdict (bad options,
// configuration, connection or catalog failure).
std::string unknown_status_line(std::string_view reason);
