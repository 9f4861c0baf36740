#pragma once
// --history-show: what the run history holds, printed without reading the
// configuration or contacting the cluster.

#include <ostream>

#include "healthy_report/options.h"

// Prints the recorded runs, or the figures of the table named, in the
// options' format (one whose row prints them: see FormatRow). Throws history::HistoryError when the
// file cannot be read or holds no such table; the file is only read.
void show_history(const RunOptions& options, std::ostream& out);
