#pragma once
// The steps of one run that the command and the service share: the passes
// gathered into facts, and the model judged from them (compared with and
// recorded in the history when there is one).

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "healthy_report/options.h"
#include "healthy_report/report_needs.h"
#include "report/facts.h"
#include "report/model.h"
#include "utils/errors.h"
#include "utils/ini_reader.h"

// Both passes, gathered into the facts the report model is built from.
// `lines` receives what the passes print while they run; `colour`: their
// warning lines are red. `read_config`: the configuration file as the
// caller read it, which the passes then use instead of reading it again.
RunReport gather_report(const RunOptions& options, const ReportNeeds& needs, std::ostream& lines,
                        bool colour, std::shared_ptr<const IniConfig> read_config = nullptr);

// The model of the run, built once; with --history the run is compared with
// the history and recorded in it before the model is rendered, so that a
// history that fails shows in the report as the run's problem.
// `history_notice` receives what standard error should say of the file
// besides.
ReportModel judged_model(const RunOptions& options, const ReportNeeds& needs,
                         const RunReport& facts, std::optional<std::string>& history_notice);

// What a finished run still has to say on standard error, a line each
// (without the program's name): a catalog listing that failed (the report is
// incomplete), filters that matched nothing, a history that could not be
// used, acknowledgements of the configuration that no longer quiet anything
// (past their date, or covering no finding).
std::vector<std::string> run_fault_lines(const ReportModel& model);

// Whether the history could not be used by the run.
bool history_failed(const ReportModel& model);

// A run that ended early with nothing of the cluster to report: it could not
// log in, could not read the catalog or was cut by --max-time. Other failures
// (an unreadable partition listing, a table the second pass cannot measure)
// say nothing of whether the cluster can be watched.
bool ended_unable_to_report(const RunError& error);
