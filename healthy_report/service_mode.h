#pragma once
// --serve: the command as a long-running service. It runs the check at start
// and then every --interval, one run at a time, writes each run's documents
// into its state folder, and serves the last finished run's documents over
// HTTP meanwhile (service/). SIGTERM and SIGINT end it, SIGHUP reads the
// configuration and the web configuration again.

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

// Runs the service until SIGTERM or SIGINT.
ServiceEnd serve(const ParsedCommandLine& command_line);
