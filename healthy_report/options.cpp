/*
 * Turns the command line into RunOptions by way of one static table, whose rows tie each option's
 * names, help and era to the setter that stores it. parse_command_line lets the setters run first
 * and compares options with each other only afterwards, because they may come in any order. The
 * set of options given travels beside the values, since a default cannot be told from the same
 * value typed by hand. set_option stores a single value through the same setters, and
 * threshold_conflict with command_line_refusal offers the threshold check and its usage error
 * outside a parse.
 */
#include "healthy_report/options.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "healthy_report/option_engine.h"
#include "healthy_report/option_setters.h"
#include "healthy_report/report_needs.h"
#include "healthy_report/version.h"
#include "history/history_path.h"
#include "render/formats.h"

namespace {

// Thrown by the combination checks and caught in parse_command_line, which turns the message into
// a usage error. It derives from no standard exception, so a handler for std::exception would let
// it pass.
struct UsageFailure {
  std::string message;
};

// The generations of options, oldest first: the first options, those that
// came with the other formats and the verdict, those of the findings, those
// of the run history, those of comparisons over time, and those of the
// service. An option keeps
// every abbreviation it had when later ones arrived, so a prefix it shares
// with them names it.
namespace era {
// The order of the enumerators carries the meaning, so a later generation goes after service. By
// the rule above, --new-only (history) keeps the prefix --new although --new-within (comparisons)
// shares it; giving the newer option an older era would take that prefix away.
enum : int { first, formats, findings, history, comparisons, service };
}

using Row = OptionRow<RunOptions>;

// The label names the Prometheus report gives its own samples.
constexpr std::string_view kOwnLabels[] = {"database", "table", "partition", "backend",
                                           "host",     "kind",  "severity",  "replication_number"};

// The label names the monitoring system gives histogram buckets and summary
// quantiles; on any other sample they confuse its tools.
constexpr std::string_view kHistogramLabels[] = {"le", "quantile"};

// Accepts ASCII letters, digits and underscores, with no digit in front: "a1" passes and "1a" does
// not. The ranges are spelled out so that the locale has no say and the bytes of other scripts are
// refused.
bool is_label_name(std::string_view name) {
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  // The empty test has to come first, as name[0] of an empty view is undefined.
  if (name.empty() || !letter(name[0])) return false;
  // Names beginning with two underscores are reserved for the monitoring system.
  if (name.substr(0, 2) == "__") return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Setter of the --label row. Every check comes before the append, so a refused label leaves the
// list as it was. The value is read without testing that it is there, so the row must keep an
// arity that always brings one.
std::optional<std::string> add_label(RunOptions& options, const std::optional<std::string>& value) {
  // The first equals sign splits the text, so the value may hold more of them: "a=b=c" gives the
  // name "a" and the value "b=c". "a=" gives an empty value, while "=b" has an empty name and is
  // refused by is_label_name.
  const size_t equals = value->find('=');
  if (equals == std::string::npos) return "expected NAME=VALUE: " + quoted_value(*value);
  const std::string name = value->substr(0, equals);
  if (!is_label_name(name)) return "not a label name: " + quoted_value(name);
  if (std::find(std::begin(kOwnLabels), std::end(kOwnLabels), name) != std::end(kOwnLabels))
    return "the report sets the label " + quoted_value(name) + " itself";
  if (std::find(std::begin(kHistogramLabels), std::end(kHistogramLabels), name) !=
      std::end(kHistogramLabels))
    return "the label " + quoted_value(name) + " is kept for histograms and summaries";
  // A repeated name is refused rather than overwritten, since a Prometheus sample may carry a
  // label name only once. The search is linear over the labels stored so far.
  for (const auto& label : options.presentation.labels) {
    if (label.first == name) return "the label " + quoted_value(name) + " is given twice";
  }
  options.presentation.labels.emplace_back(name, value->substr(equals + 1));
  return std::nullopt;
}

// The value of --history-show: alone it lists the runs; a following argument
// that does not begin with a dash names the table.
std::optional<std::string> set_history_show(RunOptions& options,
                                            const std::optional<std::string>& value) {
  // Without a value the table keeps its initial state, yet options.history_show still becomes
  // present. That presence is what the combination checks ask for.
  HistoryShow show;
  if (value) {
    // The first dot splits the name, so "sales.a.b" means the table "a.b" of the database "sales".
    // ".t" and "sales." are refused because one side would be empty.
    const size_t dot = value->find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == value->size())
      return "expected DATABASE.TABLE: " + quoted_value(*value);
    show.table = std::make_pair(value->substr(0, dot), value->substr(dot + 1));
  }
  options.history_show = show;
  return std::nullopt;
}

// A numeric address as the service can bind it.
bool is_numeric_address(const std::string& host) {
  // Sized for the longer IPv6 form, so either call can write into it; the bytes themselves are
  // thrown away. inet_pton only parses and looks nothing up, so a host name such as "localhost" is
  // refused.
  unsigned char bytes[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The value of --serve: PORT, HOST:PORT or [IPV6]:PORT.
std::optional<std::string> set_serve(RunOptions& options, const std::optional<std::string>& value) {
  // Binds without testing for a missing value, so the --serve row must always bring one.
  const std::string& text = *value;
  ServeAddress address;
  std::string port = text;
  // The last colon ends the host, because an IPv6 address has colons of its own: "[::1]:9000"
  // splits into "[::1]" and "9000". Text without a colon is a port alone and leaves address.host
  // at its default.
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    // The size test guards more than the brackets: ":9000" leaves an empty host, on which front()
    // and back() would be undefined.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
      if (host.find(':') == std::string::npos) return "not an IPv6 address: " + quoted_value(text);
    } else if (host.find(':') != std::string::npos) {
      // A bare "::1" ends here: its last colon leaves ":" as the host and "1" as the port, and a
      // colon in an unbracketed host shows that an IPv6 address was meant.
      return "write an IPv6 address in brackets, [::1]:PORT: " + quoted_value(text);
    }
    // Also the end for the empty host of ":9000", which is neither an IPv4 nor an IPv6 address.
    if (!is_numeric_address(host)) return "not a numeric IP address: " + quoted_value(host);
    address.host = host;
    port = text.substr(colon + 1);
  }
  std::string refusal;
  // These bounds are what makes the cast to uint16_t below lossless. The reader's own refusal is
  // dropped for one that shows the expected form and quotes the whole text, not just the port.
  const auto number = option_values::whole_number(port, {0, 65535, ""}, refusal);
  if (!number) return "expected [HOST:]PORT, PORT 0 to 65535: " + quoted_value(text);
  address.port = static_cast<uint16_t>(*number);
  // Stored only after host and port have both passed, so refused text leaves options.serve as it
  // was.
  options.serve = address;
  return std::nullopt;
}

// "a, b or c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  // The first item is tested before the last, so a single item gets no joiner: one item gives "a",
  // two give "a or b", three "a, b or c".
  for (size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return text;
}

// Built from report_formats(), so a format added there is accepted by --format, and named in its
// help through format_help, with no change here.
std::vector<std::pair<std::string, ReportFormat>> format_choices() {
  std::vector<std::pair<std::string, ReportFormat>> choices;
  for (const FormatRow& row : report_formats()) choices.emplace_back(row.name, row.format);
  return choices;
}

// The "(default)" mark follows kDefaultFormat, so this help text cannot fall out of step with that
// constant.
std::string format_help() {
  std::vector<std::string> names;
  for (const FormatRow& row : report_formats())
    names.push_back(std::string(row.name) + (row.format == kDefaultFormat ? " (default)" : ""));
  return "report format: " + listed(names);
}

// What --history-show prints in: "a table or json".
std::string history_show_formats() {
  std::vector<std::string> nouns;
  // Filters by the same render_recorded_runs that check_history_combination tests, so the refusal
  // lists just the formats that the check lets through.
  for (const FormatRow& row : report_formats()) {
    if (row.render_recorded_runs) nouns.emplace_back(row.history_noun);
  }
  return listed(nouns);
}

// This list and the two after it are filled at program start, and option_table copies them into
// its setters on its first call, so that call belongs after static initialisation. A refusal names
// the choices in the order written here.
const std::vector<std::pair<std::string, OverviewSort>> kSortKeys = {
    {"cv", OverviewSort::cv},
    {"size", OverviewSort::size},
    {"replicas", OverviewSort::replicas},
    {"name", OverviewSort::name}};

const std::vector<std::pair<std::string, BackendSeries>> kBackendSeries = {
    {"cluster", BackendSeries::cluster},
    {"table", BackendSeries::table},
    {"none", BackendSeries::none}};

const std::vector<std::pair<std::string, CheckThresholds::Level>> kLevels = {
    {"ok", CheckThresholds::Level::ok},
    {"warn", CheckThresholds::Level::warn},
    {"crit", CheckThresholds::Level::crit}};

// Takes a pointer to a CheckThresholds field of whatever type and yields the path to it through
// options.thresholds. A row can then hand a nested field to the same setters that take a direct
// member of RunOptions.
constexpr auto threshold(auto CheckThresholds::*field) {
  return at(&RunOptions::thresholds, field);
}
constexpr auto presentation(auto Presentation::*field) {
  return at(&RunOptions::presentation, field);
}

// Whole seconds of a time limit: 0 (none) to a day.
constexpr option_values::Bounds kSeconds{0, kMaxTimeoutSeconds, "seconds"};
// With no highest value, nothing here keeps a number within int, and assign_number narrows to an
// int field without a check. Use it only for fields wider than int.
constexpr option_values::Bounds kOneOrMore{1, std::nullopt, ""};

// The one table that drives parsing, abbreviations, usage and help.
const OptionTable<RunOptions>& option_table() {
  // Built on the first call and kept until the program ends. A row's setter must suit its arity:
  // bounded_number_setter, file_name_setter and others read the value without a test, so they
  // belong in rows that always bring one. The optional rows use whole_number_setter,
  // non_empty_setter or set_history_show, which accept a missing value. Apart from the default
  // format, defaults and ranges in the help are plain text, so a changed limit or default has to
  // be changed there as well.
  static const OptionTable<RunOptions> table(
      {
          Row{.long_name = "--help",
              .short_name = "-h",
              .arity = Arity::flag,
              .help = "show this help message and exit",
              .era = era::first,
              .ends_parse = ParseOutcome::help},
          Row{.long_name = "--version",
              .arity = Arity::flag,
              .help = "show program's version number and exit",
              .era = era::formats,
              .ends_parse = ParseOutcome::version},
          Row{.long_name = "--config",
              .metavar = "CONFIG",
              .help = "config.ini",
              .era = era::first,
              .set = text_setter(&RunOptions::config)},
          Row{.long_name = "--replica",
              .arity = Arity::optional,
              .metavar = "REPLICA",
              .help = "replication number",
              .era = era::first,
              .set = whole_number_setter(&RunOptions::replica)},
          Row{.long_name = "--bucket",
              .arity = Arity::optional,
              .metavar = "BUCKET",
              .help = "bucket number",
              .era = era::first,
              .set = whole_number_setter(&RunOptions::bucket)},
          Row{.long_name = "--debug",
              .arity = Arity::optional,
              .metavar = "DEBUG",
              .help = "Debug 模式",
              .era = era::first,
              .set = non_empty_setter(&RunOptions::debug)},
          Row{.long_name = "--jobs",
              .metavar = "JOBS",
              .help = "connections that measure tables at once, 1 to 64 (default 1)",
              .era = era::first,
              .set = bounded_number_setter(&RunOptions::jobs, {1, kMaxJobs, ""})},
          Row{.long_name = "--format",
              .metavar = "FORMAT",
              .help = format_help(),
              .era = era::formats,
              .set = choice_setter(&RunOptions::format, format_choices())},
          Row{.long_name = "--output",
              .metavar = "FILE",
              .help = "write the report to FILE (replaced atomically; - is standard output)",
              .era = era::formats,
              .set = file_name_setter(&RunOptions::output, Dash::standard_stream)},
          Row{.long_name = "--check",
              .arity = Arity::flag,
              .help = "print a monitoring verdict; exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN",
              .era = era::formats,
              .set = flag_setter(&RunOptions::check)},
          Row{.long_name = "--skew-warn",
              .metavar = "CV",
              .help = "tablet size spread over mean that warns (default 0.5)",
              .era = era::formats,
              .set = ratio_setter(threshold(&CheckThresholds::skew_warn), 0)},
          Row{.long_name = "--skew-crit",
              .metavar = "CV",
              .help = "tablet size spread over mean that is critical (default 1.0)",
              .era = era::formats,
              .set = ratio_setter(threshold(&CheckThresholds::skew_crit), 0)},
          Row{.long_name = "--min-size",
              .metavar = "SIZE",
              .help = "skew is judged for tables of at least SIZE (default 1GB)",
              .era = era::formats,
              .set = size_setter(threshold(&CheckThresholds::min_size_bytes))},
          Row{.long_name = "--replica-partitions",
              .metavar = "LEVEL",
              .help = "what a partition with the replication number means: ok, warn (default) or "
                      "crit",
              .era = era::formats,
              .set = choice_setter(threshold(&CheckThresholds::replica_partitions), kLevels)},
          Row{.long_name = "--include",
              .metavar = "PATTERN",
              .help = "measure only tables whose database.table matches (repeatable)",
              .era = era::formats,
              .set = list_adder(&RunOptions::include)},
          Row{.long_name = "--exclude",
              .metavar = "PATTERN",
              .help = "do not measure tables whose database.table matches (repeatable)",
              .era = era::formats,
              .set = list_adder(&RunOptions::exclude)},
          Row{.long_name = "--timeout",
              .metavar = "SECONDS",
              .help = "longest wait for the frontend's next answer bytes, 0 to 86400, 0 for ever "
                      "(default 300)",
              .era = era::formats,
              .set = bounded_number_setter(&RunOptions::timeout_seconds, kSeconds)},
          Row{.long_name = "--max-time",
              .metavar = "SECONDS",
              .help = "longest the whole run may take, 0 to 86400, 0 without limit (default 0)",
              .era = era::findings,
              .set = bounded_number_setter(&RunOptions::max_time_seconds, kSeconds)},
          Row{.long_name = "--findings",
              .arity = Arity::flag,
              .help = "print a table of the findings after the report tables (asks the frontend "
                      "for its backends)",
              .era = era::findings,
              .set = flag_setter(presentation(&Presentation::findings))},
          Row{.long_name = "--min-replicas",
              .metavar = "N",
              .help = "a partition with fewer replicas than N is under-replicated (default: not "
                      "judged)",
              .era = era::findings,
              .set = bounded_number_setter(threshold(&CheckThresholds::min_replicas), kOneOrMore)},
          Row{.long_name = "--tablet-min",
              .metavar = "SIZE",
              .help = "tablets smaller than SIZE are too small (default 100MB)",
              .era = era::findings,
              .set = size_setter(threshold(&CheckThresholds::tablet_min_bytes))},
          Row{.long_name = "--tablet-max",
              .metavar = "SIZE",
              .help = "tablets larger than SIZE are too large (default 10GB)",
              .era = era::findings,
              .set = size_setter(threshold(&CheckThresholds::tablet_max_bytes))},
          Row{.long_name = "--tablet-target",
              .metavar = "SIZE",
              .help = "tablet size the advised bucket count aims at (default 1GB)",
              .era = era::findings,
              .set = size_setter(threshold(&CheckThresholds::tablet_target_bytes),
                                 /*above_zero=*/true)},
          Row{.long_name = "--backend-imbalance",
              .metavar = "RATIO",
              .help = "largest backend's data over the mean that is unbalanced, 1 or more "
                      "(default 1.3)",
              .era = era::findings,
              .set = ratio_setter(threshold(&CheckThresholds::backend_imbalance), 1)},
          Row{.long_name = "--sort",
              .metavar = "KEY",
              .help = "order of the framed overview table: cv (worst spread first), size, "
                      "replicas (largest first) or name",
              .era = era::findings,
              .set = choice_setter(presentation(&Presentation::sort), kSortKeys)},
          Row{.long_name = "--top",
              .metavar = "N",
              .help = "show only the first N rows of the framed overview table",
              .era = era::findings,
              .set = bounded_number_setter(presentation(&Presentation::top), kOneOrMore)},
          Row{.long_name = "--label",
              .metavar = "NAME=VALUE",
              .help = "constant label on every Prometheus sample (repeatable)",
              .era = era::findings,
              .set = add_label},
          Row{.long_name = "--backend-series",
              .metavar = "KIND",
              .help = "Prometheus bytes per backend: cluster (default), table or none",
              .era = era::findings,
              .set = choice_setter(presentation(&Presentation::backend_series), kBackendSeries)},
          Row{.long_name = "--history",
              .metavar = "FILE",
              .help = "keep each run in the SQLite file FILE and compare with the last complete "
                      "run",
              .era = era::history,
              .set = file_name_setter(&RunOptions::history)},
          Row{.long_name = "--history-keep",
              .metavar = "DAYS",
              .help = "delete recorded runs older than DAYS days (default 400)",
              .era = era::history,
              .set = bounded_number_setter(&RunOptions::history_keep_days,
                                           {1, kMaxHistoryDays, "days"})},
          Row{.long_name = "--horizon",
              .metavar = "DAYS",
              .help = "warn of tablets that outgrow --tablet-max within DAYS days (default 90)",
              .era = era::history,
              .set =
                  bounded_number_setter(&RunOptions::horizon_days, {1, kMaxHorizonDays, "days"})},
          Row{.long_name = "--new-only",
              .arity = Arity::flag,
              .help = "with --check or --serve, and --history: judge only the new findings (see "
                      "--new-within)",
              .era = era::history,
              .set = flag_setter(&RunOptions::new_only)},
          Row{.long_name = "--history-show",
              .arity = Arity::optional,
              .metavar = "DATABASE.TABLE",
              .help = "print the runs kept in --history (or one table's figures) without "
                      "connecting",
              .era = era::history,
              .set = set_history_show},
          Row{.long_name = "--new-within",
              .metavar = "HOURS",
              .help = "with --history: a finding first seen within HOURS hours is new (default "
                      "24)",
              .era = era::comparisons,
              .set = bounded_number_setter(&RunOptions::new_within_hours,
                                           {1, kMaxNewWithinHours, "hours"})},
          Row{.long_name = "--cluster-name",
              .metavar = "NAME",
              .help = "the cluster's name: keys --history (default: the frontend's host:port)",
              .era = era::comparisons,
              .set = non_empty_text_setter(&RunOptions::cluster_name, "expected a name")},
          Row{.long_name = "--serve",
              .metavar = "[HOST:]PORT",
              .help = "run as a service on HOST (default 127.0.0.1) and PORT: check every "
                      "--interval and serve the last report over HTTP",
              .era = era::service,
              .set = set_serve},
          Row{.long_name = "--interval",
              .metavar = "SECONDS",
              .help = "with --serve: seconds from one run's start to the next, 10 to 86400 "
                      "(default 900)",
              .era = era::service,
              .set = bounded_number_setter(&RunOptions::interval_seconds,
                                           {kMinIntervalSeconds, kMaxIntervalSeconds, "seconds"})},
          Row{.long_name = "--state-dir",
              .metavar = "DIR",
              .help = "with --serve: the folder of the served documents (default: the folder of "
                      "--history)",
              .era = era::service,
              .set = file_name_setter(&RunOptions::state_dir)},
          Row{.long_name = "--web-config",
              .metavar = "FILE",
              .help = "with --serve: TLS, basic authentication and headers (YAML)",
              .era = era::service,
              .set = file_name_setter(&RunOptions::web_config)},
      },
      ProgramText{"healthy_report", "replication number", std::string(kProgramVersion)});
  return table;
}

// The history options need the file, and --new-only a verdict that reads it.
void check_history_combination(const RunOptions& options) {
  // The first conflict found is thrown and the rest go unreported, so the order of these tests
  // decides which message the user sees.
  if (options.history_show && !options.history) {
    throw UsageFailure{"argument --history-show: needs --history FILE"};
  }
  if (options.history_show && options.check) {
    throw UsageFailure{"argument --history-show: not with --check"};
  }
  // Has to wait for the end of the parse: --format may follow --history-show on the command line,
  // so the setter could not yet know the format.
  if (options.history_show && !format_row(options.format).render_recorded_runs) {
    throw UsageFailure{"argument --history-show: prints " + history_show_formats() + " only"};
  }
  if (options.history_show && options.output) {
    throw UsageFailure{"argument --history-show: prints on standard output, not with --output"};
  }
  // The need differs by mode. A service judges without --check, which it refuses, so only the
  // history can be lacking. Otherwise the test below wants both, and --new-only with just --check
  // or just --history is refused.
  if (options.new_only && options.serve && !options.history) {
    throw UsageFailure{"argument --new-only: needs --history FILE"};
  }
  if (options.new_only && !options.serve && !(options.check && options.history)) {
    throw UsageFailure{"argument --new-only: needs --check and --history FILE"};
  }
  // The report would replace the history it was just recorded in.
  if (options.history && options.output &&
      history::names_one_file(*options.history, *options.output)) {
    // "--output -" does not get here, because its setter leaves options.output absent.
    throw UsageFailure{"argument --output: names the same file as --history"};
  }
}

// The service serves every format and the verdict, writes no report file and
// keeps its documents in a folder of its own.
void check_service_combination(const RunOptions& options, const std::set<std::string>& given) {
  if (!options.serve) {
    // Looks in given and not at the values, because an interval is there by default even when none
    // was typed. The names must match those the parse records, so a renamed row needs the same
    // change in these lists.
    for (const char* option : {"--interval", "--state-dir", "--web-config"}) {
      if (given.count(option))
        throw UsageFailure{"argument " + std::string(option) + ": needs --serve"};
    }
    return;
  }
#ifndef HR_SERVICE
  // Without HR_SERVICE this throw ends the function for every use of --serve. The row stays in the
  // table all the same, so the option is recognised and gets this explanation instead of passing
  // for an unknown one.
  throw UsageFailure{"argument --serve: this build has no HTTP service (built without HR_SERVICE)"};
#endif
  // Being given is what counts, not the value: --format is refused beside --serve even when it
  // names the default format.
  for (const char* option : {"--format", "--output", "--history-show", "--check"}) {
    if (given.count(option))
      throw UsageFailure{"argument " + std::string(option) +
                         ": not with --serve, which serves every format and the check"};
  }
  // The served documents need a folder. Either option is enough, as the folder of the history file
  // stands in when --state-dir is absent.
  if (!options.state_dir && !options.history)
    throw UsageFailure{"argument --serve: needs --state-dir DIR or --history FILE"};
}

// The verdict takes standard output, so a report in another format needs a
// file of its own.
void check_combination(const RunOptions& options, const std::set<std::string>& given) {
  // With "--output -" the output is absent again, so --check with a format not meant for the
  // terminal is refused in that case too.
  if (options.check && !format_row(options.format).for_terminal && !options.output) {
    throw UsageFailure{"argument --format: with --check the report needs --output FILE"};
  }
  // With a configuration file, its [check] section may set one of the two.
  const std::optional<OptionConflict> conflict = threshold_conflict(options);
  // Without --config a conflict is final, even against a default: --skew-warn 2 alone is above the
  // default critical threshold of 1.0 and is refused. With --config it is refused here only if
  // both options were typed, as the file may still change the other one.
  if (conflict &&
      (!options.config || (given.count(conflict->option) && given.count(conflict->other))))
    throw UsageFailure{"argument " + conflict->option + ": " + conflict->problem};
  // The service check goes first, so --history-show beside --serve is reported as not allowed
  // there, before anything asks for --history.
  check_service_combination(options, given);
  check_history_combination(options);
}

}  // namespace

// Returns the first pair in the wrong order, the skew pair before the tablet sizes, or nothing.
// Equal values are no conflict: a warning and a critical threshold of 0.5 both stand. The result
// carries both option names so that check_combination can look up which of them were typed.
std::optional<OptionConflict> threshold_conflict(const RunOptions& options) {
  const CheckThresholds& thresholds = options.thresholds;
  if (thresholds.skew_warn > thresholds.skew_crit) {
    return OptionConflict{"--skew-warn", "--skew-crit",
                          fmt::format("the warning threshold {} is above the critical threshold {}",
                                      thresholds.skew_warn, thresholds.skew_crit)};
  }
  if (thresholds.tablet_min_bytes > thresholds.tablet_max_bytes)
    return OptionConflict{"--tablet-min", "--tablet-max", "above --tablet-max"};
  return std::nullopt;
}

// Words a conflict as check_combination does but returns it instead of throwing, for use outside a
// parse. Thresholds of 0.8 and 0.5 give "argument --skew-warn: the warning threshold 0.8 is above
// the critical threshold 0.5".
CommandLineRefusal command_line_refusal(const OptionConflict& conflict) {
  ParseResult result =
      option_table().engine().usage_error("argument " + conflict.option + ": " + conflict.problem);
  return CommandLineRefusal{std::move(result.error), std::move(result.message)};
}

// Stores through the setter the parse uses, so the value meets the same checks and refusals. It
// compares no options with each other and does not record the option as given; both are left to
// the caller. A value is always passed on, but flag_setter ignores it, so a flag set this way
// becomes true even for the text "false".
std::optional<std::string> set_option(RunOptions& options, std::string_view long_name,
                                      const std::string& value) {
  const Row* row = option_table().row_named(long_name);
  // --help and --version have rows but no setter, since they end the parse instead of storing
  // anything. Calling an empty setter would fail, so they are answered like unknown names.
  if (!row || !row->set) return "no such option";
  return row->set(options, value);
}

bool wants_backends(const RunOptions& options) { return report_needs(options).backends; }

std::vector<std::string> option_names() { return option_table().engine().option_names(); }

std::optional<std::string> long_option_named(const std::string& prefix) {
  return option_table().engine().long_option_named(prefix);
}

// Runs the setters, then the combination checks, then fills in the service's time limit. That last
// step asks given and not the value: --serve with --interval 600 gets a limit of 600, while a
// typed --max-time 0 stays 0 and means no limit.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  const OptionEngine& engine = option_table().engine();
  ParseResult result = option_table().parse(args, parsed.options, &parsed.given);
  // Only a run needs options that fit together. Help and version are answered even beside
  // conflicting options, and a usage error from the parse keeps its own message.
  if (result.outcome == ParseOutcome::run) {
    try {
      check_combination(parsed.options, parsed.given);
    } catch (const UsageFailure& failure) {
      // Replaces the whole result, outcome included, and the steps below go by that outcome.
      result = engine.usage_error(failure.message);
    }
  }
  // A service's run is bounded by its interval unless --max-time says otherwise.
  if (result.outcome == ParseOutcome::run && parsed.options.serve &&
      !parsed.given.count("--max-time"))
    parsed.options.max_time_seconds = parsed.options.interval_seconds;
  parsed.outcome = result.outcome;
  parsed.message = std::move(result.message);
  parsed.error = std::move(result.error);
  if (parsed.outcome == ParseOutcome::usage_error) {
    // The setters may have stored some values before the failure, so options and given go back to
    // their initial state and no caller can act on half a command line.
    parsed.options = RunOptions{};
    parsed.given.clear();
    // Searches the raw arguments, because given has just been cleared and the parse may have
    // stopped before it reached --check. This is the only path that sets check_requested, so it
    // tells nothing after a successful parse; options.check does that.
    parsed.check_requested = engine.mentions(args, "--check");
  }
  return parsed;
}
