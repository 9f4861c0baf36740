#include "healthy_report/run.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>

#include "healthy_report/check_section.h"
#include "healthy_report/history_show.h"
#include "healthy_report/options.h"
#include "healthy_report/output.h"
#include "healthy_report/process.h"
#include "healthy_report/report_needs.h"
#include "healthy_report/run_steps.h"
#ifdef HR_SERVICE
#include "healthy_report/service_mode.h"
#endif
#include "history/sqlite_db.h"
#include "inspection/console.h"
#include "render/check_text.h"
#include "render/formats.h"
#include "report/model.h"
#include "utils/errors.h"
#include "utils/text.h"
#include "utils/time_limit.h"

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

// What the report file being replaced carries over into the next document.
// A file written straight (a pipe, a terminal) is never read.
CarriedOver previous_report(const FormatRow& format, const ReportFile& file) {
  if (file.written_straight()) return {};
  return carried_over(format, file.target());
}

// Writes the report where it belongs and, with --check, the verdict; returns
// the exit status.
int deliver(const RunOptions& options, const ReportNeeds& needs, const RunReport& facts,
            const std::optional<ReportFile>& file) {
  std::optional<std::string> history_notice;
  const ReportModel model = judged_model(options, needs, facts, history_notice);
  const FormatRow& format = format_row(options.format);
  const CarriedOver previous =
      model.status != RunStatus::failed || !file ? CarriedOver{} : previous_report(format, *file);
  if (file) {
    file->write([&](std::ostream& out) { format.render(model, previous, out); });
  } else if (!options.check) {
    BlockStream out(std::cout);
    format.render(model, previous, out);
    out.flush();
  }
  if (options.check) std::cout << check_text(model);
  // Standard output first, so that the diagnostics follow the report.
  std::cout.flush();
  for (const std::string& line : run_fault_lines(model))
    std::cerr << "healthy_report: " << line << '\n';
  if (history_notice) std::cerr << "healthy_report: " << *history_notice << '\n';
  if (options.check) return check_status(model.verdict.state);
  return model.catalog_read() && !history_failed(model) ? kExitOk : kExitFailure;
}

// The report file is replaced by the format's document of a failed run, when
// it has one and the run ended unable to report, so that a collector sees the
// run down instead of the last report. Other formats and other failures leave
// the file as it was.
void write_down_document(const RunOptions& options, const std::optional<ReportFile>& file,
                         const RunError& error) {
  const FormatRow& format = format_row(options.format);
  if (!format.render_failed_run || !file) return;
  if (!ended_unable_to_report(error)) return;
  const FailedRun run{std::chrono::system_clock::now(), previous_report(format, *file),
                      options.presentation.labels};
  try {
    file->write([&](std::ostream& out) { format.render_failed_run(run, out); });
  } catch (const RunError& failure) {
    std::cerr << "healthy_report: " << failure.what() << '\n';
  }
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

// A command line refused as the parser refuses one: with --check the
// verdict is UNKNOWN and says why.
int refused(bool check, const std::string& error, const std::string& message) {
  if (check) {
    std::cout << unknown_status_line("bad options: " + error);
    std::cout.flush();
    std::cerr << message;
    return kCheckUnknown;
  }
  std::cerr << message;
  return kExitUsage;
}

int report(const ParsedCommandLine& command_line) {
  // The command line's options, then with the configuration's [check]
  // section applied: neither sets where the lines go or the time limit.
  RunOptions options = command_line.options;
  // Standard output stays the report's (or the verdict's) alone whenever it is
  // not a report for the terminal on standard output.
  const bool lines_to_standard_error =
      options.check || options.output || !format_row(options.format).for_terminal;
  ProgressStream lines(lines_to_standard_error);
  const time_limit::Watcher time_limit_watcher(options.max_time_seconds);
  std::optional<ReportFile> file;
  try {
    // A path that cannot take the report ends the run before it connects.
    if (options.output) file.emplace(*options.output);
    // So does a [check] section that cannot be used.
    options = with_check_section(options, command_line.given, run_date());
    const ReportNeeds needs = report_needs(options);
    const RunReport gathered =
        gather_report(options, needs, lines.stream(), Console::colours(lines.to_standard_error()));
    lines.stream().flush();
    // A run that did not end in time reports nothing of what it measured.
    time_limit::check();
    return deliver(options, needs, gathered, file);
  } catch (const CommandLineRefusal& refusal) {
    return refused(options.check, refusal.error, refusal.message);
  } catch (const RunAborted&) {
    return end_early(options, lines.stream(), nullptr,
                     "the run ended: a partition listing could not be read");
  } catch (const RunError& error) {
    // Names and messages from the frontend may hold control characters.
    const std::string diagnostic = printable_line(error.what());
    const int status = end_early(options, lines.stream(), &diagnostic, diagnostic);
    write_down_document(options, file, error);
    return status;
  } catch (const std::ios_base::failure&) {
    throw;
  } catch (const std::exception& error) {
    const std::string diagnostic =
        printable_line(std::string("unexpected failure: ") + error.what());
    return end_early(options, lines.stream(), &diagnostic, diagnostic);
  }
}

// --history-show: the file is only read; one that cannot be read, or that
// is not read within --max-time, ends the run with status 1.
int show_recorded(const RunOptions& options) {
  const time_limit::Watcher time_limit_watcher(options.max_time_seconds);
  try {
    BlockStream out(std::cout);
    show_history(options, out);
    out.flush();
    return kExitOk;
  } catch (const history::HistoryError& error) {
    std::cout.flush();
    std::cerr << "healthy_report: " << printable_line(error.what()) << '\n';
    return kExitFailure;
  } catch (const RunError& error) {
    std::cout.flush();
    std::cerr << "healthy_report: " << error.what() << '\n';
    return kExitFailure;
  } catch (const std::ios_base::failure&) {
    throw;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "healthy_report: "
              << printable_line(std::string("unexpected failure: ") + error.what()) << '\n';
    return kExitFailure;
  }
}

#ifdef HR_SERVICE
// A service ends with 0 when stopped by SIGTERM or SIGINT, where the command
// ends with 128 + the signal: for a service manager that is its usual end.
int service_status(ServiceEnd end) {
  switch (end) {
    case ServiceEnd::stopped:
      return kExitOk;
    case ServiceEnd::not_started:
      return kExitFailure;
    case ServiceEnd::refused:
      return kExitUsage;
  }
  return kExitFailure;
}
#endif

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
      return refused(command_line.check_requested, command_line.error, command_line.message);
    case ParsedCommandLine::Outcome::run:
      break;
  }
#ifdef HR_SERVICE
  if (command_line.options.serve) return service_status(serve(command_line));
#endif
  if (command_line.options.history_show) return show_recorded(command_line.options);
  return report(command_line);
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
