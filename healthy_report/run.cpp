#include "healthy_report/run.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "healthy_report/options.h"
#include "healthy_report/process.h"
#include "healthy_report/report.h"
#include "inspection/passes.h"
#include "utils/errors.h"
#include "utils/whole_number.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void print_report(const RunOptions& options, std::vector<TableHealthRecord> first_pass,
                  std::vector<TableHealthRecord> second_pass) {
  std::cout << "*********************** The Tables of all databases  **************************\n";
  print_health_report(std::move(first_pass));
  std::cout << "*********************** The Tables of " << number_or_none(options.replica)
            << " Replica **************************\n";
  print_tablet_info(std::move(second_pass), options.replica, options.bucket);
}

int report(const RunOptions& options) {
  auto first_pass = get_sub_tables_info(options.config, options.replica, options.bucket, options.debug,
                                        options.jobs, options.timeout_seconds);
  auto second_pass = get_tables_info(options.config, options.replica, options.bucket, options.debug,
                                     options.jobs, options.timeout_seconds);
  print_report(options, std::move(first_pass), std::move(second_pass));
  return kExitOk;
}

// Standard output is flushed before anything goes to standard error, so the
// lines of a failed run keep their order when both streams share a terminal.
int fail(const std::string& diagnostic) {
  std::cout.flush();
  std::cerr << "healthy_report: " << diagnostic << '\n';
  return kExitFailure;
}

// A write to standard output failed: the run stops there. A reader that went
// away (a closed pipe) needs no diagnostic; the status still tells.
int output_failed() {
  // Standard error is tied to standard output, which must not be flushed
  // (or throw) again.
  std::cout.exceptions(std::ios::goodbit);
  std::cerr.tie(nullptr);
  const int error = standard_output_error();
  if (error != EPIPE) {
    std::cerr << "healthy_report: cannot write to standard output: "
              << (error ? std::strerror(error) : "unknown error") << '\n';
  }
  return kExitFailure;
}

int run_command(const std::vector<std::string>& args) {
  const ParsedCommandLine command_line = parse_command_line(args);
  switch (command_line.outcome) {
    case ParsedCommandLine::Outcome::help:
    case ParsedCommandLine::Outcome::version:
      std::cout << command_line.message;
      return kExitOk;
    case ParsedCommandLine::Outcome::usage_error:
      std::cerr << command_line.message;
      return kExitUsage;
    case ParsedCommandLine::Outcome::run:
      break;
  }
  try {
    return report(command_line.options);
  } catch (const RunAborted&) {
    std::cout.flush();
    return kExitFailure;
  } catch (const RunError& error) {
    return fail(error.what());
  } catch (const std::ios_base::failure&) {
    throw;
  } catch (const std::exception& error) {
    return fail(std::string("unexpected failure: ") + error.what());
  }
}

}  // namespace

int run_healthy_report(const std::vector<std::string>& args) {
  try {
    const int status = run_command(args);
    std::cout.flush();  // the last write's failure shows here at the latest
    return status;
  } catch (const std::ios_base::failure&) {
    return output_failed();
  }
}
