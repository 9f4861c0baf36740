// The [check] section of the configuration applied to the command line's
// options: the file's values where the command line gives none, refused as
// the command line refuses them, and its unknown keys refused.

#include "healthy_report/check_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "utils/errors.h"

namespace {

using namespace std::chrono;

const std::string kFile = "c.ini";
constexpr sys_days kToday = sys_days(year(2026) / December / 18);

// The options of `args` with the configuration `text` applied.
RunOptions applied(const std::string& text, std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"--config", kFile});
  const ParsedCommandLine command_line = parse_command_line(args);
  EXPECT_EQ(command_line.outcome, ParsedCommandLine::Outcome::run) << command_line.message;
  RunOptions options = command_line.options;
  apply_check_section(options, parse_ini_text(text, kFile), kFile, command_line.given, kToday);
  return options;
}

std::string refusal(const std::string& text, const std::vector<std::string>& args = {}) {
  try {
    applied(text, args);
  } catch (const ConfigError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(CheckSection, ValuesFromTheFileAndTheCommandLine) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> args;
    std::function<void(const RunOptions&)> expect;
  };
  const std::vector<Case> cases = {
      {"no section: the defaults",
       "[common]\nuser = u\n",
       {},
       [](const RunOptions& o) {
         EXPECT_EQ(o.thresholds.skew_warn, 0.5);
         EXPECT_TRUE(o.include.empty());
         EXPECT_TRUE(o.acknowledgements.empty());
       }},
      {"every single-valued key",
       "[check]\nskew_warn = 0.3\nskew_crit = 0.8\nmin_size = 2GB\nreplica_partitions = crit\n"
       "min_replicas = 3\ntablet_min = 50MB\ntablet_max = 5GB\ntablet_target = 2GB\n"
       "backend_imbalance = 1.5\nhorizon = 30\nnew_within = 48\ncluster_name = prod\n",
       {},
       [](const RunOptions& o) {
         EXPECT_EQ(o.thresholds.skew_warn, 0.3);
         EXPECT_EQ(o.thresholds.skew_crit, 0.8);
         EXPECT_EQ(o.thresholds.min_size_bytes, 2.0 * 1073741824);
         EXPECT_EQ(o.thresholds.replica_partitions, CheckThresholds::Level::crit);
         EXPECT_EQ(o.thresholds.min_replicas, 3);
         EXPECT_EQ(o.thresholds.tablet_min_bytes, 50.0 * 1048576);
         EXPECT_EQ(o.thresholds.tablet_max_bytes, 5.0 * 1073741824);
         EXPECT_EQ(o.thresholds.tablet_target_bytes, 2.0 * 1073741824);
         EXPECT_EQ(o.thresholds.backend_imbalance, 1.5);
         EXPECT_EQ(o.horizon_days, 30);
         EXPECT_EQ(o.new_within_hours, 48);
         EXPECT_EQ(o.cluster_name, "prod");
       }},
      {"the command line's value replaces the file's",
       "[check]\nskew_warn = 0.3\nmin_size = 2GB\n",
       {"--skew-warn", "0.4"},
       [](const RunOptions& o) {
         EXPECT_EQ(o.thresholds.skew_warn, 0.4);
         EXPECT_EQ(o.thresholds.min_size_bytes, 2.0 * 1073741824);
       }},
      {"an abbreviated option counts as given",
       "[check]\nbackend_imbalance = 2\n",
       {"--backend-i", "1.7"},
       [](const RunOptions& o) { EXPECT_EQ(o.thresholds.backend_imbalance, 1.7); }},
      // One value a line; blank lines and comments between them skipped.
      {"multi-line lists",
       "[check]\ninclude = sales.*\n    logs.a*\n\n    # not this one\n    logs.b*\n"
       "exclude =\n  sales.tmp_*\nlabel =\n  env=prod\n  team=data\n",
       {},
       [](const RunOptions& o) {
         EXPECT_EQ(o.include, (std::vector<std::string>{"sales.*", "logs.a*", "logs.b*"}));
         EXPECT_EQ(o.exclude, std::vector<std::string>{"sales.tmp_*"});
         EXPECT_EQ(o.presentation.labels, (std::vector<std::pair<std::string, std::string>>{
                                              {"env", "prod"}, {"team", "data"}}));
       }},
      {"the command line's list replaces the file's whole",
       "[check]\ninclude =\n    sales.*\n    logs.*\nlabel = env=prod\n",
       {"--include", "shop.*", "--label", "env=test"},
       [](const RunOptions& o) {
         EXPECT_EQ(o.include, std::vector<std::string>{"shop.*"});
         EXPECT_EQ(o.presentation.labels,
                   (std::vector<std::pair<std::string, std::string>>{{"env", "test"}}));
       }},
      // DEFAULT lends its keys to [check] as to every section: a known key
      // is read, any other is not checked there.
      {"keys lent by DEFAULT",
       "[DEFAULT]\nhost = db1\nmin_size = 3GB\n[check]\ncluster_name = %(host)s\n",
       {},
       [](const RunOptions& o) {
         EXPECT_EQ(o.thresholds.min_size_bytes, 3.0 * 1073741824);
         EXPECT_EQ(o.cluster_name, "db1");
       }},
      {"the section's own key wins over the lent one",
       "[DEFAULT]\nmin_size = 3GB\n[check]\nmin_size = 1MB\n",
       {},
       [](const RunOptions& o) { EXPECT_EQ(o.thresholds.min_size_bytes, 1048576.0); }},
      {"severity and acknowledge",
       "[check]\nseverity =\n  tablets_too_large warning\nacknowledge =\n"
       "  skewed sales.orders until 2027-01-31: rebalancing\n",
       {},
       [](const RunOptions& o) {
         EXPECT_EQ(o.thresholds.severities,
                   (std::vector<std::pair<FindingKind, Severity>>{
                       {FindingKind::tablets_too_large, Severity::warning}}));
         ASSERT_EQ(o.acknowledgements.size(), 1u);
         EXPECT_EQ(o.acknowledgements[0].reason, "rebalancing");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.expect(applied(c.text, c.args));
  }
}

TEST(CheckSection, RefusedValuesNameTheFileTheSectionAndTheKey) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[check]\nskew_wran = 0.3\n",
       {},
       "unknown key 'skew_wran' in section [check] of c.ini (did you mean 'skew_warn'?)"},
      {"[check]\nacknowledgement = x\n",
       {},
       "unknown key 'acknowledgement' in section [check] of c.ini (did you mean 'acknowledge'?)"},
      // A key is written with '_', whatever the command line gives.
      {"[check]\nskew-warn = 0.3\n",
       {"--skew-warn", "0.4"},
       "unknown key 'skew-warn' in section [check] of c.ini (did you mean 'skew_warn'?)"},
      // Refusals read as the command line's.
      {"[check]\nskew_warn = lots\n",
       {},
       "key skew_warn in section [check] of c.ini: not a number of 0 or more: 'lots'"},
      {"[check]\nmin_size = 1GB5MB\n",
       {},
       "key min_size in section [check] of c.ini: not a size such as 1GB or 500 MB: '1GB5MB'"},
      {"[check]\nreplica_partitions = high\n",
       {},
       "key replica_partitions in section [check] of c.ini: invalid choice: 'high' (choose from "
       "'ok', 'warn', 'crit')"},
      {"[check]\nlabel =\n  env=prod\n  le=0.5\n",
       {},
       "key label in section [check] of c.ini: the label 'le' is kept for histograms and "
       "summaries"},
      {"[check]\ncluster_name =\n",
       {},
       "key cluster_name in section [check] of c.ini: expected a name"},
      // A single value on two lines is not a number (the message shows the
      // line break as a blank, as every diagnostic does).
      {"[check]\nskew_crit = 1\n  2\n",
       {},
       "key skew_crit in section [check] of c.ini: not a number of 0 or more: '1 2'"},
      // Thresholds that contradict each other across the file and the
      // command line.
      {"[check]\nskew_warn = 2\n",
       {},
       "section [check] of c.ini with the command line: --skew-warn: the warning threshold 2 is "
       "above the critical threshold 1"},
      {"[check]\ntablet_min = 20GB\n",
       {"--tablet-max", "10GB"},
       "section [check] of c.ini with the command line: --tablet-min: above --tablet-max"},
      {"[check]\nseverity = skewed loud\n",
       {},
       "key severity in section [check] of c.ini: unknown severity 'loud' (choose from critical, "
       "warning, advice) in line 'skewed loud'"},
      {"[check]\nacknowledge = skewed a.b until 2027-12-20: later\n",
       {},
       "key acknowledge in section [check] of c.ini: the date 2027-12-20 is more than 366 days "
       "after the run's date 2026-12-18 in line 'skewed a.b until 2027-12-20: later'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.text, c.args), c.error);
  }
}

// Two thresholds that contradict each other: the command line alone is
// refused as the parser refuses it, once the file shows it sets neither.
TEST(CheckSection, ContradictingThresholdsAcrossTheFileAndTheCommandLine) {
  const RunOptions raised = applied("[check]\nskew_crit = 2\n", {"--skew-warn", "1.5"});
  EXPECT_EQ(raised.thresholds.skew_warn, 1.5);
  EXPECT_EQ(raised.thresholds.skew_crit, 2);
  struct Case {
    std::string text;
    std::vector<std::string> args;
  };
  const std::vector<Case> refused = {
      {"[common]\nuser = u\n", {"--skew-warn", "1.5"}},
      {"[check]\nmin_size = 2GB\n", {"--skew-warn", "1.5"}},
      {"[check]\nskew_warn = 0.1\n", {"--skew-warn", "1.5"}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    try {
      applied(c.text, c.args);
      ADD_FAILURE() << "not refused";
    } catch (const CommandLineRefusal& refusal) {
      EXPECT_EQ(
          refusal.error,
          "argument --skew-warn: the warning threshold 1.5 is above the critical threshold 1");
      EXPECT_TRUE(refusal.message.starts_with("usage: healthy_report "));
      EXPECT_TRUE(refusal.message.ends_with("healthy_report: error: " + refusal.error + "\n"));
    }
  }
  // Both on the command line: refused by the parser, whatever the file says.
  EXPECT_EQ(
      parse_command_line({"--config", kFile, "--skew-warn", "1.5", "--skew-crit", "1"}).outcome,
      ParsedCommandLine::Outcome::usage_error);
  // Without a file, as it always was.
  EXPECT_EQ(parse_command_line({"--skew-warn", "1.5"}).outcome,
            ParsedCommandLine::Outcome::usage_error);
}

// Keys lent by DEFAULT are not the section's own: unknown ones are not
// refused there (they are read by other sections, or used in references).
TEST(CheckSection, UnknownKeysLentByDefaultAreNotRefused) {
  const RunOptions options =
      applied("[DEFAULT]\nhost = db1\nfe_hots = x\n[check]\nskew_warn = 0.3\n");
  EXPECT_EQ(options.thresholds.skew_warn, 0.3);
  // A lent key whose reference reaches a key of [check] reads differently
  // there, and is still not the section's own.
  const RunOptions reread = applied(
      "[DEFAULT]\ncluster_name = x\nname_copy = %(cluster_name)s\n[check]\ncluster_name = prod\n");
  EXPECT_EQ(reread.cluster_name, "prod");
}

}  // namespace
