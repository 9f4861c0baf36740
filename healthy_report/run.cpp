#include "healthy_report/run.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>

#include "healthy_report/check.h"
#include "healthy_report/html_report.h"
#include "healthy_report/json_report.h"
#include "healthy_report/options.h"
#include "healthy_report/output.h"
#include "healthy_report/process.h"
#include "healthy_report/prometheus_report.h"
#include "healthy_report/report.h"
#include "inspection/console.h"
#include "inspection/passes.h"
#include "utils/errors.h"
#include "utils/text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// With --check, the statuses of the monitoring-plugin convention.
constexpr int kCheckUnknown = 3;

int check_status(CheckState state) {
  switch (state) {
    case CheckState::ok:
      return 0;
    case CheckState::warning:
      return 1;
    case CheckState::critical:
      return 2;
    case CheckState::unknown:
      return kCheckUnknown;
  }
  return kCheckUnknown;
}

// Both passes, gathered into the value every format renders. `lines` receives
// what the passes print while they run.
RunReport gather_report(const RunOptions& options, ProgressStream& lines) {
  const auto started = std::chrono::steady_clock::now();
  PassRequest request;
  request.replica = options.replica;
  request.bucket = options.bucket;
  request.debug = options.debug;
  request.jobs = options.jobs;
  request.timeout_seconds = options.timeout_seconds;
  request.out = &lines.stream();
  request.colour = Console::colours(lines.to_standard_error());
  request.filter = TableFilter(options.include, options.exclude);
  PassResult first = run_first_pass(options.config, request);
  PassResult second = run_second_pass(options.config, request);

  RunReport report;
  report.frontend_host = second.host;
  report.frontend_port = second.port;
  report.replica = options.replica;
  report.tables = std::move(first.records);
  sort_for_overview(report.tables);
  report.replica_tables = std::move(second.records);
  sort_by_name(report.replica_tables);
  report.problems = std::move(first.problems);
  report.problems.insert(report.problems.end(), second.problems.begin(), second.problems.end());
  report.generated_at = std::chrono::system_clock::now();
  report.duration_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

void write_report(const RunReport& report, const RunOptions& options, std::ostream& out) {
  switch (options.format) {
    case ReportFormat::json:
      render_json(report, out);
      return;
    case ReportFormat::prometheus:
      render_prometheus(report, out);
      return;
    case ReportFormat::html:
      render_html(report, options.thresholds, out);
      return;
    case ReportFormat::table:
      render_report_tables(report, options.bucket, out);
      return;
  }
}

// Writes the report where it belongs and, with --check, the verdict; returns
// the exit status.
int deliver(const RunOptions& options, const RunReport& report,
            const std::optional<ReportFile>& file) {
  if (file) {
    file->write([&](std::ostream& out) { write_report(report, options, out); });
  } else if (!options.check) {
    BlockStream out(std::cout);
    write_report(report, options, out);
    out.flush();
  }
  if (!options.check) return kExitOk;
  const CheckVerdict verdict = judge_run(report, options.thresholds);
  std::cout << verdict.text;
  return check_status(verdict.state);
}

// A run that ends early. Standard output is flushed before anything goes to
// standard error, so the lines of a failed run keep their order when both
// streams share a terminal. With --check the verdict is UNKNOWN, and its
// status line says why.
int end_early(const RunOptions& options, std::ostream& lines, const std::string* diagnostic,
              const std::string& reason) {
  lines.flush();
  std::cout.flush();
  if (diagnostic) std::cerr << "healthy_report: " << *diagnostic << '\n';
  if (!options.check) return kExitFailure;
  std::cout << unknown_status_line(reason);
  return kCheckUnknown;
}

int report(const RunOptions& options) {
  // Standard output stays the report's (or the verdict's) alone whenever it is
  // not the framed tables on standard output.
  const bool lines_to_standard_error =
      options.check || options.output || options.format != ReportFormat::table;
  ProgressStream lines(lines_to_standard_error);
  try {
    // A path that cannot take the report ends the run before it connects.
    std::optional<ReportFile> file;
    if (options.output) file.emplace(*options.output);
    const RunReport gathered = gather_report(options, lines);
    lines.stream().flush();
    return deliver(options, gathered, file);
  } catch (const RunAborted&) {
    return end_early(options, lines.stream(), nullptr,
                     "the run ended: a partition listing could not be read");
  } catch (const RunError& error) {
    // Names and messages from the frontend may hold control characters.
    const std::string diagnostic = printable_line(error.what());
    return end_early(options, lines.stream(), &diagnostic, diagnostic);
  } catch (const std::ios_base::failure&) {
    throw;
  } catch (const std::exception& error) {
    const std::string diagnostic =
        printable_line(std::string("unexpected failure: ") + error.what());
    return end_early(options, lines.stream(), &diagnostic, diagnostic);
  }
}

// A write to standard output failed: the run stops there. A reader that went
// away (a closed pipe) needs no diagnostic; the status still tells. A check
// whose verdict was not written has no verdict: UNKNOWN.
int output_failed(bool check) {
  // Standard error is tied to standard output, which must not be flushed
  // (or throw) again.
  std::cout.exceptions(std::ios::goodbit);
  std::cerr.tie(nullptr);
  const int error = standard_output_error();
  if (error != EPIPE) {
    std::cerr << "healthy_report: cannot write to standard output: "
              << (error ? std::strerror(error) : "unknown error") << '\n';
  }
  return check ? kCheckUnknown : kExitFailure;
}

int run_command(const ParsedCommandLine& command_line) {
  switch (command_line.outcome) {
    case ParsedCommandLine::Outcome::help:
    case ParsedCommandLine::Outcome::version:
      std::cout << command_line.message;
      return kExitOk;
    case ParsedCommandLine::Outcome::usage_error:
      if (command_line.check_requested) {
        std::cout << unknown_status_line("bad options: " + command_line.error);
        std::cout.flush();
        std::cerr << command_line.message;
        return kCheckUnknown;
      }
      std::cerr << command_line.message;
      return kExitUsage;
    case ParsedCommandLine::Outcome::run:
      break;
  }
  return report(command_line.options);
}

}  // namespace

int run_healthy_report(const std::vector<std::string>& args) {
  const ParsedCommandLine command_line = parse_command_line(args);
  const bool check = command_line.outcome == ParsedCommandLine::Outcome::run
                         ? command_line.options.check
                         : command_line.check_requested;
  if (check) fail_writes_to_a_vanished_reader();
  try {
    const int status = run_command(command_line);
    std::cout.flush();  // the last write's failure shows here at the latest
    return status;
  } catch (const std::ios_base::failure&) {
    return output_failed(check);
  }
}
