// The man page, the README and the bash completion against the program:
// every option the parser knows is documented and completed, every field of
// the JSON report is documented, the two documents agree where they show the
// same thing, the page renders without warnings, and Tab completes what an
// operator expects.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "healthy_report/options.h"
#include "healthy_report/version.h"
#include "render/formats.h"
#include "render/json.h"
#include "support/process.h"
#include "support/recorded_history.h"
#include "support/records.h"

namespace fs = std::filesystem;

namespace {

const std::string kPackagingDir = std::string(HR_SOURCE_DIR) + "/packaging";
const std::string kManSource = kPackagingDir + "/healthy_report.1.scd.in";
const std::string kCompletion = kPackagingDir + "/healthy_report.bash";
const std::string kReadme = std::string(HR_SOURCE_DIR) + "/README.md";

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

// The candidates bash offers on Tab at the end of each line, through the
// completion function registered by the completion file; one bash for all.
std::vector<std::vector<std::string>> complete_each(const std::vector<std::string>& lines,
                                                    const std::string& working_dir = "") {
  std::vector<std::string> args = {std::string(HR_SOURCE_DIR) + "/tests/packaging/complete.sh",
                                   kCompletion};
  args.insert(args.end(), lines.begin(), lines.end());
  const ProcessResult result = run_program(on_path("bash"), args, {}, working_dir);
  if (result.status != 0) throw std::runtime_error("completion failed: " + result.err);
  std::vector<std::vector<std::string>> candidates(1);
  for (const std::string& line : lines_of(result.out)) {
    if (line == "--") {
      candidates.emplace_back();
    } else {
      candidates.back().push_back(line);
    }
  }
  candidates.pop_back();
  if (candidates.size() != lines.size())
    throw std::runtime_error("completion output: " + result.out);
  return candidates;
}

std::vector<std::string> complete(const std::string& line, const std::string& working_dir = "") {
  return complete_each({line}, working_dir)[0];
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

// A format added to the table of formats is completed and named in the man
// page.
TEST(OptionDrift, CompletionAndManPageNameEveryFormatOfTheTable) {
  std::vector<std::string> names;
  for (const FormatRow& row : report_formats()) names.emplace_back(row.name);
  EXPECT_EQ(complete("healthy_report --format "), names);
  const std::string page = read_text(kManSource);
  for (const std::string& name : names)
    EXPECT_NE(page.find("*" + name + "*"), std::string::npos) << name << " in the man page";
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

// The lines from the first one that starts with `first` up to the next one
// that starts with `next` (or the end), without the latter.
std::string section(const std::string& text, const std::string& first, const std::string& next) {
  std::string part;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (inside && line.rfind(next, 0) == 0) break;
    if (!inside && line.rfind(first, 0) == 0) inside = true;
    if (inside) part += line + "\n";
  }
  if (part.empty()) throw std::runtime_error("no section starting with " + first);
  return part;
}

// The contents of the code blocks (``` fences) of a Markdown or scdoc text,
// in order.
std::vector<std::string> code_blocks(const std::string& text) {
  std::vector<std::string> blocks;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind("```", 0) == 0) {
      inside = !inside;
      if (inside) blocks.emplace_back();
    } else if (inside) {
      blocks.back() += line + "\n";
    }
  }
  return blocks;
}

// Every option name written in a text: "-h", "--config", "--replica-partitions".
std::set<std::string> options_in(const std::string& text) {
  static const std::regex option(R"((^|[^-\w])(--?[a-z][a-z0-9-]*))");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
    names.insert((*it)[2]);
  return names;
}

TEST(OptionDrift, ReadmeUsageNamesExactlyTheOptionsOfTheParser) {
  const std::string usage = section(read_text(kReadme), "## Usage", "## ");
  const std::vector<std::string> names = option_names();
  const std::set<std::string> parser(names.begin(), names.end());
  EXPECT_EQ(options_in(code_blocks(usage).at(0)), parser);
  // The option table: the first cell of each row.
  std::string first_cells;
  for (const std::string& line : lines_of(usage)) {
    if (line.rfind("| `-", 0) == 0) first_cells += line.substr(0, line.find(" |", 1)) + "\n";
  }
  EXPECT_EQ(options_in(first_cells), parser);
}

TEST(OptionDrift, CheckFindsOptionNamesInText) {
  EXPECT_EQ(options_in("healthy_report --config FILE [--replica [N]] [-h|--help] re-run x--y"),
            (std::set<std::string>{"--config", "--replica", "-h", "--help"}));
  EXPECT_EQ(section("a\n## Usage\nb\n### c\n## Next\nd\n", "## Usage", "## "),
            "## Usage\nb\n### c\n");
}

// A report with one of everything, so that every field of the JSON document
// appears in it.
RunReport report_with_every_field() {
  RunReport report;
  report.frontend_host = "127.0.0.1";
  report.frontend_port = 9030;
  report.generated_at = std::chrono::system_clock::now();
  TableHealthRecord table;
  table.db_name = "sales";
  table.tb_name = "orders";
  table.figures.tablet_count = 2;
  table.figures.backend_bytes = {{"10001", 5.0}};
  report.tables.push_back(table);
  table.replica_partitions = {"p1"};
  report.replica_tables.push_back(records::second_pass_record(table));
  Problem problem;
  problem.kind = Problem::Kind::table_unreadable;
  problem.database = "sales";
  problem.table = "orders";
  problem.message = "cannot read sales.orders";
  report.problems.push_back(problem);
  return report;
}

// The names of the fields of a JSON document, at every depth. The members of
// "backends" are backend ids, not fields.
void collect_field_names(const nlohmann::json& value, std::set<std::string>& names) {
  if (value.is_array()) {
    for (const nlohmann::json& element : value) collect_field_names(element, names);
  }
  if (!value.is_object()) return;
  for (const auto& [name, member] : value.items()) {
    names.insert(name);
    if (name != "backends") collect_field_names(member, names);
  }
}

// What --history adds: an earlier run with a table since dropped and a
// finding since resolved, and a growth that the forecast warns of.
void history_with_every_change(const RunReport& facts, HeldRuns& runs) {
  const auto now = std::chrono::floor<std::chrono::seconds>(facts.generated_at);
  history::RunRecord earlier;
  earlier.started_at = now - std::chrono::days(1);
  earlier.status = "complete";
  earlier.tables = {{"sales", "orders", 5e9, 2, 2, 1.0, 1.0, 0.5, 1.0, {}},
                    {"sales", "gone", 1e9, 2, 2, 1.0, 1.0, 0.5, 1.0, {}}};
  earlier.findings = {{"skewed", "warning", "sales", "gone", std::nullopt, 0.5, 0.5, "skewed"}};
  runs.earlier = earlier;
  runs.series = [now](const std::string&, const std::string&) {
    return std::vector<history::SeriesPoint>{{now - std::chrono::days(2), 0, 0.5},
                                             {now - std::chrono::days(1), 5e9, 0.5}};
  };
  runs.partitions = [now](const TableHealthRecord&) {
    return std::vector<PartitionSeries>{{0,
                                         {{now - std::chrono::days(2), 0, std::nullopt},
                                          {now - std::chrono::days(1), 5e9, std::nullopt}}}};
  };
}

TEST(JsonDrift, ReadmeAndManPageNameEveryFieldOfTheJsonReport) {
  std::ostringstream document;
  const RunReport facts = report_with_every_field();
  render_json(build_report_model(facts, CheckThresholds{}), document);
  std::set<std::string> fields;
  collect_field_names(nlohmann::json::parse(document.str()), fields);
  ASSERT_TRUE(fields.count("declares_replica") && fields.count("message") &&
              fields.count("severity"))
      << document.str();

  RunReport grown = report_with_every_field();
  grown.tables[0].data_size_bytes = 1e10;
  grown.tables[0].partitions = {{"p1", 1, 2, 1e10}};
  HeldRuns runs;
  history_with_every_change(grown, runs);
  const HistoryInput history = runs.input();
  std::ostringstream with_history;
  render_json(build_report_model(grown, CheckThresholds{}, {}, &history), with_history);
  collect_field_names(nlohmann::json::parse(with_history.str()), fields);
  ASSERT_TRUE(fields.count("expected_at") && fields.count("resolved_findings") &&
              fields.count("tablet_cv_change"))
      << with_history.str();

  const std::string readme = section(read_text(kReadme), "### JSON", "### ");
  // scdoc writes an underscore as "\_"; the page's json entry ends where
  // the next format begins.
  const std::string man = std::regex_replace(
      section(read_text(kManSource), "*json*", "*prometheus*"), std::regex(R"(\\_)"), "_");
  for (const std::string& field : fields) {
    EXPECT_NE(readme.find("`" + field + "`"), std::string::npos) << field << " in the README";
    EXPECT_NE(man.find("*" + field + "*"), std::string::npos) << field << " in the man page";
  }
}

// The crontab line of the README is the man page's, and it keeps the run's
// diagnostics.
TEST(DocumentDrift, ReadmeAndManPageShowTheSameCronLine) {
  std::vector<std::string> readme_lines;
  for (const std::string& block : code_blocks(read_text(kReadme))) {
    for (const std::string& line : lines_of(block)) {
      if (line.rfind("*/", 0) == 0) readme_lines.push_back(line);
    }
  }
  std::vector<std::string> man_lines;
  for (const std::string& block : code_blocks(read_text(kManSource))) {
    for (const std::string& line : lines_of(block)) {
      if (line.rfind("*/", 0) == 0) man_lines.push_back(line);
    }
  }
  ASSERT_EQ(readme_lines.size(), 1u);
  EXPECT_EQ(man_lines, readme_lines);
  EXPECT_NE(readme_lines[0].find(" 2>>/"), std::string::npos) << "standard error goes to a log";
  EXPECT_EQ(readme_lines[0].find("/dev/null"), std::string::npos);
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
      {"healthy_report --sort ", {"cv", "size", "replicas", "name"}},
      {"healthy_report --backend-series t", {"table"}},
      {"healthy_report --ta", {"--tablet-min", "--tablet-max", "--tablet-target"}},
      {"healthy_report --label ", {}},
      {"healthy_report --top ", {}},
      // Values of the operator's own choosing: nothing to offer.
      {"healthy_report --jobs ", {}},
      {"healthy_report --include ", {}},
      {"healthy_report --min-size 1", {}},
      {"healthy_report --serve ", {}},
      {"healthy_report --interval ", {}},
      // The service's options came last: older options keep their prefixes.
      {"healthy_report --se", {"--serve"}},
      {"healthy_report --in", {"--include", "--interval"}},
      // An optional value may be left out, so another option can follow.
      {"healthy_report --replica --c", {"--config", "--check", "--cluster-name"}},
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
  for (const std::string option : {"--config", "--output", "--conf", "--c", "--o"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> all = complete("healthy_report " + option + " ", dir.path());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"cluster.ini", "cluster.prom", "reports"}));
  }
  EXPECT_EQ(complete("healthy_report --output=cluster.p", dir.path()),
            std::vector<std::string>{"cluster.prom"});
  EXPECT_EQ(complete("healthy_report --c=cluster.i", dir.path()),
            std::vector<std::string>{"cluster.ini"});
}

// Every prefix of every long option: what the parser takes for an option is
// completed as that option; what it refuses as ambiguous is completed like
// nothing at all, as after a flag.
TEST(Completion, TreatsEveryPrefixTheParserAcceptsLikeTheFullOption) {
  const TempDir dir;
  dir.write("cluster.ini", "");
  std::vector<std::string> lines;
  std::vector<std::string> expected_like;
  for (const std::string& name : long_names()) {
    for (size_t length = 3; length < name.size(); ++length) {
      const std::string prefix = name.substr(0, length);
      lines.push_back("healthy_report " + prefix + " ");
      expected_like.push_back("healthy_report " + long_option_named(prefix).value_or("--check") +
                              " ");
    }
  }
  ASSERT_EQ(long_option_named("--c"), "--config");
  ASSERT_EQ(long_option_named("--ch"), "--check");
  ASSERT_EQ(long_option_named("--s"), std::nullopt);
  const std::vector<std::vector<std::string>> got = complete_each(lines, dir.path());
  const std::vector<std::vector<std::string>> expected = complete_each(expected_like, dir.path());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(got[i], expected[i]);
  }
}

TEST(Version, PrintsTheProgramNameAndVersion) {
  const ProcessResult result = run_program(built_program("healthy_report"), {"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "healthy_report " + std::string(kProgramVersion) + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(std::regex_match(std::string(kProgramVersion), std::regex(R"(\d+\.\d+\.\d+)")));
}

}  // namespace
