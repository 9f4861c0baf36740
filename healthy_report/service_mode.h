#pragma once
// --serve: the command as a long-running service. It runs the check at start
// and then every --interval, one run at a time, writes each run's documents
// into its state folder, and serves the last finished run's documents over
// HTTP meanwhile (service/). SIGTERM and SIGINT end it, SIGHUP reads the
// configuration and the web configuration again.

#include "healthy_report/options.h"

// Runs the service until SIGTERM or SIGINT. Returns 0 after such a signal,
// 1 when the service cannot start (said on standard error), 2 for a command
// line that the configuration's [check] section shows to be contradictory.
int serve(const ParsedCommandLine& command_line);
