#pragma once
// --serve: the command as a long-running service. It runs the check at start
// and then every --interval, one run at a time, writes each run's documents
// into its state folder, and serves the last finished run's documents over
// HTTP meanwhile (service/). SIGTERM and SIGINT end it, SIGHUP reads the
// configuration and the web configuration again.

#include <cstdint>
#include <functional>

#include "healthy_report/options.h"

// How the service ended; run.cpp maps it to the exit status.
enum class ServiceEnd {
  // By SIGTERM or SIGINT, the usual end of a service.
  stopped,
  // It could not start: the configuration, the state folder, the web
  // configuration or the address (said on standard error).
  not_started,
  // The configuration's [check] section shows the command line to be
  // contradictory (refused as the parser refuses one).
  refused,
};

// Called after each run with the number of runs finished, in place of the
// wait for the next start: a benchmark runs the service many times in a row
// with it and looks at the process between runs.
using BetweenRuns = std::function<void(uint64_t finished_runs)>;

// Runs the service until SIGTERM or SIGINT; with `between_runs`, runs follow
// each other without waiting for the interval.
ServiceEnd serve(const ParsedCommandLine& command_line, const BetweenRuns& between_runs = {});
