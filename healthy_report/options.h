#pragma once
// The command line: the options, help and version, parsed by one table of options.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "healthy_report/option_engine.h"
#include "render/report_format.h"
#include "report/check_policy.h"
#include "report/facts.h"
#include "report/presentation.h"
#include "utils/connection_options.h"

// What --history-show prints: the recorded runs, or one table's figures over
// the recorded runs.
struct HistoryShow {
  // Database and table.
  std::optional<std::pair<std::string, std::string>> table;
};

// Where --serve listens: a numeric IPv4 or IPv6 address and a port (0: one
// the system picks, named on standard error when the service starts).
struct ServeAddress {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
};

struct RunOptions {
  std::optional<std::string> config;
  std::optional<int64_t> replica = 1;
  std::optional<int64_t> bucket = 1;
  bool debug = false;
  // Connections per pass that measure tables at once; 1 is the plain
  // one-connection run.
  int jobs = 1;
  // The longest wait, in seconds, for the frontend's next bytes on a
  // connection once logged in; 0 waits for ever.
  int timeout_seconds = kDefaultTimeoutSeconds;
  // The longest the whole run may take, in seconds; 0: no limit.
  int max_time_seconds = 0;

  ReportFormat format = kDefaultFormat;
  // Where the report goes instead of standard output (see ReportFile); never
  // "-", which leaves it on standard output.
  std::optional<std::string> output;
  // Print a monitoring verdict instead of the report (which then goes only
  // to `output`, when given).
  bool check = false;
  CheckThresholds thresholds;
  // Findings acknowledged in the configuration ([check] acknowledge), in the
  // order written.
  std::vector<Acknowledgement> acknowledgements;
  // Shell-style patterns matched against "database.table".
  std::vector<std::string> include;
  std::vector<std::string> exclude;

  // What the formats show beyond the judgement (the findings at the
  // terminal, the overview's order, the Prometheus labels and series).
  Presentation presentation;

  // The run history: the file each run is recorded in and compared with;
  // absent: nothing is read or written.
  std::optional<std::string> history;
  // Recorded runs older than this many days are deleted after recording.
  int64_t history_keep_days = 400;
  // How far ahead the size forecast looks, in days.
  int64_t horizon_days = 90;
  // With --check: the verdict judges only the new findings.
  bool new_only = false;
  // A finding first seen less than this many hours before the run is new.
  int64_t new_within_hours = 24;
  // What the history keys the run on and the reports call the cluster;
  // absent: the frontend's host and port.
  std::optional<std::string> cluster_name;
  // Print what the history holds instead of running (--history-show).
  std::optional<HistoryShow> history_show;

  // Run as a service that checks every `interval_seconds` and serves the
  // last run's documents over HTTP (--serve).
  std::optional<ServeAddress> serve;
  int interval_seconds = 900;
  // The folder the service keeps its documents in; absent: the history's.
  std::optional<std::string> state_dir;
  // TLS, users and headers of the service, in the web configuration format.
  std::optional<std::string> web_config;
};

// The run asks the frontend for its backends (see report_needs): only for
// what renders them, so that the framed tables alone send exactly the
// statements they always sent.
bool wants_backends(const RunOptions& options);

constexpr int kMaxJobs = 64;
constexpr int kMaxTimeoutSeconds = 86400;
// A century of days, for --history-keep; ten years for --horizon.
constexpr int64_t kMaxHistoryDays = 36500;
constexpr int64_t kMaxHorizonDays = 3650;
// A year of hours, for --new-within.
constexpr int64_t kMaxNewWithinHours = 8760;
// The service's interval between runs: ten seconds to a day.
constexpr int kMinIntervalSeconds = 10;
constexpr int kMaxIntervalSeconds = 86400;

struct ParsedCommandLine {
  using Outcome = ParseOutcome;
  Outcome outcome = Outcome::run;
  RunOptions options;
  // Help text (for help), program name and version (for version) or usage
  // line plus error line (for a usage error), each ending with a line break.
  std::string message;
  // For a usage error: the error alone, without the usage line.
  std::string error;
  // The arguments ask for the check verdict, also when they are refused: a
  // monitoring system then still gets its status line.
  bool check_requested = false;
  // The long name of every option the command line gave ("--skew-warn").
  std::set<std::string> given;
};

// `args` excludes the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// Stores `value` for the long option `long_name` ("--skew-warn") as the
// command line would; the refusal, worded as the command line words it
// after the option's name, or nothing. A repeatable option adds the value.
std::optional<std::string> set_option(RunOptions& options, std::string_view long_name,
                                      const std::string& value);

// Thresholds that contradict each other, as the command line refuses them:
// the option named first, the other one and the problem. With --config the
// command line refuses them only when it gives both: the file's [check]
// section may set the other (see check_section.h).
struct OptionConflict {
  std::string option;
  std::string other;
  std::string problem;
};
std::optional<OptionConflict> threshold_conflict(const RunOptions& options);

// A command line refused once the configuration's [check] section showed
// that it sets neither of two contradicting thresholds: refused as the
// parser refuses it (`error` alone, and `message` with the usage line).
struct CommandLineRefusal {
  std::string error;
  std::string message;
};
CommandLineRefusal command_line_refusal(const OptionConflict& conflict);

// Every name the parser accepts in full ("-h", "--help", "--config", ...), in
// table order: what the man page and the shell completion must cover.
std::vector<std::string> option_names();

// The long option that `prefix` names on the command line ("--c" names
// "--config"), or nothing when it names none or several: what the shell
// completion must follow.
std::optional<std::string> long_option_named(const std::string& prefix);
