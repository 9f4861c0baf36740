// The man page and the bash completion against the option parser: every
// option the parser knows is documented and completed, the page renders
// without warnings, and Tab completes what an operator expects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "healthy_report/options.h"
#include "healthy_report/version.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kPackagingDir = std::string(HR_SOURCE_DIR) + "/packaging";
const std::string kManSource = kPackagingDir + "/healthy_report.1.scd.in";
const std::string kCompletion = kPackagingDir + "/healthy_report.bash";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string rendered_man_page() { return built_program("healthy_report.1"); }

// Full path of a program found on PATH (the test helpers start programs by path).
std::string on_path(const std::string& name) {
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (fs::exists(candidate)) return candidate.string();
  }
  throw std::runtime_error(name + " is not on PATH");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The option names that have an entry of their own in the OPTIONS section of
// an scdoc page: lines such as "*-h*, *--help*" or "*--config* _FILE_".
std::set<std::string> man_page_entries(const std::string& scdoc) {
  static const std::regex name(R"(\*(-[-a-z0-9]*)\*)");
  std::set<std::string> names;
  bool in_options = false;
  for (const std::string& line : lines_of(scdoc)) {
    if (line.rfind("# ", 0) == 0) in_options = line == "# OPTIONS";
    if (!in_options || line.rfind("*-", 0) != 0) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it)
      names.insert((*it)[1]);
  }
  return names;
}

std::vector<std::string> missing_from(const std::vector<std::string>& names,
                                      const std::set<std::string>& documented) {
  std::vector<std::string> missing;
  for (const std::string& option : names) {
    if (!documented.count(option)) missing.push_back(option);
  }
  return missing;
}

// The candidates bash offers on Tab at the end of `line`, through the
// completion function registered by the completion file.
std::vector<std::string> complete(const std::string& line, const std::string& working_dir = "") {
  const ProcessResult result =
      run_program(on_path("bash"),
                  {std::string(HR_SOURCE_DIR) + "/tests/packaging/complete.sh", kCompletion, line},
                  {}, working_dir);
  if (result.status != 0) throw std::runtime_error("completion failed: " + result.err);
  return lines_of(result.out);
}

std::vector<std::string> long_names() {
  std::vector<std::string> names;
  for (const std::string& name : option_names()) {
    if (name.rfind("--", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(OptionDrift, ManPageHasAnEntryForEveryOptionOfTheParser) {
  EXPECT_EQ(missing_from(option_names(), man_page_entries(read_text(kManSource))),
            std::vector<std::string>{});
}

TEST(OptionDrift, CompletionOffersEveryLongOptionOfTheParser) {
  const std::vector<std::string> offered = complete("healthy_report --");
  EXPECT_EQ(missing_from(long_names(), std::set<std::string>(offered.begin(), offered.end())),
            std::vector<std::string>{});
}

// The check itself: an option that has no entry of its own (only a mention
// in running text, or an entry in another section) is reported.
TEST(OptionDrift, CheckReportsAnOptionWithoutItsOwnEntry) {
  const std::string page =
      "# SYNOPSIS\n\n*--bucket* [_N_]\n\n"
      "# OPTIONS\n\nUse *--replica* with care.\n\n*-h*, *--help*\n\tHelp.\n\n*--config* "
      "_FILE_\n\tThe file.\n\n"
      "# EXAMPLES\n\n*--jobs* 4\n";
  EXPECT_EQ(man_page_entries(page), (std::set<std::string>{"-h", "--help", "--config"}));
  EXPECT_EQ(missing_from({"-h", "--help", "--config", "--replica", "--bucket", "--jobs"},
                         man_page_entries(page)),
            (std::vector<std::string>{"--replica", "--bucket", "--jobs"}));
}

TEST(ManPage, RendersWithoutWarnings) {
  const ProcessResult groff =
      run_program(on_path("groff"), {"-man", "-ww", "-z", rendered_man_page()});
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(groff.err, "");

  const ProcessResult man =
      run_program(on_path("man"), {"--warnings", "-E", "UTF-8", "-l", rendered_man_page()},
                  {{"MANWIDTH", "80"}});
  EXPECT_EQ(man.status, 0);
  EXPECT_EQ(man.err, "");
  // Option names are never split by hyphenation at a line end.
  EXPECT_EQ(man.out.find("\u2010"), std::string::npos);
  EXPECT_NE(man.out.find("--replica-partitions LEVEL"), std::string::npos);
}

TEST(ManPage, CarriesTheProgramVersion) {
  EXPECT_NE(read_text(rendered_man_page())
                .find("\"healthy_report " + std::string(kProgramVersion) + "\""),
            std::string::npos);
}

TEST(Completion, CompletesOptionsAndTheirValues) {
  struct Case {
    std::string line;
    std::vector<std::string> candidates;
  };
  const std::vector<Case> cases = {
      {"healthy_report --for", {"--format"}},
      {"healthy_report --ver", {"--version"}},
      {"healthy_report --replica", {"--replica", "--replica-partitions"}},
      {"healthy_report --format ", {"table", "json", "prometheus", "html"}},
      {"healthy_report --format p", {"prometheus"}},
      {"healthy_report --format=j", {"json"}},
      {"healthy_report --replica-partitions ", {"ok", "warn", "crit"}},
      // Values of the operator's own choosing: nothing to offer.
      {"healthy_report --jobs ", {}},
      {"healthy_report --include ", {}},
      {"healthy_report --min-size 1", {}},
      // An optional value may be left out, so another option can follow.
      {"healthy_report --replica --c", {"--config", "--check"}},
      {"healthy_report --debug --ou", {"--output"}},
      // The program takes no other arguments than options.
      {"healthy_report x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(complete(c.line), c.candidates);
  }
  EXPECT_EQ(complete("healthy_report "), complete("healthy_report --"));
}

TEST(Completion, CompletesFilesAfterConfigAndOutput) {
  const TempDir dir;
  dir.write("cluster.ini", "");
  dir.write("cluster.prom", "");
  fs::create_directory(fs::path(dir.path()) / "reports");
  for (const std::string option : {"--config", "--output", "--conf"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> all = complete("healthy_report " + option + " ", dir.path());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"cluster.ini", "cluster.prom", "reports"}));
  }
  EXPECT_EQ(complete("healthy_report --output=cluster.p", dir.path()),
            std::vector<std::string>{"cluster.prom"});
}

TEST(Version, PrintsTheProgramNameAndVersion) {
  const ProcessResult result = run_program(built_program("healthy_report"), {"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "healthy_report " + std::string(kProgramVersion) + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(std::regex_match(std::string(kProgramVersion), std::regex(R"(\d+\.\d+\.\d+)")));
}

}  // namespace
