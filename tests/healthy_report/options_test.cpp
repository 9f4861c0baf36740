/*
 * Feeds argument lists to parse_command_line and compares the outcome, the stored options and the
 * messages with what is expected. A parse ends as a run with options, as help or version with a
 * text to print, or as a usage error whose message is the usage line plus one error line. Each
 * call starts from the defaults, so cases do not affect each other and can stand in any order. The
 * usage line, the list of long options and the help text repeat the same options in the same
 * order, so adding or renaming an option means changing all three.
 */
#include "healthy_report/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "healthy_report/version.h"

namespace {

using Outcome = ParsedCommandLine::Outcome;

// Compared character for character as the start of the help text and of the refusals. The literals
// are joined by the compiler, so each must keep its closing blank. A value in inner brackets, as
// in [--replica [REPLICA]], may be left out; one without them, as in [--config CONFIG], is
// required. Repeatable options such as --include appear once.
constexpr const char* kUsage =
    "usage: healthy_report [-h] [--version] [--config CONFIG] [--replica [REPLICA]] "
    "[--bucket [BUCKET]] [--debug [DEBUG]] [--jobs JOBS] [--format FORMAT] [--output FILE] "
    "[--check] [--skew-warn CV] [--skew-crit CV] [--min-size SIZE] [--replica-partitions LEVEL] "
    "[--include PATTERN] [--exclude PATTERN] [--timeout SECONDS] [--max-time SECONDS] [--findings] "
    "[--min-replicas N] "
    "[--tablet-min SIZE] [--tablet-max SIZE] [--tablet-target SIZE] [--backend-imbalance RATIO] "
    "[--sort KEY] [--top N] [--label NAME=VALUE] [--backend-series KIND] [--history FILE] "
    "[--history-keep DAYS] [--horizon DAYS] [--new-only] [--history-show [DATABASE.TABLE]] "
    "[--new-within HOURS] [--cluster-name NAME] [--serve [HOST:]PORT] [--interval SECONDS] "
    "[--state-dir DIR] [--web-config FILE]\n";

// What an ambiguity error lists when the abbreviation is just "--", as in "--=x": the part before
// '=' is a prefix of every long option. The order is that of the usage line, and -h is left out
// because only long names can be abbreviated.
constexpr const char* kAllLongOptions =
    "--help, --version, --config, --replica, --bucket, --debug, --jobs, --format, --output, "
    "--check, --skew-warn, --skew-crit, --min-size, --replica-partitions, --include, --exclude, "
    "--timeout, --max-time, --findings, --min-replicas, --tablet-min, --tablet-max, "
    "--tablet-target, "
    "--backend-imbalance, --sort, --top, --label, --backend-series, --history, --history-keep, "
    "--horizon, --new-only, --history-show, --new-within, --cluster-name, --serve, --interval, "
    "--state-dir, --web-config";

// Brackets each argument, so a failure's trace shows where one ends: {"--config", "my file.ini"}
// becomes [--config][my file.ini].
std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) out += "[" + arg + "]";
  return out;
}

// Covers just the config, replica, bucket and debug options. Each case states all four values, so
// it also proves that an option leaves the others at their defaults: no config, replica 1, bucket
// 1, debug off.
struct RunCase {
  std::vector<std::string> args;
  std::optional<std::string> config;
  std::optional<int64_t> replica;
  std::optional<int64_t> bucket;
  bool debug;
};

// The three kinds of value behave differently. --config takes its text as it is, even "-".
// --replica and --bucket turn theirs into a signed 64-bit number and accept both ends of that
// range. --debug looks only at whether there is text, so "False" and "0" switch it on.
TEST(ParseCommandLine, AcceptedCommandLines) {
  // Marks a number that an option without its value has made absent, which differs from an option
  // that was not given and keeps the default 1.
  const std::optional<int64_t> none;
  const std::vector<RunCase> cases = {
      // Defaults.
      {{}, std::nullopt, 1, 1, false},
      // Values as the next argument or attached with '='.
      {{"--config", "a.ini"}, "a.ini", 1, 1, false},
      {{"--config=a.ini"}, "a.ini", 1, 1, false},
      {{"--config="}, "", 1, 1, false},
      {{"--config", ""}, "", 1, 1, false},
      {{"--config", "-"}, "-", 1, 1, false},
      {{"--config=x=y"}, "x=y", 1, 1, false},
      {{"--config", "my file.ini"}, "my file.ini", 1, 1, false},
      {{"--replica", "3"}, std::nullopt, 3, 1, false},
      {{"--replica=3"}, std::nullopt, 3, 1, false},
      {{"--bucket", "4"}, std::nullopt, 1, 4, false},
      // Whole numbers: sign, leading zeros and blanks around them.
      {{"--replica", "007"}, std::nullopt, 7, 1, false},
      {{"--replica", "+3"}, std::nullopt, 3, 1, false},
      {{"--replica", " 5\t"}, std::nullopt, 5, 1, false},
      {{"--replica", "9223372036854775807"}, std::nullopt, INT64_MAX, 1, false},
      {{"--replica", "-9223372036854775808"}, std::nullopt, INT64_MIN, 1, false},
      // A negative number after an option is its value.
      {{"--replica", "-1"}, std::nullopt, -1, 1, false},
      {{"--replica=-1"}, std::nullopt, -1, 1, false},
      {{"--debug", "-1"}, std::nullopt, 1, 1, true},
      {{"--debug", "-.5"}, std::nullopt, 1, 1, true},
      {{"--debug", "-1.5"}, std::nullopt, 1, 1, true},
      {{"--config", "-0"}, "-0", 1, 1, false},
      // An optional value left out makes the number absent.
      {{"--replica"}, std::nullopt, none, 1, false},
      {{"--bucket"}, std::nullopt, 1, none, false},
      {{"--replica", "--bucket", "2"}, std::nullopt, none, 2, false},
      // Debug is a truth value by emptiness.
      {{"--debug", "False"}, std::nullopt, 1, 1, true},
      {{"--debug", "0"}, std::nullopt, 1, 1, true},
      {{"--debug=no"}, std::nullopt, 1, 1, true},
      {{"--debug"}, std::nullopt, 1, 1, false},
      {{"--debug="}, std::nullopt, 1, 1, false},
      {{"--debug", ""}, std::nullopt, 1, 1, false},
      {{"--debug", "--replica", "2"}, std::nullopt, 2, 1, false},
      // Unique prefixes.
      {{"--rep", "3"}, std::nullopt, 3, 1, false},
      {{"--r=3"}, std::nullopt, 3, 1, false},
      {{"--c", "x.ini"}, "x.ini", 1, 1, false},
      {{"--conf=x.ini"}, "x.ini", 1, 1, false},
      {{"--b", "5", "--d", "y"}, std::nullopt, 1, 5, true},
      // Last occurrence wins, also when it sets the value absent.
      {{"--replica", "2", "--replica", "5"}, std::nullopt, 5, 1, false},
      {{"--replica", "2", "--replica"}, std::nullopt, none, 1, false},
      {{"--debug", "x", "--debug"}, std::nullopt, 1, 1, false},
      {{"--config", "a", "--config", "b"}, "b", 1, 1, false},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(join(c.args));
    const ParsedCommandLine parsed = parse_command_line(c.args);
    // Ends the test on a refusal and prints its message, since the options of a refused line say
    // nothing about the values expected here.
    ASSERT_EQ(parsed.outcome, Outcome::run) << parsed.message;
    // A run has nothing to print, so its message must be empty.
    EXPECT_EQ(parsed.message, "");
    EXPECT_EQ(parsed.options.config, c.config);
    EXPECT_EQ(parsed.options.replica, c.replica);
    EXPECT_EQ(parsed.options.bucket, c.bucket);
    EXPECT_EQ(parsed.options.debug, c.debug);
  }
}

// Shared by the tests of refusals. Some build the whole message from the text, others compare it
// with parsed.error alone.
struct ErrorCase {
  std::vector<std::string> args;
  std::string error;  // the text after "healthy_report: error: "
};

// When a refusal is raised decides which one is reported. A bad or missing value ends the parse
// where it is met, while unknown arguments are collected and named together at the end. So
// "--config -- x" complains of the missing value, but "--replica -- 5" gets past --replica, whose
// value is optional, and then names "-- 5". In "--replica -- -h" the -h is a plain argument and
// brings no help. 9223372036854775808 is one above the largest 64-bit number and is refused, not
// wrapped or cut to the limit.
TEST(ParseCommandLine, RefusedCommandLines) {
  const std::vector<ErrorCase> cases = {
      // Positionals, including a bare negative number and anything after "--".
      {{"x"}, "unrecognized arguments: x"},
      // Connections per pass: 1 to 64, a value required.
      {{"--jobs", "0"}, "argument --jobs: not a whole number from 1 to 64: '0'"},
      {{"--jobs", "65"}, "argument --jobs: not a whole number from 1 to 64: '65'"},
      {{"--jobs"}, "argument --jobs: expected one argument"},
      {{"--j=x"}, "argument --jobs: not a whole number from 1 to 64: 'x'"},
      // Any other dash-led argument is an option of its own, blanks or not.
      {{"--config", "-my file.ini"}, "argument --config: expected one argument"},
      {{"-5"}, "unrecognized arguments: -5"},
      {{"-"}, "unrecognized arguments: -"},
      {{""}, "unrecognized arguments: "},
      {{"--replica", "3", "4"}, "unrecognized arguments: 4"},
      // "--" ends the options; it and all after it are positionals.
      {{"--"}, "unrecognized arguments: --"},
      {{"--config", "a", "--"}, "unrecognized arguments: --"},
      {{"--", "x"}, "unrecognized arguments: -- x"},
      {{"--", "--replica"}, "unrecognized arguments: -- --replica"},
      {{"--replica", "--", "-h"}, "unrecognized arguments: -- -h"},
      // A value after "--" belongs to no option.
      {{"--replica", "--", "5"}, "unrecognized arguments: -- 5"},
      {{"--config", "--", "x"}, "argument --config: expected one argument"},
      // Unknown options, one-dash forms and words that merely look numeric.
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"--bogus=1"}, "unrecognized arguments: --bogus=1"},
      {{"-x"}, "unrecognized arguments: -x"},
      {{"-c", "a.ini"}, "unrecognized arguments: -c a.ini"},
      {{"--replicas", "2"}, "unrecognized arguments: --replicas 2"},
      {{"--replica", "-1e3"}, "unrecognized arguments: -1e3"},
      {{"--debug", "-x"}, "unrecognized arguments: -x"},
      // Unknown options and positionals are all named, in order.
      {{"a", "--bogus", "--replica", "2", "b"}, "unrecognized arguments: a --bogus b"},
      // Required value missing.
      {{"--config"}, "argument --config: expected one argument"},
      {{"--config", "--replica", "1"}, "argument --config: expected one argument"},
      {{"--config", "-x"}, "argument --config: expected one argument"},
      {{"--c"}, "argument --config: expected one argument"},
      // Not whole numbers.
      {{"--replica", "x"}, "argument --replica: invalid whole number: 'x'"},
      {{"--replica="}, "argument --replica: invalid whole number: ''"},
      {{"--rep", ""}, "argument --replica: invalid whole number: ''"},
      {{"--bucket", "1.5"}, "argument --bucket: invalid whole number: '1.5'"},
      {{"--replica", "-1.5"}, "argument --replica: invalid whole number: '-1.5'"},
      {{"--replica", "1_000"}, "argument --replica: invalid whole number: '1_000'"},
      {{"--replica", "9223372036854775808"},
       "argument --replica: invalid whole number: '9223372036854775808'"},
      {{"--replica", "+"}, "argument --replica: invalid whole number: '+'"},
      {{"--replica", "1 2"}, "argument --replica: invalid whole number: '1 2'"},
      {{"--replica", "it's"}, "argument --replica: invalid whole number: \"it's\""},
      // A bad value is reported as soon as it is met, before later mistakes.
      {{"--replica", "x", "--bogus"}, "argument --replica: invalid whole number: 'x'"},
      // The help option takes no value.
      {{"--help=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"--help="}, "argument -h/--help: ignored explicit argument ''"},
      {{"--he=1"}, "argument -h/--help: ignored explicit argument '1'"},
      {{"-hx"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-h=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-h="}, "argument -h/--help: ignored explicit argument ''"},
      // "--=x" abbreviates every long option.
      {{"--=x"}, std::string("ambiguous option: --=x could match ") + kAllLongOptions},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(join(c.args));
    const ParsedCommandLine parsed = parse_command_line(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error);
    // Comparing the whole message also fixes the blank and line break around the error text, and
    // that errors name options in full: "--rep" is reported as --replica.
    EXPECT_EQ(parsed.message, std::string(kUsage) + "healthy_report: error: " + c.error + "\n");
  }
}

// Compares the help as a whole. The help column starts after 24 characters, two of them the
// indent, and at least two blanks must separate the invocation from its help. "--tablet-target
// SIZE" has 20 characters and just fits. "--backend-series KIND" has 21, so its help moves to the
// next line. Help texts are not wrapped, however long. The text of --debug is not plain ASCII and
// is compared byte by byte, so the file's encoding has to be kept.
TEST(ParseCommandLine, HelpText) {
  const std::string expected =
      std::string(kUsage) +
      "\n"
      "replication number\n"
      "\n"
      "options:\n"
      "  -h, --help            show this help message and exit\n"
      "  --version             show program's version number and exit\n"
      "  --config CONFIG       config.ini\n"
      "  --replica [REPLICA]   replication number\n"
      "  --bucket [BUCKET]     bucket number\n"
      "  --debug [DEBUG]       Debug 模式\n"
      "  --jobs JOBS           connections that measure tables at once, 1 to 64 (default 1)\n"
      "  --format FORMAT       report format: table (default), json, prometheus or html\n"
      "  --output FILE         write the report to FILE (replaced atomically; - is standard "
      "output)\n"
      "  --check               print a monitoring verdict; exit 0 OK, 1 WARNING, 2 CRITICAL, "
      "3 UNKNOWN\n"
      "  --skew-warn CV        tablet size spread over mean that warns (default 0.5)\n"
      "  --skew-crit CV        tablet size spread over mean that is critical (default 1.0)\n"
      "  --min-size SIZE       skew is judged for tables of at least SIZE (default 1GB)\n"
      "  --replica-partitions LEVEL\n"
      "                        what a partition with the replication number means: ok, "
      "warn (default) or crit\n"
      "  --include PATTERN     measure only tables whose database.table matches "
      "(repeatable)\n"
      "  --exclude PATTERN     do not measure tables whose database.table matches "
      "(repeatable)\n"
      "  --timeout SECONDS     longest wait for the frontend's next answer bytes, 0 to 86400, 0 "
      "for ever (default 300)\n"
      "  --max-time SECONDS    longest the whole run may take, 0 to 86400, 0 without limit "
      "(default 0)\n"
      "  --findings            print a table of the findings after the report tables (asks the "
      "frontend for its backends)\n"
      "  --min-replicas N      a partition with fewer replicas than N is under-replicated "
      "(default: not judged)\n"
      "  --tablet-min SIZE     tablets smaller than SIZE are too small (default 100MB)\n"
      "  --tablet-max SIZE     tablets larger than SIZE are too large (default 10GB)\n"
      "  --tablet-target SIZE  tablet size the advised bucket count aims at (default 1GB)\n"
      "  --backend-imbalance RATIO\n"
      "                        largest backend's data over the mean that is unbalanced, 1 or "
      "more (default 1.3)\n"
      "  --sort KEY            order of the framed overview table: cv (worst spread first), size, "
      "replicas (largest first) or name\n"
      "  --top N               show only the first N rows of the framed overview table\n"
      "  --label NAME=VALUE    constant label on every Prometheus sample (repeatable)\n"
      "  --backend-series KIND\n"
      "                        Prometheus bytes per backend: cluster (default), table or none\n"
      "  --history FILE        keep each run in the SQLite file FILE and compare with the last "
      "complete run\n"
      "  --history-keep DAYS   delete recorded runs older than DAYS days (default 400)\n"
      "  --horizon DAYS        warn of tablets that outgrow --tablet-max within DAYS days "
      "(default 90)\n"
      "  --new-only            with --check or --serve, and --history: judge only the new findings "
      "(see "
      "--new-within)\n"
      "  --history-show [DATABASE.TABLE]\n"
      "                        print the runs kept in --history (or one table's figures) without "
      "connecting\n"
      "  --new-within HOURS    with --history: a finding first seen within HOURS hours is new "
      "(default 24)\n"
      "  --cluster-name NAME   the cluster's name: keys --history (default: the frontend's "
      "host:port)\n"
      "  --serve [HOST:]PORT   run as a service on HOST (default 127.0.0.1) and PORT: check "
      "every --interval and serve the last report over HTTP\n"
      "  --interval SECONDS    with --serve: seconds from one run's start to the next, 10 to "
      "86400 (default 900)\n"
      "  --state-dir DIR       with --serve: the folder of the served documents (default: the "
      "folder of --history)\n"
      "  --web-config FILE     with --serve: TLS, basic authentication and headers (YAML)\n";
  const ParsedCommandLine parsed = parse_command_line({"-h"});
  ASSERT_EQ(parsed.outcome, Outcome::help);
  EXPECT_EQ(parsed.message, expected);
}

// Help wins when the scan reaches it before a value fails. "--h" also begins --history and
// --horizon, but --help is of an older generation and keeps the prefix. In "--replica -h" the
// value is optional and -h is an option, so the replica number is left absent and help follows.
TEST(ParseCommandLine, HelpWhenReachedBeforeAnyValueError) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"},
      {"--help"},
      {"--h"},
      {"--he"},
      {"-hh"},
      // Positionals and unknown options are only reported after the scan.
      {"x", "-h"},
      {"--bogus", "--help"},
      {"-1e3", "-h"},
      // Everything after the help option is not looked at.
      {"-h", "--replica", "x"},
      {"-h", "--config"},
      {"--replica", "3", "--h", "--bogus"},
      {"--replica", "-h"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(join(args));
    const ParsedCommandLine parsed = parse_command_line(args);
    ASSERT_EQ(parsed.outcome, Outcome::help) << parsed.message;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the message begins with the usage line.
    EXPECT_EQ(parsed.message.rfind(kUsage, 0), 0u);
  }
}

// The counterpart of the test above: here the mistake comes first. --config requires a value and
// -h cannot be one, so "--config -h" is refused. In the last case help stands first and still
// loses, because abbreviations are resolved for the whole list before any option takes effect.
TEST(ParseCommandLine, ErrorsBeforeHelp) {
  const std::vector<ErrorCase> cases = {
      {{"--replica", "x", "-h"}, "argument --replica: invalid whole number: 'x'"},
      {{"--config", "-h"}, "argument --config: expected one argument"},
      {{"-hx", "-h"}, "argument -h/--help: ignored explicit argument 'x'"},
      // An ambiguous abbreviation is found before anything is read.
      {{"-h", "--=1"}, std::string("ambiguous option: --=1 could match ") + kAllLongOptions},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(join(c.args));
    const ParsedCommandLine parsed = parse_command_line(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error);
    EXPECT_EQ(parsed.message, std::string(kUsage) + "healthy_report: error: " + c.error + "\n");
  }
}

}  // namespace

// Without the option one connection is used. In the last line "--j" is a unique prefix, 64 is the
// upper limit, the later occurrence replaces the earlier one, and blanks around a number are
// ignored.
TEST(ParseCommandLine, JobsCountsConnections) {
  EXPECT_EQ(parse_command_line({}).options.jobs, 1);
  EXPECT_EQ(parse_command_line({"--jobs", "8"}).options.jobs, 8);
  EXPECT_EQ(parse_command_line({"--j=64", "--jobs", " 2 "}).options.jobs, 2);
}

// Covers the defaults of the report and check options, then a line that sets them together, then
// --output and sizes on their own. Values are given both as the next argument and after '=', since
// both forms must lead to the same setter.
TEST(ParseCommandLine, ReportOptions) {
  const ParsedCommandLine defaults = parse_command_line({});
  EXPECT_EQ(defaults.options.format, ReportFormat::table);
  EXPECT_EQ(defaults.options.output, std::nullopt);
  EXPECT_FALSE(defaults.options.check);
  EXPECT_EQ(defaults.options.thresholds.skew_warn, 0.5);
  EXPECT_EQ(defaults.options.thresholds.skew_crit, 1.0);
  // The default of 1GB is counted in powers of 1024: 1024 * 1024 * 1024 = 1073741824 bytes.
  EXPECT_EQ(defaults.options.thresholds.min_size_bytes, 1073741824.0);
  EXPECT_EQ(defaults.options.thresholds.replica_partitions, CheckThresholds::Level::warn);

  const ParsedCommandLine parsed =
      parse_command_line({"--format", "json", "--output=r.json", "--check", "--skew-warn", "0.25",
                          "--skew-crit=2", "--min-size", "500 MB", "--replica-partitions", "crit",
                          "--include", "a.*", "--include=b.t", "--exclude", "*.tmp"});
  ASSERT_EQ(parsed.outcome, Outcome::run) << parsed.message;
  const RunOptions& options = parsed.options;
  EXPECT_EQ(options.format, ReportFormat::json);
  EXPECT_EQ(options.output, "r.json");
  EXPECT_TRUE(options.check);
  EXPECT_EQ(options.thresholds.skew_warn, 0.25);
  EXPECT_EQ(options.thresholds.skew_crit, 2.0);
  // 500 MB is 500 * 1048576 = 524288000 bytes; the blank before the unit is accepted.
  EXPECT_EQ(options.thresholds.min_size_bytes, 524288000.0);
  EXPECT_EQ(options.thresholds.replica_partitions, CheckThresholds::Level::crit);
  // --include adds to its list in the order given, unlike single-valued options, where the last
  // occurrence replaces the one before.
  EXPECT_EQ(options.include, (std::vector<std::string>{"a.*", "b.t"}));
  EXPECT_EQ(options.exclude, (std::vector<std::string>{"*.tmp"}));

  // "-" is standard output, also after an earlier --output.
  EXPECT_EQ(parse_command_line({"--output", "r.json", "--output", "-"}).options.output,
            std::nullopt);
  // The same two occurrences the other way round: the later file name replaces standard output, so
  // the last one wins in both directions.
  EXPECT_EQ(parse_command_line({"--output", "-", "--output", "r.json"}).options.output, "r.json");
  // Both the verdict of --check and a json report would go to standard output. "-" leaves the
  // output absent, so it counts as no file at all and the combination is refused.
  EXPECT_EQ(parse_command_line({"--check", "--format", "json", "--output", "-"}).outcome,
            Outcome::usage_error);

  EXPECT_EQ(parse_command_line({"--format=prometheus"}).options.format, ReportFormat::prometheus);
  // Zero is a valid size here and lets tables of any size be judged for skew. --tablet-target, by
  // contrast, refuses it.
  EXPECT_EQ(parse_command_line({"--min-size", "0"}).options.thresholds.min_size_bytes, 0.0);
  // 2TB is 2 * 1024^4 = 2199023255552 bytes, far above the 32-bit range.
  EXPECT_EQ(parse_command_line({"--min-size", "2TB"}).options.thresholds.min_size_bytes,
            2199023255552.0);
}

// Options come in generations, and a prefix that matches several belongs to the oldest generation
// among them, provided that it has only one match there. This keeps existing command lines working
// when options are added. A new option put into an old generation could make a short prefix such
// as "--c" ambiguous.
TEST(ParseCommandLine, AbbreviationsOfTheFirstOptionsKeepTheirMeaning) {
  // "--c" and "--rep" also begin "--check" and "--replica-partitions".
  EXPECT_EQ(parse_command_line({"--c", "x.ini"}).options.config, "x.ini");
  // The same line must not also switch on the check, which "--c" begins as well.
  EXPECT_FALSE(parse_command_line({"--c", "x.ini"}).options.check);
  EXPECT_EQ(parse_command_line({"--re", "4"}).options.replica, 4);
  // Longer prefixes name the new options.
  EXPECT_TRUE(parse_command_line({"--ch"}).options.check);
  // "--replica-p" is longer than --replica and so no longer a prefix of it, which leaves a single
  // match.
  EXPECT_EQ(parse_command_line({"--replica-p", "ok"}).options.thresholds.replica_partitions,
            CheckThresholds::Level::ok);
  EXPECT_EQ(parse_command_line({"--fo", "json"}).options.format, ReportFormat::json);
  EXPECT_EQ(parse_command_line({"--inc", "x", "--exc", "y"}).options.exclude,
            (std::vector<std::string>{"y"}));
}

// "--sk" begins two options of the same generation, so nothing decides between them. A value after
// '=' is taken whatever it starts with: "--min-size=-1GB" reaches the size reader and is refused
// there as a size. "--skew-crit -1" is a negative number and so a value, refused for its range,
// and 1e999 is refused because it is beyond what a double can hold. The last case is about two
// options that are each valid alone.
TEST(ParseCommandLine, RefusedReportOptions) {
  const std::vector<ErrorCase> cases = {
      {{"--format", "xml"},
       "argument --format: invalid choice: 'xml' (choose from 'table', 'json', 'prometheus', "
       "'html')"},
      {{"--format"}, "argument --format: expected one argument"},
      {{"--output="}, "argument --output: expected a file name"},
      {{"--check=yes"}, "argument --check: ignored explicit argument 'yes'"},
      {{"--skew-warn", "x"}, "argument --skew-warn: not a number of 0 or more: 'x'"},
      {{"--skew-crit", "-1"}, "argument --skew-crit: not a number of 0 or more: '-1'"},
      {{"--skew-crit", "1e999"}, "argument --skew-crit: not a number of 0 or more: '1e999'"},
      {{"--min-size", "12 mb"}, "argument --min-size: not a size such as 1GB or 500 MB: '12 mb'"},
      {{"--min-size=-1GB"}, "argument --min-size: not a size such as 1GB or 500 MB: '-1GB'"},
      {{"--replica-partitions", "maybe"},
       "argument --replica-partitions: invalid choice: 'maybe' (choose from 'ok', 'warn', 'crit')"},
      {{"--include"}, "argument --include: expected one argument"},
      {{"--sk", "1"}, "ambiguous option: --sk could match --skew-warn, --skew-crit"},
      {{"--check", "--format", "json"},
       "argument --format: with --check the report needs --output FILE"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(join(c.args));
    const ParsedCommandLine parsed = parse_command_line(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error);
    // error holds the bare text; the message below wraps the same text in the usage line and the
    // program's name.
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.message, std::string(kUsage) + "healthy_report: error: " + c.error + "\n");
  }
}

// A refused line still has to say whether a verdict was wanted, even when the refusal comes before
// --check is reached. The answers follow the rules tested for OptionEngine::mentions: each
// argument counts by itself, a unique prefix such as "--ch" is enough, and "--check=1" counts
// although a flag takes no value. "--c" belongs to --config, and what follows "--" is no option.
TEST(ParseCommandLine, ARefusedCommandLineStillTellsWhetherItAskedForTheVerdict) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"--check", "--bogus"}, true},
      {{"--bogus", "--ch"}, true},
      {{"--format", "xml", "--check"}, true},
      {{"--check=1"}, true},
      {{"--=x", "--check"}, true},
      {{"--bogus"}, false},
      {{"--c"}, false},
      {{"--", "--check"}, false},
  };
  for (const auto& [args, check] : cases) {
    SCOPED_TRACE(join(args));
    const ParsedCommandLine parsed = parse_command_line(args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error);
    EXPECT_EQ(parsed.check_requested, check);
  }
}

// The longest single argument Linux passes (128 KiB) gets the ordinary answer.
TEST(ParseCommandLine, ArgumentsAsLongAsTheSystemAllows) {
  // 131070 digits, plus the leading '-' and the closing NUL, make exactly 131072 bytes. At this
  // length a matcher that recursed once for each character could run out of stack while deciding
  // whether the text is a negative number.
  const std::string digits(128 * 1024 - 2, '7');
  EXPECT_TRUE(parse_command_line({"--debug", "-" + digits}).options.debug);
  // One digit is dropped to make room for the '.', so the argument keeps the same length while the
  // fraction form is tried.
  EXPECT_TRUE(parse_command_line({"--debug", "-." + digits.substr(1)}).options.debug);
  EXPECT_EQ(parse_command_line({"--config", "-" + digits}).options.config, "-" + digits);

  // Only the last character spoils the number, so the text has to be read to its end before it can
  // be called an unknown option. One digit gives way to the x.
  const ParsedCommandLine not_a_number =
      parse_command_line({"--debug", "-" + digits.substr(1) + "x"});
  ASSERT_EQ(not_a_number.outcome, ParsedCommandLine::Outcome::usage_error);
  // Looks for the start of the report only; the full argument would make the expected text 128 KiB
  // long.
  EXPECT_NE(not_a_number.message.find("unrecognized arguments: -777"), std::string::npos);

  // All digits, so the form is right but the value is far beyond 64 bits. It has to end in the
  // ordinary refusal, not in an exception or a wrapped number.
  const ParsedCommandLine long_replica = parse_command_line({"--replica", digits});
  ASSERT_EQ(long_replica.outcome, ParsedCommandLine::Outcome::usage_error);
  EXPECT_NE(long_replica.message.find("invalid whole number"), std::string::npos);
}

// --debug suits this because it accepts any text and may also stand alone: the outcome then
// depends only on how the argument is classed. A value is a lone "-", or '-' followed by digits,
// or by optional digits, a '.' and at least one digit. So "-.5" passes while "-1." does not.
// Exponents, inner blanks and digits outside ASCII make it an option.
TEST(ParseCommandLine, NegativeNumbersAfterAnOption) {
  // Taken as the value of --debug (true) or as an option of its own (refused).
  const std::vector<std::pair<std::string, bool>> cases = {
      {"-1", true},   {"-12", true},  {"-.5", true},  {"-1.5", true},  {"-0.25", true},
      {"-", true},    {"-1.", false}, {"-.", false},  {"-1e3", false}, {"-1.2.3", false},
      {"--1", false}, {"-1x", false}, {"-x1", false}, {"- 1", false},  {"-١", false},
  };
  for (const auto& [arg, is_value] : cases) {
    SCOPED_TRACE(arg);
    const ParsedCommandLine parsed = parse_command_line({"--debug", arg});
    // Compares two truth values: a run means the text was taken as the value, and a refusal means
    // it was read as an option that does not exist.
    EXPECT_EQ(parsed.outcome == ParsedCommandLine::Outcome::run, is_value) << parsed.message;
  }
}

// --version has no short form and shares the rules of help: it ends the parse where it stands, and
// the value mistakes after it go unseen. In the last case of the table the missing value of
// --config is therefore not reported.
TEST(ParseCommandLine, VersionEndsTheParseLikeHelp) {
  // Built from the program's own version constant, so a new version number needs no change here.
  const std::string version_line = "healthy_report " + std::string(kProgramVersion) + "\n";
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"--v"},
      {"--vers"},
      // Like help: what follows is not looked at; unknown arguments before it
      // would only be reported after the scan.
      {"--version", "--replica", "x"},
      {"--bogus", "--version"},
      {"--replica", "3", "--version", "--config"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(join(args));
    const ParsedCommandLine parsed = parse_command_line(args);
    ASSERT_EQ(parsed.outcome, Outcome::version) << parsed.message;
    EXPECT_EQ(parsed.message, version_line);
  }
  // The first of help and version decides.
  EXPECT_EQ(parse_command_line({"--version", "-h"}).outcome, Outcome::version);
  // With the order reversed help wins, so it is the position in the list that decides and not a
  // fixed rank between the two.
  EXPECT_EQ(parse_command_line({"-h", "--version"}).outcome, Outcome::help);

  // A flag with an attached value is refused before it takes effect, so no version line is
  // printed.
  const ParsedCommandLine with_value = parse_command_line({"--version=1"});
  ASSERT_EQ(with_value.outcome, Outcome::usage_error);
  EXPECT_EQ(with_value.message,
            std::string(kUsage) +
                "healthy_report: error: argument --version: ignored explicit argument '1'\n");
}

// Both ends of the range from 0 to 86400 are accepted. "--t" also begins the --tablet options and
// --top, but --timeout is of an older generation and keeps it.
TEST(ParseCommandLine, TimeoutIsWholeSecondsWithZeroForEver) {
  EXPECT_EQ(parse_command_line({}).options.timeout_seconds, 300);
  EXPECT_EQ(parse_command_line({"--timeout", "2"}).options.timeout_seconds, 2);
  EXPECT_EQ(parse_command_line({"--t=0"}).options.timeout_seconds, 0);
  EXPECT_EQ(parse_command_line({"--timeout", "86400"}).options.timeout_seconds, 86400);
  // -1 looks like a negative number, so it is taken as the value and then refused for its range;
  // it is not reported as an unknown option. 86401 is one above the limit.
  for (const char* refused : {"-1", "86401", "1.5", "x", ""}) {
    SCOPED_TRACE(refused);
    const ParsedCommandLine parsed = parse_command_line({"--timeout", refused});
    ASSERT_EQ(parsed.outcome, ParsedCommandLine::Outcome::usage_error);
    EXPECT_NE(
        parsed.message.find(
            std::string("argument --timeout: not a whole number of seconds from 0 to 86400: '") +
            refused + "'"),
        std::string::npos)
        << parsed.message;
  }
}

// First the defaults, then a line that sets everything, then the one allowed border case of the
// tablet sizes. An absent min_replicas means that under-replication is not judged, which a number
// as default could not express.
TEST(ParseCommandLine, JudgementOptions) {
  const RunOptions defaults = parse_command_line({}).options;
  EXPECT_EQ(defaults.thresholds.min_replicas, std::nullopt);
  // The defaults in bytes: 100 * 1048576 for the minimum, 10 * 1073741824 for the maximum and
  // 1073741824 for the target.
  EXPECT_EQ(defaults.thresholds.tablet_min_bytes, 104857600.0);
  EXPECT_EQ(defaults.thresholds.tablet_max_bytes, 10737418240.0);
  EXPECT_EQ(defaults.thresholds.tablet_target_bytes, 1073741824.0);
  EXPECT_EQ(defaults.thresholds.backend_imbalance, 1.3);
  EXPECT_FALSE(defaults.presentation.findings);
  EXPECT_EQ(defaults.presentation.sort, std::nullopt);
  EXPECT_EQ(defaults.presentation.top, std::nullopt);
  EXPECT_TRUE(defaults.presentation.labels.empty());
  EXPECT_EQ(defaults.presentation.backend_series, BackendSeries::cluster);

  // The values sit on borders where they can: 1 is the smallest imbalance accepted, "2 GB" has a
  // blank before its unit, and the labels hold a blank, a second '=' and an empty value.
  const ParsedCommandLine parsed = parse_command_line({"--findings",
                                                       "--min-replicas",
                                                       "3",
                                                       "--tablet-min=10MB",
                                                       "--tablet-max",
                                                       "2 GB",
                                                       "--tablet-target",
                                                       "512MB",
                                                       "--backend-imbalance",
                                                       "1",
                                                       "--sort",
                                                       "size",
                                                       "--top",
                                                       "20",
                                                       "--label",
                                                       "cluster=east 1",
                                                       "--label=env=a=b",
                                                       "--label",
                                                       "empty=",
                                                       "--backend-series",
                                                       "none"});
  ASSERT_EQ(parsed.outcome, Outcome::run) << parsed.message;
  const RunOptions& options = parsed.options;
  EXPECT_TRUE(options.presentation.findings);
  EXPECT_EQ(options.thresholds.min_replicas, 3);
  // 10 * 1048576 bytes; the next two are 2 * 1073741824 and 512 * 1048576.
  EXPECT_EQ(options.thresholds.tablet_min_bytes, 10485760.0);
  EXPECT_EQ(options.thresholds.tablet_max_bytes, 2147483648.0);
  EXPECT_EQ(options.thresholds.tablet_target_bytes, 536870912.0);
  EXPECT_EQ(options.thresholds.backend_imbalance, 1.0);
  EXPECT_EQ(options.presentation.sort, OverviewSort::size);
  EXPECT_EQ(options.presentation.top, 20);
  // A label is split at its first '=', so "env=a=b" gives the name env and the value "a=b". The
  // labels stay in the order given, and an empty value is allowed although an empty name is
  // refused.
  EXPECT_EQ(options.presentation.labels,
            (std::vector<std::pair<std::string, std::string>>{
                {"cluster", "east 1"}, {"env", "a=b"}, {"empty", ""}}));
  EXPECT_EQ(options.presentation.backend_series, BackendSeries::none);

  // The minimum may equal the maximum.
  EXPECT_EQ(parse_command_line({"--tablet-min", "1GB", "--tablet-max", "1GB"}).outcome,
            Outcome::run);
}

// Backends take a further request to the frontend, so wants_backends is true only when the output
// uses them. The plain tables do not, and --sort and --top merely reorder or shorten those. The
// findings table, the json report and the check each do.
TEST(ParseCommandLine, OnlyWhatRendersBackendsAsksForThem) {
  EXPECT_FALSE(wants_backends(parse_command_line({}).options));
  EXPECT_FALSE(wants_backends(parse_command_line({"--sort", "cv", "--top", "3"}).options));
  EXPECT_TRUE(wants_backends(parse_command_line({"--findings"}).options));
  EXPECT_TRUE(wants_backends(parse_command_line({"--format", "json"}).options));
  EXPECT_TRUE(wants_backends(parse_command_line({"--check"}).options));
}

// Covers single values first and then rules between options. A minimum of 2GB and a maximum of 1GB
// are each valid, so they can be compared only after the whole line is read. A label name must
// start with a letter or '_', must not be one the report sets itself, and may appear once.
// Prometheus keeps names with two leading underscores for itself, and le and quantile for
// histograms and summaries. "--tablet" begins three options of one generation, so it stays
// ambiguous.
TEST(ParseCommandLine, RefusedJudgementOptions) {
  const std::vector<ErrorCase> cases = {
      {{"--min-replicas", "0"}, "argument --min-replicas: not a whole number of 1 or more: '0'"},
      {{"--min-replicas", "x"}, "argument --min-replicas: not a whole number of 1 or more: 'x'"},
      {{"--top", "-1"}, "argument --top: not a whole number of 1 or more: '-1'"},
      {{"--tablet-min", "big"}, "argument --tablet-min: not a size such as 1GB or 500 MB: 'big'"},
      // A size is read whole: nothing may follow its unit.
      {{"--tablet-target", "1GB5MB"},
       "argument --tablet-target: not a size above 0 such as 1GB or 500 MB: '1GB5MB'"},
      {{"--tablet-max", "1 GB GB"},
       "argument --tablet-max: not a size such as 1GB or 500 MB: '1 GB GB'"},
      {{"--min-size=2 TB of data"},
       "argument --min-size: not a size such as 1GB or 500 MB: '2 TB of data'"},
      {{"--tablet-target", "0"},
       "argument --tablet-target: not a size above 0 such as 1GB or 500 MB: '0'"},
      {{"--tablet-min", "2GB", "--tablet-max", "1GB"}, "argument --tablet-min: above --tablet-max"},
      {{"--backend-imbalance", "0.9"},
       "argument --backend-imbalance: not a number of 1 or more: '0.9'"},
      {{"--sort", "rows"},
       "argument --sort: invalid choice: 'rows' (choose from 'cv', 'size', 'replicas', 'name')"},
      {{"--backend-series", "all"},
       "argument --backend-series: invalid choice: 'all' (choose from 'cluster', 'table', "
       "'none')"},
      {{"--label", "cluster"}, "argument --label: expected NAME=VALUE: 'cluster'"},
      {{"--label", "=x"}, "argument --label: not a label name: ''"},
      {{"--label", "1st=x"}, "argument --label: not a label name: '1st'"},
      {{"--label", "a-b=x"}, "argument --label: not a label name: 'a-b'"},
      {{"--label", "__name__=x"}, "argument --label: not a label name: '__name__'"},
      {{"--label", "table=x"}, "argument --label: the report sets the label 'table' itself"},
      {{"--label", "severity=x"}, "argument --label: the report sets the label 'severity' itself"},
      {{"--label", "a=1", "--label", "a=2"}, "argument --label: the label 'a' is given twice"},
      {{"--label", "le=0.5"},
       "argument --label: the label 'le' is kept for histograms and summaries"},
      {{"--label=quantile=0.9"},
       "argument --label: the label 'quantile' is kept for histograms and summaries"},
      {{"--tablet", "1GB"},
       "ambiguous option: --tablet could match --tablet-min, --tablet-max, --tablet-target"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(join(c.args));
    const ParsedCommandLine parsed = parse_command_line(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error);
    // Only the bare text is compared here; how the usage line is wrapped around it is pinned by
    // the refusal tests further up.
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Each short prefix here begins an old option and at least one newer one: "--f" fits --format and
// --findings, "--min" fits --min-size and --min-replicas. The older one keeps it. A letter or two
// more rules the old option out, as "--fi" does.
TEST(ParseCommandLine, NewOptionsLeaveTheAbbreviationsOfOlderOnes) {
  // Each prefix named one option before the judgement options came.
  EXPECT_EQ(parse_command_line({"--t", "9"}).options.timeout_seconds, 9);
  EXPECT_EQ(parse_command_line({"--f", "json"}).options.format, ReportFormat::json);
  EXPECT_EQ(parse_command_line({"--min", "2GB"}).options.thresholds.min_size_bytes, 2147483648.0);
  EXPECT_EQ(parse_command_line({"--b", "4"}).options.bucket, 4);
  // Longer prefixes reach the new ones.
  EXPECT_TRUE(parse_command_line({"--fi"}).options.presentation.findings);
  EXPECT_EQ(parse_command_line({"--to", "5"}).options.presentation.top, 5);
  EXPECT_EQ(parse_command_line({"--so", "name"}).options.presentation.sort, OverviewSort::name);
  EXPECT_EQ(parse_command_line({"--min-r", "2"}).options.thresholds.min_replicas, 2);
  EXPECT_EQ(parse_command_line({"--backend-s", "table"}).options.presentation.backend_series,
            BackendSeries::table);
}

// --history-show is stored in two layers: the outer value says whether it was asked for, the inner
// one which table, if one was named. Both have to be looked at, since "all runs" and "not asked"
// would otherwise look the same.
TEST(ParseCommandLine, HistoryOptions) {
  const RunOptions defaults = parse_command_line({}).options;
  EXPECT_FALSE(defaults.history);
  EXPECT_EQ(defaults.history_keep_days, 400);
  EXPECT_EQ(defaults.horizon_days, 90);
  EXPECT_FALSE(defaults.new_only);
  EXPECT_FALSE(defaults.history_show);

  // --new-only is refused without both --check and --history, so the three have to be given
  // together.
  const RunOptions options = parse_command_line({"--history", "runs.db", "--history-keep", "30",
                                                 "--horizon", "14", "--check", "--new-only"})
                                 .options;
  EXPECT_EQ(options.history, "runs.db");
  EXPECT_EQ(options.history_keep_days, 30);
  EXPECT_EQ(options.horizon_days, 14);
  EXPECT_TRUE(options.new_only);

  // The table is optional: an option after --history-show is no value of it.
  const RunOptions runs =
      parse_command_line({"--history", "h.db", "--history-show", "--format", "json"}).options;
  // Checked with ASSERT because the next line looks inside the value, which must not happen when
  // it is absent.
  ASSERT_TRUE(runs.history_show);
  EXPECT_FALSE(runs.history_show->table);
  EXPECT_EQ(runs.format, ReportFormat::json);
  // --history comes after the option that needs it and the line is still accepted, so such needs
  // are checked once everything is read.
  const RunOptions table =
      parse_command_line({"--history-show", "sales.orders.v2", "--history", "h.db"}).options;
  ASSERT_TRUE(table.history_show);
  // The name is split at the first dot: "sales.orders.v2" is the table "orders.v2" in the database
  // "sales".
  EXPECT_EQ(table.history_show->table,
            std::make_pair(std::string("sales"), std::string("orders.v2")));

  // The abbreviations of older options stay theirs.
  EXPECT_EQ(parse_command_line({"--h"}).outcome, Outcome::help);
  EXPECT_EQ(parse_command_line({"--ho", "7"}).options.horizon_days, 7);
  // "--history-k" is enough to leave --history and --history-show behind. The shorter "--hist" is
  // refused as ambiguous below.
  EXPECT_EQ(parse_command_line({"--history-k", "7"}).options.history_keep_days, 7);
}

// The accepted hours run from 1 to 8760, which is 365 days of 24 hours, and both ends are tried.
// The second half checks the prefixes that these options share with others.
TEST(ParseCommandLine, ComparisonOptions) {
  const RunOptions defaults = parse_command_line({}).options;
  EXPECT_EQ(defaults.new_within_hours, 24);
  EXPECT_FALSE(defaults.cluster_name);

  const RunOptions options =
      parse_command_line({"--history", "h.db", "--new-within", "8760", "--cluster-name", "east"})
          .options;
  EXPECT_EQ(options.new_within_hours, 8760);
  EXPECT_EQ(options.cluster_name, "east");
  EXPECT_EQ(parse_command_line({"--new-within", "1"}).options.new_within_hours, 1);

  // A new generation: the history options keep their abbreviations.
  const ParsedCommandLine new_only = parse_command_line({"--new", "--check", "--history", "h.db"});
  ASSERT_EQ(new_only.outcome, Outcome::run) << new_only.message;
  EXPECT_TRUE(new_only.options.new_only);
  // "--n" fits --new-only and --new-within just as "--new" does, and the older --new-only wins
  // again.
  EXPECT_EQ(parse_command_line({"--n", "--check", "--history", "h.db"}).options.new_only, true);
  EXPECT_EQ(parse_command_line({"--new-w", "5"}).options.new_within_hours, 5);
  // "--cl" already rules out --config and --check, while the shorter "--c" below stays with
  // --config.
  EXPECT_EQ(parse_command_line({"--cl", "west"}).options.cluster_name, "west");
  EXPECT_EQ(parse_command_line({"--c", "x.ini"}).options.config, "x.ini");
}

// The numbers lie one step outside their ranges. --new-only is tried with each of its two needs
// missing in turn, and both give the same text. "--history" itself is never ambiguous, although it
// begins two other names, because a complete name is matched first; "--hist" is not complete and
// fits three options of one generation. --history-show only prints what is stored, so it is
// refused with a check, with an output file and with formats other than table and json.
TEST(ParseCommandLine, RefusedHistoryOptions) {
  const std::vector<ErrorCase> cases = {
      {{"--history", ""}, "argument --history: expected a file name"},
      {{"--history-keep", "0"},
       "argument --history-keep: not a whole number of days from 1 to 36500: '0'"},
      {{"--horizon", "3651"},
       "argument --horizon: not a whole number of days from 1 to 3650: '3651'"},
      {{"--new-only", "--check"}, "argument --new-only: needs --check and --history FILE"},
      {{"--new-only", "--history", "h.db"},
       "argument --new-only: needs --check and --history FILE"},
      {{"--history-show"}, "argument --history-show: needs --history FILE"},
      {{"--history", "h.db", "--history-show", "orders"},
       "argument --history-show: expected DATABASE.TABLE: 'orders'"},
      {{"--history", "h.db", "--history-show", ".orders"},
       "argument --history-show: expected DATABASE.TABLE: '.orders'"},
      {{"--history", "h.db", "--history-show", "--check"},
       "argument --history-show: not with --check"},
      {{"--history", "h.db", "--history-show", "--format", "html"},
       "argument --history-show: prints a table or json only"},
      {{"--history", "h.db", "--history-show", "--output", "x"},
       "argument --history-show: prints on standard output, not with --output"},
      {{"--hist", "h.db"},
       "ambiguous option: --hist could match --history, --history-keep, --history-show"},
      {{"--new-within", "0"},
       "argument --new-within: not a whole number of hours from 1 to 8760: '0'"},
      {{"--new-within", "8761"},
       "argument --new-within: not a whole number of hours from 1 to 8760: '8761'"},
      {{"--new-within", "1.5"},
       "argument --new-within: not a whole number of hours from 1 to 8760: '1.5'"},
      {{"--cluster-name", ""}, "argument --cluster-name: expected a name"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(join(c.args));
    const ParsedCommandLine parsed = parse_command_line(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error);
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Covers how an address is read, how the time limit follows the interval, and which prefixes the
// service options may use. Without --serve the default limit is 0, which means none.
TEST(ParseCommandLine, ServiceOptions) {
  const RunOptions defaults = parse_command_line({}).options;
  EXPECT_FALSE(defaults.serve);
  EXPECT_EQ(defaults.max_time_seconds, 0);

  // The host is what remains after parsing: the default when only a port is given, and an IPv6
  // address without its brackets.
  struct AddressCase {
    std::string value;
    std::string host;
    uint16_t port;
  };
  // Both ends of the port range are tried. Port 0 is accepted; binding to it lets the system
  // choose a free port. A bare port listens on the local machine only, so other hosts can connect
  // only if an address is written out.
  const std::vector<AddressCase> addresses = {
      {"9187", "127.0.0.1", 9187},       {"0", "127.0.0.1", 0},
      {"0.0.0.0:9187", "0.0.0.0", 9187}, {"10.1.2.3:65535", "10.1.2.3", 65535},
      {"[::1]:9187", "::1", 9187},       {"[::]:80", "::", 80},
  };
  for (const AddressCase& c : addresses) {
    SCOPED_TRACE(c.value);
    // The state folder is given just because --serve is refused without it or --history.
    const ParsedCommandLine parsed = parse_command_line({"--serve", c.value, "--state-dir", "s"});
    ASSERT_EQ(parsed.outcome, Outcome::run) << parsed.message;
    // Guards the two lines below, which read through the optional value.
    ASSERT_TRUE(parsed.options.serve);
    EXPECT_EQ(parsed.options.serve->host, c.host);
    EXPECT_EQ(parsed.options.serve->port, c.port);
  }

  // The run is bounded by the interval unless --max-time says otherwise,
  // also with 0 (no limit).
  const RunOptions served = parse_command_line({"--serve", "9187", "--history", "h.db"}).options;
  EXPECT_EQ(served.interval_seconds, 900);
  // No --max-time was given, so the limit is taken from the default interval of 900 seconds. A run
  // then cannot last into the start of the next one.
  EXPECT_EQ(served.max_time_seconds, 900);
  EXPECT_FALSE(served.state_dir);
  const RunOptions every_minute =
      parse_command_line({"--serve", "9187", "--history", "h.db", "--interval", "60"}).options;
  // The limit follows an interval that was given, too: 60 seconds here.
  EXPECT_EQ(every_minute.max_time_seconds, 60);
  const RunOptions unbounded =
      parse_command_line({"--max-time", "0", "--serve", "9187", "--state-dir", "s"}).options;
  // 0 is also the default, so the number alone cannot show that it was chosen. The parser has to
  // know whether --max-time was given; otherwise this 0 would be replaced by 900. --max-time also
  // stands before --serve here, so the order does not matter.
  EXPECT_EQ(unbounded.max_time_seconds, 0);
  const RunOptions bounded = parse_command_line({"--serve", "9187", "--state-dir", "s",
                                                 "--interval", "600", "--max-time", "30"})
                                 .options;
  // A limit shorter than the interval is kept, and the interval of 600 is not changed by it.
  EXPECT_EQ(bounded.max_time_seconds, 30);
  EXPECT_EQ(bounded.interval_seconds, 600);

  // The check's options shape /check, --new-only with the history alone.
  const ParsedCommandLine new_only =
      parse_command_line({"--serve", "9187", "--history", "h.db", "--new-only", "--skew-warn",
                          "0.2", "--web-config", "web.yml"});
  ASSERT_EQ(new_only.outcome, Outcome::run) << new_only.message;
  EXPECT_TRUE(new_only.options.new_only);
  EXPECT_EQ(new_only.options.web_config, "web.yml");

  // A new generation: older options keep the prefixes they had.
  EXPECT_EQ(parse_command_line({"--in", "a.*"}).options.include, std::vector<std::string>{"a.*"});
  // "--int" is needed for --interval because "--in" belongs to the older --include. 10 seconds is
  // the shortest interval accepted.
  EXPECT_EQ(
      parse_command_line({"--se", "9187", "--st", "s", "--int", "10"}).options.interval_seconds,
      10);
  EXPECT_EQ(parse_command_line({"--serve", "1", "--st", "s", "--w", "w.yml"}).options.web_config,
            "w.yml");
}

// The rules between options come in both directions. --interval, --state-dir and --web-config are
// refused without --serve, and options that shape a single printed report are refused with it.
// "--format table" is refused although table is the default, so what counts is that the option was
// given and not its value. A host must be a numeric address, so localhost is not looked up.
// Brackets are required for IPv6, where the colons would hide the port, and refused for IPv4.
TEST(ParseCommandLine, RefusedServiceOptions) {
  const std::vector<ErrorCase> cases = {
      {{"--serve", "9187"}, "argument --serve: needs --state-dir DIR or --history FILE"},
      {{"--serve", "65536", "--state-dir", "s"},
       "argument --serve: expected [HOST:]PORT, PORT 0 to 65535: '65536'"},
      {{"--serve", "localhost:9187", "--state-dir", "s"},
       "argument --serve: not a numeric IP address: 'localhost'"},
      {{"--serve", "::1:9187", "--state-dir", "s"},
       "argument --serve: write an IPv6 address in brackets, [::1]:PORT: '::1:9187'"},
      {{"--serve", "[127.0.0.1]:9187", "--state-dir", "s"},
       "argument --serve: not an IPv6 address: '[127.0.0.1]:9187'"},
      {{"--serve", "127.0.0.1:", "--state-dir", "s"},
       "argument --serve: expected [HOST:]PORT, PORT 0 to 65535: '127.0.0.1:'"},
      {{"--serve", ":9187", "--state-dir", "s"}, "argument --serve: not a numeric IP address: ''"},
      {{"--interval", "60"}, "argument --interval: needs --serve"},
      {{"--state-dir", "s"}, "argument --state-dir: needs --serve"},
      {{"--web-config", "w.yml"}, "argument --web-config: needs --serve"},
      {{"--serve", "1", "--state-dir", "s", "--interval", "9"},
       "argument --interval: not a whole number of seconds from 10 to 86400: '9'"},
      {{"--serve", "1", "--state-dir", "s", "--interval", "86401"},
       "argument --interval: not a whole number of seconds from 10 to 86400: '86401'"},
      {{"--serve", "1", "--state-dir", "s", "--format", "table"},
       "argument --format: not with --serve, which serves every format and the check"},
      {{"--serve", "1", "--state-dir", "s", "--output", "r.txt"},
       "argument --output: not with --serve, which serves every format and the check"},
      {{"--serve", "1", "--history", "h.db", "--history-show"},
       "argument --history-show: not with --serve, which serves every format and the check"},
      {{"--serve", "1", "--state-dir", "s", "--check"},
       "argument --check: not with --serve, which serves every format and the check"},
      {{"--serve", "1", "--state-dir", "s", "--new-only"},
       "argument --new-only: needs --history FILE"},
      {{"--serve", "1", "--state-dir", "s", "--web-config", ""},
       "argument --web-config: expected a file name"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(join(c.args));
    const ParsedCommandLine parsed = parse_command_line(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error);
    EXPECT_EQ(parsed.error, c.error);
  }
}
