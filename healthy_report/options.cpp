#include "healthy_report/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "healthy_report/version.h"
#include "history/history_path.h"
#include "utils/sizes.h"
#include "utils/text.h"
#include "utils/whole_number.h"

namespace {

constexpr std::string_view kProgram = "healthy_report";
constexpr std::string_view kDescription = "replication number";

enum class Arity {
  flag,      // takes no value (help, version, --check)
  required,  // the value must follow
  optional,  // the value may follow; without one the option sets "absent"
};

// The generations of options, oldest first: the first options, those that
// came with the other formats and the verdict, those of the findings, those
// of the run history, and those of comparisons over time.
enum class Era { first, formats, findings, history, comparisons };

// Stores one occurrence of an option. `value` is std::nullopt when an optional
// value was not given. Returns an error text (without the argument name) when
// the value is refused.
using Apply =
    std::function<std::optional<std::string>(RunOptions&, const std::optional<std::string>&)>;

struct OptionRow {
  std::string long_name;   // "--config"
  std::string short_name;  // "-h", or empty
  Arity arity;
  std::string metavar;
  std::string help;
  Apply apply;  // empty for flags that end the parse
  // What a flag ends the parse with; other options leave it at `run`.
  ParsedCommandLine::Outcome flag_outcome = ParsedCommandLine::Outcome::run;
  // When the option came: an option keeps every abbreviation it had when
  // later ones arrived, so a prefix it shares with them names it.
  Era era = Era::formats;
};

std::string quoted(std::string_view text) {
  // Single quotes unless the text holds one and no double quote.
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    if (c == '\\' || c == quote) out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

Apply whole_number_setter(std::optional<int64_t> RunOptions::*field) {
  return [field](RunOptions& options,
                 const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value) {
      options.*field = std::nullopt;
      return std::nullopt;
    }
    const auto number = parse_whole_number(*value);
    if (!number) return "invalid whole number: " + quoted(*value);
    options.*field = *number;
    return std::nullopt;
  };
}

Apply text_setter(std::optional<std::string> RunOptions::*field) {
  return [field](RunOptions& options,
                 const std::optional<std::string>& value) -> std::optional<std::string> {
    options.*field = value;
    return std::nullopt;
  };
}

Apply pattern_adder(std::vector<std::string> RunOptions::*field) {
  return [field](RunOptions& options,
                 const std::optional<std::string>& value) -> std::optional<std::string> {
    (options.*field).push_back(*value);
    return std::nullopt;
  };
}

// A whole number from `lowest` to `highest`; `refusal` starts the message for
// any other value.
Apply count_setter(int RunOptions::*field, int lowest, int highest, std::string refusal) {
  return [=](RunOptions& options,
             const std::optional<std::string>& value) -> std::optional<std::string> {
    const auto number = parse_whole_number(*value);
    if (!number || *number < lowest || *number > highest) return refusal + quoted(*value);
    options.*field = static_cast<int>(*number);
    return std::nullopt;
  };
}

// A threshold on the tablet spread: a decimal number of 0 or more.
Apply ratio_setter(double CheckThresholds::*field) {
  return [field](RunOptions& options,
                 const std::optional<std::string>& value) -> std::optional<std::string> {
    const auto number = parse_decimal(trim_blanks(*value));
    if (!number || !std::isfinite(*number) || *number < 0)
      return "not a number of 0 or more: " + quoted(*value);
    options.thresholds.*field = *number;
    return std::nullopt;
  };
}

// A size such as "1GB" or "500 MB" into a threshold; `above_zero` refuses 0
// where the size divides.
Apply size_setter(double CheckThresholds::*field, bool above_zero = false) {
  return [=](RunOptions& options,
             const std::optional<std::string>& value) -> std::optional<std::string> {
    const std::string refusal = std::string(above_zero ? "not a size above 0" : "not a size") +
                                " such as 1GB or 500 MB: " + quoted(*value);
    try {
      const double bytes = size_in_bytes(*value);
      if (!std::isfinite(bytes) || bytes < 0 || (above_zero && bytes == 0)) return refusal;
      options.thresholds.*field = bytes;
      return std::nullopt;
    } catch (const std::invalid_argument&) {
      return refusal;
    }
  };
}

// A whole number of 1 or more, handed to `set`.
Apply positive_setter(std::function<void(RunOptions&, int64_t)> set) {
  return [set](RunOptions& options,
               const std::optional<std::string>& value) -> std::optional<std::string> {
    const auto number = parse_whole_number(*value);
    if (!number || *number < 1) return "not a whole number of 1 or more: " + quoted(*value);
    set(options, *number);
    return std::nullopt;
  };
}

// A number of days from 1 to `highest`: the bound keeps the arithmetic on
// seconds far from overflowing.
Apply days_setter(int64_t RunOptions::*field, int64_t highest) {
  return [=](RunOptions& options,
             const std::optional<std::string>& value) -> std::optional<std::string> {
    const auto number = parse_whole_number(*value);
    if (!number || *number < 1 || *number > highest)
      return fmt::format("not a whole number of days from 1 to {}: {}", highest, quoted(*value));
    options.*field = *number;
    return std::nullopt;
  };
}

// The label names the Prometheus report gives its own samples.
constexpr std::string_view kOwnLabels[] = {"database", "table", "partition", "backend",
                                           "host",     "kind",  "severity",  "replication_number"};

bool is_label_name(std::string_view name) {
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (name.empty() || !letter(name[0])) return false;
  // Names beginning with two underscores are reserved for the monitoring system.
  if (name.substr(0, 2) == "__") return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::optional<std::string> add_label(RunOptions& options, const std::optional<std::string>& value) {
  const size_t equals = value->find('=');
  if (equals == std::string::npos) return "expected NAME=VALUE: " + quoted(*value);
  const std::string name = value->substr(0, equals);
  if (!is_label_name(name)) return "not a label name: " + quoted(name);
  if (std::find(std::begin(kOwnLabels), std::end(kOwnLabels), name) != std::end(kOwnLabels))
    return "the report sets the label " + quoted(name) + " itself";
  for (const auto& label : options.presentation.labels) {
    if (label.first == name) return "the label " + quoted(name) + " is given twice";
  }
  options.presentation.labels.emplace_back(name, value->substr(equals + 1));
  return std::nullopt;
}

// "'a', 'b', 'c'" for the choices of an option.
template <typename Choice>
std::string choice_list(const std::vector<std::pair<std::string, Choice>>& choices) {
  std::string text;
  for (const auto& [name, choice] : choices) text += (text.empty() ? "" : ", ") + quoted(name);
  return text;
}

template <typename Choice>
Apply choice_setter(std::vector<std::pair<std::string, Choice>> choices,
                    std::function<void(RunOptions&, Choice)> set) {
  return [choices, set](RunOptions& options,
                        const std::optional<std::string>& value) -> std::optional<std::string> {
    for (const auto& [name, choice] : choices) {
      if (name == *value) {
        set(options, choice);
        return std::nullopt;
      }
    }
    return "invalid choice: " + quoted(*value) + " (choose from " + choice_list(choices) + ")";
  };
}

const std::vector<std::pair<std::string, ReportFormat>> kFormats = {
    {"table", ReportFormat::table},
    {"json", ReportFormat::json},
    {"prometheus", ReportFormat::prometheus},
    {"html", ReportFormat::html}};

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

// The one table that drives parsing, abbreviations, usage and help.
const std::vector<OptionRow>& option_table() {
  static const std::vector<OptionRow> table = {
      {"--help",
       "-h",
       Arity::flag,
       "",
       "show this help message and exit",
       {},
       ParsedCommandLine::Outcome::help,
       Era::first},
      {"--version",
       "",
       Arity::flag,
       "",
       "show program's version number and exit",
       {},
       ParsedCommandLine::Outcome::version},
      {"--config", "", Arity::required, "CONFIG", "config.ini", text_setter(&RunOptions::config),
       ParsedCommandLine::Outcome::run, Era::first},
      {"--replica", "", Arity::optional, "REPLICA", "replication number",
       whole_number_setter(&RunOptions::replica), ParsedCommandLine::Outcome::run, Era::first},
      {"--bucket", "", Arity::optional, "BUCKET", "bucket number",
       whole_number_setter(&RunOptions::bucket), ParsedCommandLine::Outcome::run, Era::first},
      // A truth value by emptiness: any non-empty text turns debug on.
      {"--debug", "", Arity::optional, "DEBUG", "Debug 模式",
       [](RunOptions& options,
          const std::optional<std::string>& value) -> std::optional<std::string> {
         options.debug = value && !value->empty();
         return std::nullopt;
       },
       ParsedCommandLine::Outcome::run, Era::first},
      {"--jobs", "", Arity::required, "JOBS",
       "connections that measure tables at once, 1 to 64 (default 1)",
       count_setter(&RunOptions::jobs, 1, kMaxJobs, "not a whole number from 1 to 64: "),
       ParsedCommandLine::Outcome::run, Era::first},
      {"--format", "", Arity::required, "FORMAT",
       "report format: table (default), json, prometheus or html",
       choice_setter<ReportFormat>(
           kFormats, [](RunOptions& options, ReportFormat format) { options.format = format; })},
      {"--output", "", Arity::required, "FILE",
       "write the report to FILE (replaced atomically; - is standard output)",
       [](RunOptions& options,
          const std::optional<std::string>& value) -> std::optional<std::string> {
         if (value->empty()) return "expected a file name";
         // "-" is standard output, as if no --output were given.
         if (*value == "-") {
           options.output.reset();
         } else {
           options.output = value;
         }
         return std::nullopt;
       }},
      {"--check", "", Arity::flag, "",
       "print a monitoring verdict; exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN",
       [](RunOptions& options, const std::optional<std::string>&) -> std::optional<std::string> {
         options.check = true;
         return std::nullopt;
       }},
      {"--skew-warn", "", Arity::required, "CV",
       "tablet size spread over mean that warns (default 0.5)",
       ratio_setter(&CheckThresholds::skew_warn)},
      {"--skew-crit", "", Arity::required, "CV",
       "tablet size spread over mean that is critical (default 1.0)",
       ratio_setter(&CheckThresholds::skew_crit)},
      {"--min-size", "", Arity::required, "SIZE",
       "skew is judged for tables of at least SIZE (default 1GB)",
       size_setter(&CheckThresholds::min_size_bytes)},
      {"--replica-partitions", "", Arity::required, "LEVEL",
       "what a partition with the replication number means: ok, warn (default) or crit",
       choice_setter<CheckThresholds::Level>(kLevels,
                                             [](RunOptions& options, CheckThresholds::Level level) {
                                               options.thresholds.replica_partitions = level;
                                             })},
      {"--include", "", Arity::required, "PATTERN",
       "measure only tables whose database.table matches (repeatable)",
       pattern_adder(&RunOptions::include)},
      {"--exclude", "", Arity::required, "PATTERN",
       "do not measure tables whose database.table matches (repeatable)",
       pattern_adder(&RunOptions::exclude)},
      {"--timeout", "", Arity::required, "SECONDS",
       "longest wait for the frontend's next answer bytes, 0 to 86400, 0 for ever (default 300)",
       count_setter(&RunOptions::timeout_seconds, 0, kMaxTimeoutSeconds,
                    "not a whole number of seconds from 0 to 86400: ")},
      {"--max-time", "", Arity::required, "SECONDS",
       "longest the whole run may take, 0 to 86400, 0 without limit (default 0)",
       count_setter(&RunOptions::max_time_seconds, 0, kMaxTimeoutSeconds,
                    "not a whole number of seconds from 0 to 86400: "),
       ParsedCommandLine::Outcome::run, Era::findings},
      {"--findings", "", Arity::flag, "",
       "print a table of the findings after the report tables (asks the frontend for its "
       "backends)",
       [](RunOptions& options, const std::optional<std::string>&) -> std::optional<std::string> {
         options.presentation.findings = true;
         return std::nullopt;
       },
       ParsedCommandLine::Outcome::run, Era::findings},
      {"--min-replicas", "", Arity::required, "N",
       "a partition with fewer replicas than N is under-replicated (default: not judged)",
       positive_setter([](RunOptions& options, int64_t n) { options.thresholds.min_replicas = n; }),
       ParsedCommandLine::Outcome::run, Era::findings},
      {"--tablet-min", "", Arity::required, "SIZE",
       "tablets smaller than SIZE are too small (default 100MB)",
       size_setter(&CheckThresholds::tablet_min_bytes), ParsedCommandLine::Outcome::run,
       Era::findings},
      {"--tablet-max", "", Arity::required, "SIZE",
       "tablets larger than SIZE are too large (default 10GB)",
       size_setter(&CheckThresholds::tablet_max_bytes), ParsedCommandLine::Outcome::run,
       Era::findings},
      {"--tablet-target", "", Arity::required, "SIZE",
       "tablet size the advised bucket count aims at (default 1GB)",
       size_setter(&CheckThresholds::tablet_target_bytes, /*above_zero=*/true),
       ParsedCommandLine::Outcome::run, Era::findings},
      {"--backend-imbalance", "", Arity::required, "RATIO",
       "largest backend's data over the mean that is unbalanced, 1 or more (default 1.3)",
       [](RunOptions& options,
          const std::optional<std::string>& value) -> std::optional<std::string> {
         const auto number = parse_decimal(trim_blanks(*value));
         if (!number || !std::isfinite(*number) || *number < 1)
           return "not a number of 1 or more: " + quoted(*value);
         options.thresholds.backend_imbalance = *number;
         return std::nullopt;
       },
       ParsedCommandLine::Outcome::run, Era::findings},
      {"--sort", "", Arity::required, "KEY",
       "order of the framed overview table: cv (worst spread first), size, replicas (largest "
       "first) or name",
       choice_setter<OverviewSort>(
           kSortKeys,
           [](RunOptions& options, OverviewSort key) { options.presentation.sort = key; }),
       ParsedCommandLine::Outcome::run, Era::findings},
      {"--top", "", Arity::required, "N", "show only the first N rows of the framed overview table",
       positive_setter([](RunOptions& options, int64_t n) { options.presentation.top = n; }),
       ParsedCommandLine::Outcome::run, Era::findings},
      {"--label", "", Arity::required, "NAME=VALUE",
       "constant label on every Prometheus sample (repeatable)", add_label,
       ParsedCommandLine::Outcome::run, Era::findings},
      {"--backend-series", "", Arity::required, "KIND",
       "Prometheus bytes per backend: cluster (default), table or none",
       choice_setter<BackendSeries>(kBackendSeries,
                                    [](RunOptions& options, BackendSeries kind) {
                                      options.presentation.backend_series = kind;
                                    }),
       ParsedCommandLine::Outcome::run, Era::findings},
      {"--history", "", Arity::required, "FILE",
       "keep each run in the SQLite file FILE and compare with the last complete run",
       [](RunOptions& options,
          const std::optional<std::string>& value) -> std::optional<std::string> {
         if (value->empty()) return "expected a file name";
         options.history = value;
         return std::nullopt;
       },
       ParsedCommandLine::Outcome::run, Era::history},
      {"--history-keep", "", Arity::required, "DAYS",
       "delete recorded runs older than DAYS days (default 400)",
       days_setter(&RunOptions::history_keep_days, kMaxHistoryDays),
       ParsedCommandLine::Outcome::run, Era::history},
      {"--horizon", "", Arity::required, "DAYS",
       "warn of tablets that outgrow --tablet-max within DAYS days (default 90)",
       days_setter(&RunOptions::horizon_days, kMaxHorizonDays), ParsedCommandLine::Outcome::run,
       Era::history},
      {"--new-only", "", Arity::flag, "",
       "with --check and --history: judge only the new findings (see --new-within)",
       [](RunOptions& options, const std::optional<std::string>&) -> std::optional<std::string> {
         options.new_only = true;
         return std::nullopt;
       },
       ParsedCommandLine::Outcome::run, Era::history},
      // The value is optional: alone it lists the runs; a following argument
      // that does not begin with a dash names the table.
      {"--history-show", "", Arity::optional, "DATABASE.TABLE",
       "print the runs kept in --history (or one table's figures) without connecting",
       [](RunOptions& options,
          const std::optional<std::string>& value) -> std::optional<std::string> {
         HistoryShow show;
         if (value) {
           const size_t dot = value->find('.');
           if (dot == std::string::npos || dot == 0 || dot + 1 == value->size())
             return "expected DATABASE.TABLE: " + quoted(*value);
           show.table = std::make_pair(value->substr(0, dot), value->substr(dot + 1));
         }
         options.history_show = show;
         return std::nullopt;
       },
       ParsedCommandLine::Outcome::run, Era::history},
      {"--new-within", "", Arity::required, "HOURS",
       "with --history: a finding first seen within HOURS hours is new (default 24)",
       [](RunOptions& options,
          const std::optional<std::string>& value) -> std::optional<std::string> {
         const auto number = parse_whole_number(*value);
         if (!number || *number < 1 || *number > kMaxNewWithinHours)
           return fmt::format("not a whole number of hours from 1 to {}: {}", kMaxNewWithinHours,
                              quoted(*value));
         options.new_within_hours = *number;
         return std::nullopt;
       },
       ParsedCommandLine::Outcome::run, Era::comparisons},
      {"--cluster-name", "", Arity::required, "NAME",
       "the cluster's name: keys --history (default: the frontend's host:port)",
       [](RunOptions& options,
          const std::optional<std::string>& value) -> std::optional<std::string> {
         if (value->empty()) return "expected a name";
         options.cluster_name = value;
         return std::nullopt;
       },
       ParsedCommandLine::Outcome::run, Era::comparisons},
  };
  return table;
}

std::string display_name(const OptionRow& option) {
  return option.short_name.empty() ? option.long_name : option.short_name + "/" + option.long_name;
}

std::string value_form(const OptionRow& option) {
  switch (option.arity) {
    case Arity::flag:
      return "";
    case Arity::required:
      return " " + option.metavar;
    case Arity::optional:
      return " [" + option.metavar + "]";
  }
  return "";
}

std::string usage_line() {
  std::string line = "usage: " + std::string(kProgram);
  for (const OptionRow& option : option_table()) {
    line += " [" + (option.short_name.empty() ? option.long_name : option.short_name) +
            value_form(option) + "]";
  }
  return line + "\n";
}

// Width of a help column: code points, which is what the terminal shows for
// the ASCII option names and metavars.
size_t code_points(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string help_text() {
  std::vector<std::string> invocations;
  size_t widest = 0;
  for (const OptionRow& option : option_table()) {
    std::string invocation = option.short_name.empty()
                                 ? option.long_name + value_form(option)
                                 : option.short_name + ", " + option.long_name + value_form(option);
    widest = std::max(widest, code_points(invocation));
    invocations.push_back(std::move(invocation));
  }
  // Help texts start two columns after the widest invocation, at most at column 24.
  const size_t help_column = std::min<size_t>(widest + 4, 24);
  std::string text = usage_line() + "\n" + std::string(kDescription) + "\n\noptions:\n";
  for (size_t i = 0; i < invocations.size(); ++i) {
    std::string line = "  " + invocations[i];
    if (code_points(line) + 2 <= help_column) {
      line += std::string(help_column - code_points(line), ' ');
    } else {
      // Appended in two steps: GCC 12 warns falsely (-Wrestrict) of
      // "\n" + std::string at -O3.
      line += '\n';
      line.append(help_column, ' ');
    }
    text += line + option_table()[i].help + "\n";
  }
  return text;
}

std::string version_text() {
  return std::string(kProgram) + " " + std::string(kProgramVersion) + "\n";
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A dash followed by digits, or by digits (maybe none), a point and digits.
// One pass over the text: arguments may be as long as the system allows.
bool is_negative_number(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const std::string_view rest = arg.substr(1);
  const size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  if (point != std::string_view::npos && fraction.empty()) return false;
  if (point == std::string_view::npos && whole.empty()) return false;
  return std::all_of(whole.begin(), whole.end(), is_ascii_digit) &&
         std::all_of(fraction.begin(), fraction.end(), is_ascii_digit);
}

struct UsageFailure {
  std::string message;
};

// One argument, classified before any value is read.
struct Classified {
  // `positional` is "--" or an argument after it: no option takes it as a value.
  enum class Kind { value, positional, option, unknown_option } kind = Kind::value;
  const OptionRow* option = nullptr;
  std::string option_string;                  // the name as matched, e.g. "--replica" or "-h"
  std::optional<std::string> explicit_value;  // text after '=' (or glued to "-h")
  bool glued = false;                         // the text was glued, not attached with '='
};

const OptionRow* find_exact(std::string_view name) {
  for (const OptionRow& option : option_table()) {
    if (option.long_name == name || (!option.short_name.empty() && option.short_name == name))
      return &option;
  }
  return nullptr;
}

// Of several options a prefix matches, the one of the oldest generation
// among them; all of them when that does not single one out.
std::vector<const OptionRow*> keeping_abbreviations(const std::vector<const OptionRow*>& matches) {
  Era oldest = Era::comparisons;
  for (const OptionRow* option : matches) oldest = std::min(oldest, option->era);
  std::vector<const OptionRow*> kept;
  for (const OptionRow* option : matches) {
    if (option->era == oldest) kept.push_back(option);
  }
  return kept.size() == 1 ? kept : matches;
}

// The options a long option's name or prefix names, as the parser reads it:
// one, none, or several when the prefix is ambiguous.
std::vector<const OptionRow*> long_options_named(const std::string& name) {
  std::vector<const OptionRow*> matches;
  for (const OptionRow& option : option_table()) {
    if (option.long_name == name) return {&option};
    if (option.long_name.compare(0, name.size(), name) == 0) matches.push_back(&option);
  }
  return matches.size() > 1 ? keeping_abbreviations(matches) : matches;
}

Classified classify(const std::string& arg) {
  Classified result;
  result.option_string = arg;
  // An empty text, a lone dash and anything not starting with a dash are values.
  if (arg.size() < 2 || arg[0] != '-') return result;
  if (const OptionRow* option = find_exact(arg)) {
    result.kind = Classified::Kind::option;
    result.option = option;
    return result;
  }
  const size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  std::optional<std::string> attached;
  if (equals != std::string::npos) attached = arg.substr(equals + 1);
  if (equals != std::string::npos) {
    if (const OptionRow* option = find_exact(name)) {
      result.kind = Classified::Kind::option;
      result.option = option;
      result.option_string = name;
      result.explicit_value = attached;
      return result;
    }
  }
  if (arg[1] == '-') {
    // Long options: a unique prefix names the option.
    const std::vector<const OptionRow*> matches = long_options_named(name);
    if (matches.size() > 1) {
      std::string names;
      for (const OptionRow* option : matches)
        names += (names.empty() ? "" : ", ") + option->long_name;
      throw UsageFailure{"ambiguous option: " + arg + " could match " + names};
    }
    if (matches.size() == 1) {
      result.kind = Classified::Kind::option;
      result.option = matches[0];
      result.option_string = matches[0]->long_name;
      result.explicit_value = attached;
      return result;
    }
  } else {
    // A one-dash option with text glued to it, as in "-hx".
    for (const OptionRow& option : option_table()) {
      if (!option.short_name.empty() &&
          arg.compare(0, option.short_name.size(), option.short_name) == 0) {
        result.kind = Classified::Kind::option;
        result.option = &option;
        result.option_string = option.short_name;
        result.explicit_value = arg.substr(option.short_name.size());
        result.glued = true;
        return result;
      }
    }
  }
  if (is_negative_number(arg)) return result;
  result.kind = Classified::Kind::unknown_option;
  return result;
}

std::string argument_error(const OptionRow& option, const std::string& problem) {
  return "argument " + display_name(option) + ": " + problem;
}

// A one-dash flag may carry more copies of itself ("-hh"); anything else glued
// to it is refused.
bool is_repeated_short_flag(const Classified& item) {
  if (!item.glued || !item.explicit_value) return false;
  const std::string& rest = *item.explicit_value;
  return !rest.empty() &&
         std::all_of(rest.begin(), rest.end(), [&](char c) { return c == item.option_string[1]; });
}

// The history options need the file, and --new-only a verdict that reads it.
void check_history_combination(const RunOptions& options) {
  if (options.history_show && !options.history) {
    throw UsageFailure{"argument --history-show: needs --history FILE"};
  }
  if (options.history_show && options.check) {
    throw UsageFailure{"argument --history-show: not with --check"};
  }
  if (options.history_show && options.format != ReportFormat::table &&
      options.format != ReportFormat::json) {
    throw UsageFailure{"argument --history-show: prints a table or json only"};
  }
  if (options.history_show && options.output) {
    throw UsageFailure{"argument --history-show: prints on standard output, not with --output"};
  }
  if (options.new_only && !(options.check && options.history)) {
    throw UsageFailure{"argument --new-only: needs --check and --history FILE"};
  }
  // The report would replace the history it was just recorded in.
  if (options.history && options.output &&
      history::names_one_file(*options.history, *options.output)) {
    throw UsageFailure{"argument --output: names the same file as --history"};
  }
}

// The verdict takes standard output, so a report in another format needs a
// file of its own.
void check_combination(const RunOptions& options) {
  if (options.check && options.format != ReportFormat::table && !options.output) {
    throw UsageFailure{"argument --format: with --check the report needs --output FILE"};
  }
  const CheckThresholds& thresholds = options.thresholds;
  if (thresholds.skew_warn > thresholds.skew_crit) {
    throw UsageFailure{fmt::format(
        "argument --skew-warn: the warning threshold {} is above the critical threshold {}",
        thresholds.skew_warn, thresholds.skew_crit)};
  }
  if (options.thresholds.tablet_min_bytes > options.thresholds.tablet_max_bytes) {
    throw UsageFailure{"argument --tablet-min: above --tablet-max"};
  }
  check_history_combination(options);
}

// Whether an argument before "--" names --check, read on its own: also used
// when the command line as a whole is refused.
bool mentions_check(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    try {
      const Classified item = classify(arg);
      if (item.kind == Classified::Kind::option && item.option->long_name == "--check") return true;
    } catch (const UsageFailure&) {
      // An ambiguous abbreviation names no option.
    }
  }
  return false;
}

}  // namespace

bool wants_backends(const RunOptions& options) {
  return options.format != ReportFormat::table || options.presentation.findings || options.check;
}

bool judges_findings(const RunOptions& options) {
  return wants_backends(options) || options.history.has_value();
}

std::vector<std::string> option_names() {
  std::vector<std::string> names;
  for (const OptionRow& option : option_table()) {
    if (!option.short_name.empty()) names.push_back(option.short_name);
    names.push_back(option.long_name);
  }
  return names;
}

std::optional<std::string> long_option_named(const std::string& prefix) {
  if (prefix.rfind("--", 0) != 0 || prefix.size() < 3) return std::nullopt;
  const std::vector<const OptionRow*> matches = long_options_named(prefix);
  if (matches.size() != 1) return std::nullopt;
  return matches[0]->long_name;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  try {
    // Classify every argument first: an ambiguous abbreviation is reported
    // before anything else. "--" ends the options; it and everything after
    // it are positionals, which no option takes as its value and which this
    // command refuses.
    std::vector<Classified> items;
    bool terminated = false;
    for (const std::string& arg : args) {
      Classified item;
      if (!terminated && arg == "--") terminated = true;
      if (terminated) {
        item.kind = Classified::Kind::positional;
        item.option_string = arg;
      } else {
        item = classify(arg);
      }
      items.push_back(std::move(item));
    }

    // Positionals and unknown options are gathered and reported after the
    // scan, so that a help option later on still prints help.
    std::vector<std::string> unrecognized;
    for (size_t i = 0; i < items.size(); ++i) {
      const Classified& item = items[i];
      if (item.kind != Classified::Kind::option) {
        unrecognized.push_back(item.option_string);
        continue;
      }
      const OptionRow& option = *item.option;
      if (option.arity == Arity::flag) {
        if (item.explicit_value && !is_repeated_short_flag(item)) {
          throw UsageFailure{
              argument_error(option, "ignored explicit argument " + quoted(*item.explicit_value))};
        }
        if (option.apply) {
          option.apply(parsed.options, std::nullopt);
          continue;
        }
        parsed.outcome = option.flag_outcome;
        parsed.message =
            parsed.outcome == ParsedCommandLine::Outcome::help ? help_text() : version_text();
        return parsed;
      }
      std::optional<std::string> value = item.explicit_value;
      if (!value && i + 1 < items.size() && items[i + 1].kind == Classified::Kind::value) {
        value = items[++i].option_string;
      }
      if (!value && option.arity == Arity::required) {
        throw UsageFailure{argument_error(option, "expected one argument")};
      }
      if (auto problem = option.apply(parsed.options, value)) {
        throw UsageFailure{argument_error(option, *problem)};
      }
    }
    if (!unrecognized.empty()) {
      std::string joined;
      for (const std::string& arg : unrecognized) joined += (joined.empty() ? "" : " ") + arg;
      throw UsageFailure{"unrecognized arguments: " + joined};
    }
    check_combination(parsed.options);
  } catch (const UsageFailure& failure) {
    parsed.outcome = ParsedCommandLine::Outcome::usage_error;
    parsed.options = RunOptions{};
    parsed.error = failure.message;
    parsed.message = usage_line() + std::string(kProgram) + ": error: " + failure.message + "\n";
    parsed.check_requested = mentions_check(args);
  }
  return parsed;
}
