// End-to-end scenarios: each folder under tests/e2e/scenarios/ is one run of
// the built healthy_report against its own simulated frontend. The folder
// format and the way to regenerate expected files are described in
// tests/e2e/README.md.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace fs = std::filesystem;

namespace {

// HR_E2E_SCENARIOS may name another folder of scenarios (for example a
// private set); by default the scenarios of the source tree run.
fs::path scenarios_root() {
  const char* other = std::getenv("HR_E2E_SCENARIOS");
  if (other && *other) return fs::path(other);
  return fs::path(HR_SOURCE_DIR) / "tests" / "e2e" / "scenarios";
}

std::vector<std::string> scenario_names() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(scenarios_root(), error)) {
    if (entry.is_directory() && fs::exists(entry.path() / "cluster.json")) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> read_optional(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string read_required(const fs::path& path) {
  auto content = read_optional(path);
  if (!content) throw std::runtime_error("missing scenario file " + path.string());
  return *content;
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void replace_all(std::string& text, const std::string& token, const std::string& value) {
  for (size_t pos = text.find(token); pos != std::string::npos;
       pos = text.find(token, pos + value.size())) {
    text.replace(pos, token.size(), value);
  }
}

// Cuts at LF; one final LF ends the last line instead of starting an empty one.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string strip_final_newline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Control bytes (the red escape sequences, CR) are shown as \xNN so that a
// diff printed on a terminal shows exactly what differs.
std::string visible(const std::string& line) {
  std::string out;
  for (unsigned char c : line) {
    if (c < 0x20 && c != '\t' && c != '\n') {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A line diff from the longest common subsequence, printed in unified style
// (whole texts, no hunks: scenario outputs are short). Very long texts are
// printed side by side instead of diffed.
std::string line_diff(const std::string& expected, const std::string& actual) {
  const auto a = split_lines(expected);
  const auto b = split_lines(actual);
  std::ostringstream out;
  out << "--- expected\n+++ actual\n";
  if (a.size() * b.size() > 4'000'000) {
    out << "(too long to diff)\n=== expected ===\n"
        << visible(expected) << "\n=== actual ===\n"
        << visible(actual) << "\n";
    return out.str();
  }
  std::vector<std::vector<unsigned>> common(a.size() + 1, std::vector<unsigned>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = b.size(); j-- > 0;) {
      common[i][j] =
          a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      out << ' ' << visible(a[i++]) << '\n';
      ++j;
    } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
      out << '-' << visible(a[i++]) << '\n';
    } else {
      out << '+' << visible(b[j++]) << '\n';
    }
  }
  const bool a_ends = expected.empty() || expected.back() == '\n';
  const bool b_ends = actual.empty() || actual.back() == '\n';
  if (a_ends != b_ends) {
    out << "\\ the " << (a_ends ? "actual" : "expected") << " text has no line break at its end\n";
  }
  return out.str();
}

bool update_requested() {
  const char* value = std::getenv("HR_UPDATE_EXPECTED");
  return value && std::string(value) == "1";
}

struct Scenario {
  fs::path dir;
  nlohmann::json cluster;
  std::string config;
  std::vector<std::string> args;
  std::string expected_stdout;
  int expected_status = 0;
  std::optional<std::string> stderr_regex;
  std::optional<std::string> expected_statements;
  // Each run must end within this many seconds.
  std::optional<double> max_seconds;
  // Runs with --jobs `repeat_jobs` repeated `repeat_count` times, each with
  // the one-connection output.
  int repeat_count = 0;
  int repeat_jobs = 0;
};

Scenario load(const std::string& name) {
  Scenario s;
  s.dir = scenarios_root() / name;
  s.cluster = nlohmann::json::parse(read_required(s.dir / "cluster.json"));
  s.config = read_required(s.dir / "config.ini");
  s.args = split_lines(read_optional(s.dir / "args").value_or(""));
  s.expected_stdout = read_optional(s.dir / "expected_stdout").value_or("");
  const auto status = read_optional(s.dir / "expected_status");
  s.expected_status = status ? std::stoi(*status) : -1;
  if (auto regex = read_optional(s.dir / "expected_stderr_regex"))
    s.stderr_regex = strip_final_newline(*regex);
  s.expected_statements = read_optional(s.dir / "expected_statements");
  if (auto seconds = read_optional(s.dir / "max_seconds")) s.max_seconds = std::stod(*seconds);
  if (auto repeat = read_optional(s.dir / "repeat_jobs")) {
    std::istringstream in(*repeat);
    in >> s.repeat_count >> s.repeat_jobs;
    if (!in || s.repeat_count < 1 || s.repeat_jobs < 2)
      throw std::runtime_error("repeat_jobs needs COUNT JOBS");
  }
  return s;
}

// Arguments as the scenario gives them, with @CONFIG@ and @DIR@ filled in; a
// --config option (any prefix of it from "--c") in the scenario replaces the
// one the runner otherwise puts first.
std::vector<std::string> command_line(const Scenario& s, const std::string& config_path,
                                      const std::string& dir) {
  std::vector<std::string> args;
  bool has_config = false;
  for (std::string arg : s.args) {
    replace_all(arg, "@CONFIG@", config_path);
    replace_all(arg, "@DIR@", dir);
    if (arg.starts_with("--c")) has_config = true;
    args.push_back(arg);
  }
  if (!has_config) args.insert(args.begin(), {"--config", config_path});
  return args;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

class Scenarios : public ::testing::TestWithParam<std::string> {};

struct ScenarioRun {
  ProcessResult result;
  std::string statements;
  double seconds = 0;
};

// Runs the tool once against a frontend of its own; `extra_args` follow the
// scenario's arguments.
enum class Stdout { pipe, file };

ScenarioRun run_scenario(const Scenario& s, const std::vector<std::string>& extra_args = {},
                         Stdout destination = Stdout::pipe) {
  FrontendProcess frontend(s.cluster);
  TempDir work;

  std::string config = s.config;
  replace_all(config, "@PORT@", std::to_string(frontend.port()));
  replace_all(config, "@DIR@", work.path());
  const std::string config_path = work.write("config.ini", config);
  auto args = command_line(s, config_path, work.path());
  args.insert(args.end(), extra_args.begin(), extra_args.end());

  // Standard output is a pipe or a regular file here, never a terminal.
  ScenarioRun run;
  const auto start = std::chrono::steady_clock::now();
  if (destination == Stdout::pipe) {
    run.result = run_program(built_program("healthy_report"), args, {}, work.path());
  } else {
    const std::string out_file = work.path() + "/stdout.txt";
    args.insert(args.begin(),
                {"-c", "exec \"$0\" \"$@\" > " + out_file, built_program("healthy_report")});
    run.result = run_program("/bin/sh", args, {}, work.path());
    std::ifstream in(out_file, std::ios::binary);
    run.result.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Paths of this run's temporary folder vary; expected texts name them @DIR@.
  replace_all(run.result.out, work.path(), "@DIR@");
  replace_all(run.result.err, work.path(), "@DIR@");
  run.statements = joined(frontend.statements());
  return run;
}

void expect_output(const Scenario& s, const ProcessResult& result) {
  EXPECT_EQ(result.status, s.expected_status) << "exit status; standard error:\n"
                                              << visible(result.err);
  EXPECT_TRUE(result.out == s.expected_stdout) << "standard output differs:\n"
                                               << line_diff(s.expected_stdout, result.out);
}

void expect_duration(const Scenario& s, const ScenarioRun& run) {
  if (s.max_seconds) {
    EXPECT_LE(run.seconds, *s.max_seconds) << "the run took too long";
  }
}

void expect_stderr(const Scenario& s, const std::string& err) {
  if (s.stderr_regex) {
    EXPECT_TRUE(std::regex_match(err, std::regex(*s.stderr_regex)))
        << "standard error does not match /" << *s.stderr_regex << "/:\n"
        << visible(err);
  } else {
    EXPECT_EQ(err, "")
        << "standard error should be empty (add expected_stderr_regex if it should not)";
  }
}

TEST_P(Scenarios, OutputMatches) {
  const Scenario s = load(GetParam());
  const ScenarioRun run = run_scenario(s);
  const ProcessResult& result = run.result;

  if (update_requested()) {
    write_file(s.dir / "expected_stdout", result.out);
    write_file(s.dir / "expected_status", std::to_string(result.status) + "\n");
    if (s.expected_statements) write_file(s.dir / "expected_statements", run.statements);
    std::cout << "[ UPDATED  ] " << s.dir.string()
              << ": review the rewritten files before committing them\n";
  } else {
    expect_output(s, result);
    if (s.expected_statements) {
      EXPECT_TRUE(run.statements == *s.expected_statements)
          << "statements sent differ:\n"
          << line_diff(*s.expected_statements, run.statements);
    }
  }
  expect_stderr(s, result.err);
  expect_duration(s, run);
}

// Every line printed before the run ends reaches a file too, whichever way
// the run ends (report, run-ending failure, aborted partition listing).
TEST_P(Scenarios, SameOutputIntoAFile) {
  const Scenario s = load(GetParam());
  if (update_requested()) GTEST_SKIP() << "expected files are rewritten from the piped run";
  const ScenarioRun run = run_scenario(s, {}, Stdout::file);
  expect_output(s, run.result);
  expect_stderr(s, run.result.err);
  expect_duration(s, run);
}

// Measuring over several connections prints exactly what one connection
// prints, failures included. The statements may be sent in another order.
TEST_P(Scenarios, SameOutputOverSeveralConnections) {
  const Scenario s = load(GetParam());
  if (update_requested())
    GTEST_SKIP() << "expected files are rewritten from the one-connection run";
  const ScenarioRun run = run_scenario(s, {"--jobs", "4"});
  expect_output(s, run.result);
  expect_stderr(s, run.result.err);
  expect_duration(s, run);
}

// A fault whose timing varies from run to run (which connection meets it,
// what the others are doing) must still give the one-connection output
// every time.
TEST_P(Scenarios, SameOutputOverSeveralConnectionsEveryTime) {
  const Scenario s = load(GetParam());
  if (s.repeat_count == 0) GTEST_SKIP() << "no repeat_jobs file";
  if (update_requested())
    GTEST_SKIP() << "expected files are rewritten from the one-connection run";
  int mismatches = 0;
  for (int round = 0; round < s.repeat_count && mismatches < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1) + " with --jobs " +
                 std::to_string(s.repeat_jobs));
    const ScenarioRun run = run_scenario(s, {"--jobs", std::to_string(s.repeat_jobs)});
    const bool same = run.result.status == s.expected_status && run.result.out == s.expected_stdout;
    if (!same) ++mismatches;
    expect_output(s, run.result);
    expect_stderr(s, run.result.err);
  }
}

// Test names may only hold letters, digits and underscores.
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The runner's own pieces: a wrong argument list or diff would make every
// scenario's verdict meaningless.
TEST(ScenarioRunner, ArgumentsFromTheArgsFile) {
  Scenario s;
  s.args = split_lines("--replica\n\n--debug=@DIR@/x\n");
  EXPECT_EQ(s.args, (std::vector<std::string>{"--replica", "", "--debug=@DIR@/x"}));
  EXPECT_EQ(command_line(s, "/t/c.ini", "/t"),
            (std::vector<std::string>{"--config", "/t/c.ini", "--replica", "", "--debug=/t/x"}));
  s.args = {"--conf=@CONFIG@.bak", "--replica"};
  EXPECT_EQ(command_line(s, "/t/c.ini", "/t"),
            (std::vector<std::string>{"--conf=/t/c.ini.bak", "--replica"}));
}

TEST(ScenarioRunner, DiffMarksChangedAndMissingLines) {
  EXPECT_EQ(line_diff("a\nb\nc\n", "a\nB\nc\nd\n"),
            "--- expected\n+++ actual\n a\n-b\n+B\n c\n+d\n");
  EXPECT_EQ(line_diff("\x1b[31mx\n", "x"),
            "--- expected\n+++ actual\n-\\x1b[31mx\n+x\n\\ the actual text has no line break at "
            "its end\n");
}

INSTANTIATE_TEST_SUITE_P(E2E, Scenarios, ::testing::ValuesIn(scenario_names()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Scenarios);

}  // namespace
