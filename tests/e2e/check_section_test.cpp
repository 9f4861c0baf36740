// The [check] section of the configuration file over the wire: its
// thresholds and severities change the verdict, the command line's values
// replace the file's, and a section that cannot be used ends the run before
// the frontend is contacted.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

struct SectionRun {
  ProcessResult result;
  std::vector<std::string> statements;
  std::string config;
};

// One run against its own frontend with `check_lines` appended to the
// configuration as its [check] section.
SectionRun run_with_check_section(const json& cluster, const std::string& check_lines,
                                  const std::vector<std::string>& args) {
  FrontendProcess frontend(cluster);
  TempDir dir;
  SectionRun run;
  run.config = frontend.write_config(dir);
  std::ofstream(run.config, std::ios::app) << "\n[check]\n" << check_lines;
  std::vector<std::string> all = {"--config", run.config};
  all.insert(all.end(), args.begin(), args.end());
  run.result = run_program(built_program("healthy_report"), all, {}, dir.path());
  run.statements = frontend.statements();
  return run;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// One table whose tablet spread over mean is about 1.27: critical by
// default (1.0), a warning under a critical threshold of 2.
TEST(CheckSection, ThresholdsFromTheFileAndTheCommandLineOverThem) {
  const json cluster = skew_cluster({"1.9 GB", "0.1 GB"});
  struct Case {
    const char* what;
    std::string check_lines;
    std::vector<std::string> args;
    int status;
    std::string verdict_start;
  };
  const std::vector<Case> cases = {
      {"defaults", "", {"--check"}, 2, "HEALTHY_REPORT CRITICAL - 1 table, 1 skewed"},
      {"the file's threshold",
       "skew_crit = 2\n",
       {"--check"},
       1,
       "HEALTHY_REPORT WARNING - 1 table, 1 skewed"},
      {"the command line's over the file's",
       "skew_crit = 2\n",
       {"--check", "--skew-crit", "1.2"},
       2,
       "HEALTHY_REPORT CRITICAL - 1 table, 1 skewed"},
      {"a size from the file", "min_size = 3GB\n", {"--check"}, 0, "HEALTHY_REPORT OK - 1 table"},
      // The second line of the file's list leaves no table to measure.
      {"the table filtered out by lines of the file",
       "exclude =\n    other.*\n    db.big\n",
       {"--check"},
       3,
       "HEALTHY_REPORT UNKNOWN - no table matches the filters"},
      {"the command line's filter replaces the file's list",
       "exclude =\n    db.big\n",
       {"--check", "--exclude", "other.*"},
       2,
       "HEALTHY_REPORT CRITICAL - 1 table, 1 skewed"},
      {"a severity given to the kind",
       "severity = skewed warning\n",
       {"--check"},
       1,
       "HEALTHY_REPORT WARNING - 1 table, 1 skewed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SectionRun run = run_with_check_section(cluster, c.check_lines, c.args);
    EXPECT_EQ(run.result.status, c.status) << run.result.out << run.result.err;
    EXPECT_TRUE(run.result.out.starts_with(c.verdict_start)) << first_line(run.result.out);
  }
}

// A [check] section that cannot be used is a configuration error: status 1
// (UNKNOWN with --check), one diagnostic naming the file, the section and
// the key, and not even a login.
TEST(CheckSection, AnUnusableSectionEndsTheRunBeforeTheLogin) {
  const json cluster = skew_cluster({"1 GB", "1 GB"});
  struct Case {
    std::string check_lines;
    std::string diagnostic;  // after the file's name
  };
  const std::vector<Case> cases = {
      {"skew_wran = 2\n",
       "unknown key 'skew_wran' in section [check] of {} (did you mean "
       "'skew_warn'?)"},
      {"skew_warn = lots\n",
       "key skew_warn in section [check] of {}: not a number of 0 or more: 'lots'"},
      {"acknowledge = skewed db.big until 2100-01-01: later\n",
       "key acknowledge in section [check] of {}: the date 2100-01-01 is more than 366 days "
       "after the run's date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check_lines);
    for (const bool check : {false, true}) {
      const SectionRun run = run_with_check_section(
          cluster, c.check_lines,
          check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
      std::string expected = c.diagnostic;
      expected.replace(expected.find("{}"), 2, run.config);
      EXPECT_EQ(run.result.status, check ? 3 : 1);
      EXPECT_TRUE(run.result.err.starts_with("healthy_report: " + expected)) << run.result.err;
      // The verdict's line says why, as the diagnostic does.
      if (check) {
        EXPECT_TRUE(
            run.result.out.starts_with("HEALTHY_REPORT UNKNOWN - " + expected.substr(0, 30)))
            << run.result.out;
      } else {
        EXPECT_EQ(run.result.out, "");
      }
      EXPECT_EQ(run.statements, std::vector<std::string>{});
    }
  }
}

}  // namespace
