/*
 * Carries a run from its options to a judged model, and answers what the caller needs to report
 * its end. gather_report runs both passes and merges their results into one RunReport;
 * judged_model turns that into a ReportModel, reading and recording the history around it when one
 * is asked for. The remaining functions only inspect a finished model or a caught error, to settle
 * the exit status, the standard error lines and whether a failed run gets its own document.
 */
#include "healthy_report/run_steps.h"

#include <chrono>
#include <utility>

#include "healthy_report/run_history.h"
#include "inspection/passes.h"
#include "report/check_policy.h"
#include "utils/text.h"
#include "utils/time_limit.h"

namespace {

// What both passes are asked for; the second pass's records serve the
// partition table alone.
PassRequest first_pass_request(const RunOptions& options, const ReportNeeds& needs,
                               std::ostream& lines, bool colour,
                               std::shared_ptr<const IniConfig> read_config) {
  return PassRequest{.config = options.config,
                     .read_config = std::move(read_config),
                     .measurement = PassSettings{options.replica, options.bucket, options.debug},
                     .jobs = options.jobs,
                     .timeout_seconds = options.timeout_seconds,
                     .out = &lines,
                     .colour = colour,
                     .filter = TableFilter(options.include, options.exclude),
                     .backends = needs.backends,
                     .kept = first_pass_detail(needs)};
}

}  // namespace

// Both passes share one request, so they see the same filter, settings and configuration; only the
// job count changes between them.
RunReport gather_report(const RunOptions& options, const ReportNeeds& needs, std::ostream& lines,
                        bool colour, std::shared_ptr<const IniConfig> read_config) {
  const auto started = std::chrono::steady_clock::now();
  PassRequest request = first_pass_request(options, needs, lines, colour, std::move(read_config));
  PassResult first = run_first_pass(request);
  // The second pass starts with the number of jobs the first found usable, not the number the
  // options asked for.
  request.jobs = first.usable_jobs;
  PassResult second = run_second_pass(request);

  RunReport report;
  report.frontend_host = second.host;
  report.frontend_port = second.port;
  report.replica = options.replica;
  report.backends = std::move(first.backends);
  report.tables = std::move(first.records);
  report.replica_tables = std::move(second.replica_records);
  report.configured_databases = std::move(first.databases);
  report.cluster_name = options.cluster_name;
  report.include = options.include;
  report.exclude = options.exclude;
  report.problems = std::move(first.problems);
  // The first pass's problems stay ahead of the second's, which keeps the order in which the
  // passes ran.
  report.problems.insert(report.problems.end(), second.problems.begin(), second.problems.end());
  // The second pass's listing failing does not undo what the first measured.
  report.database_listing_read = first.database_listing_read;
  // Taken once both passes are done. The history dates this run by it when it looks for earlier
  // runs and for runs dated ahead.
  report.generated_at = std::chrono::system_clock::now();
  // Measured on the steady clock, so a change of the system time during the run cannot distort it.
  report.duration_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

// Without a history, `history_notice` is left as the caller passed it.
ReportModel judged_model(const RunOptions& options, const ReportNeeds& needs,
                         const RunReport& facts, std::optional<std::string>& history_notice) {
  const Presentation presentation = model_presentation(options, needs);
  if (!options.history)
    return build_report_model(facts, options.thresholds, presentation, nullptr,
                              options.acknowledgements);
  // Constructed before the model, which reads from it through `input`, so it must outlive the
  // build.
  RunHistory history(*options.history, facts);
  history_notice = history.notice();
  const HistoryInput input{.runs = &history,
                           .horizon_days = static_cast<double>(options.horizon_days),
                           .new_only = options.new_only,
                           .new_within_hours = options.new_within_hours};
  ReportModel model =
      build_report_model(facts, options.thresholds, presentation, &input, options.acknowledgements);
  // Recording needs the finished model and drops the read snapshot, so it comes after the model's
  // reads. If one of those failed, it does nothing and problem() already holds the reason.
  history.record(recorded_run(model), options.history_keep_days);
  if (!history.problem()) return model;
  return with_late_problem(std::move(model), *history.problem());
}

bool history_failed(const ReportModel& model) {
  for (const Problem* problem : model.problems) {
    if (problem->kind == Problem::Kind::history_unusable) return true;
  }
  return false;
}

// A pointer cast yields null when the type does not match, so any one match is enough.
bool ended_unable_to_report(const RunError& error) {
  return dynamic_cast<const ConnectError*>(&error) || dynamic_cast<const CatalogError*>(&error) ||
         dynamic_cast<const TimeLimitReached*>(&error);
}

std::vector<std::string> run_fault_lines(const ReportModel& model) {
  std::vector<std::string> lines;
  if (!model.catalog_read()) {
    std::string listings;
    // Two failed listings a and b read "a and b failed: the report is incomplete".
    for (const std::string& listing : model.failed_listings)
      listings += (listings.empty() ? "" : " and ") + listing;
    lines.push_back(printable_line(listings) + " failed: the report is incomplete");
  }
  if (model.filters_matched_nothing)
    lines.push_back("no table matches the filters " + printable_line(filter_text(*model.facts)));
  // Problems of other kinds are passed over here.
  for (const Problem* problem : model.problems) {
    if (problem->kind == Problem::Kind::history_unusable) lines.push_back(problem->message);
  }
  for (const Acknowledgement* acknowledgement : model.expired_acknowledgements)
    lines.push_back(printable_line(acknowledgement_expired_text(*acknowledgement)));
  for (const Acknowledgement* acknowledgement : model.unmatched_acknowledgements)
    lines.push_back(printable_line(acknowledgement_unmatched_text(*acknowledgement)));
  return lines;
}
