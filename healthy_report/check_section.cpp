/*
 * Merges the [check] section of an INI file into the run's options, where a value from the command
 * line wins. with_check_section reads the file and hands it to apply_check_section, which refuses
 * unknown keys first, then sets options, then parses severities and acknowledgements, and compares
 * thresholds last, once both sources are in. kOptionKeys drives the key check, the setting and the
 * blame for a conflict, so a row added there is covered by all three.
 */
#include "healthy_report/check_section.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <vector>

#include "report/check_policy.h"
#include "utils/errors.h"
#include "utils/text.h"

namespace {

constexpr const char* kCheck = "check";

// A key of [check] that sets an option, and whether its value holds one
// value a line (a repeatable option).
struct OptionKey {
  std::string_view key;
  std::string_view option;
  bool one_a_line = false;
};

constexpr std::array<OptionKey, 15> kOptionKeys = {{
    {"skew_warn", "--skew-warn"},
    {"skew_crit", "--skew-crit"},
    {"min_size", "--min-size"},
    {"replica_partitions", "--replica-partitions"},
    {"min_replicas", "--min-replicas"},
    {"tablet_min", "--tablet-min"},
    {"tablet_max", "--tablet-max"},
    {"tablet_target", "--tablet-target"},
    {"backend_imbalance", "--backend-imbalance"},
    {"horizon", "--horizon"},
    {"new_within", "--new-within"},
    {"cluster_name", "--cluster-name"},
    {"include", "--include", true},
    {"exclude", "--exclude", true},
    {"label", "--label", true},
}};

constexpr std::string_view kSeverityKey = "severity";
constexpr std::string_view kAcknowledgeKey = "acknowledge";

std::vector<std::string_view> known_keys() {
  std::vector<std::string_view> keys;
  for (const OptionKey& key : kOptionKeys) keys.push_back(key.key);
  keys.push_back(kSeverityKey);
  keys.push_back(kAcknowledgeKey);
  return keys;
}

std::string key_place(std::string_view key, const std::string& file_name) {
  return "key " + std::string(key) + " in section [" + kCheck + "] of " + file_name;
}

// The lines of a value that hold something, trimmed.
std::vector<std::string> value_lines(std::string_view value) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= value.size()) {
    // The last line has no newline, so find gives npos and min turns it into the size; start then
    // passes the size and the loop ends. "a\n\n b" gives "a" and "b", the blank line dropped.
    const size_t end = std::min(value.find('\n', start), value.size());
    const std::string_view line = trim_blanks(value.substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

void refuse_unknown_keys(const IniConfig& config, const std::string& file_name) {
  const std::vector<std::string_view> known = known_keys();
  // The first unknown key throws, so one run reports one of them.
  for (const std::string& key : config.keys_written(kCheck)) {
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    throw ConfigError("unknown key '" + printable_line(key) + "' in section [" + kCheck + "] of " +
                      file_name + " (did you mean '" + std::string(closest_name(key, known)) +
                      "'?)");
  }
}

void set_from_file(RunOptions& options, const OptionKey& key, const std::string& value,
                   const std::string& file_name) {
  // A single value goes to the setter whole, even when empty, while a repeatable option without a
  // filled line sets nothing.
  const std::vector<std::string> values =
      key.one_a_line ? value_lines(value) : std::vector<std::string>{value};
  for (const std::string& one : values) {
    if (const auto refusal = set_option(options, key.option, one))
      throw ConfigError(key_place(key.key, file_name) + ": " + *refusal);
  }
}

// Whether the section's value of `option` is the one the run uses.
bool sets(const IniSection& section, std::string_view option, const std::set<std::string>& given) {
  // The command line's value won, so the section is not the source even if it holds the key.
  if (given.count(std::string(option))) return false;
  for (const OptionKey& key : kOptionKeys) {
    if (key.option == option) return section.count(std::string(key.key)) != 0;
  }
  return false;
}

}  // namespace

void apply_check_section(RunOptions& options, const IniConfig& config, const std::string& file_name,
                         const std::set<std::string>& given, std::chrono::sys_days today) {
  // A missing section becomes an empty one, so the threshold check below still runs for
  // command-line values.
  const IniSection section = config.contains(kCheck) ? config.at(kCheck) : IniSection{};
  if (config.contains(kCheck)) refuse_unknown_keys(config, file_name);
  for (const OptionKey& key : kOptionKeys) {
    const auto found = section.find(std::string(key.key));
    // This skips the file's value whole, so a repeatable option never mixes both sources.
    if (found == section.end() || given.count(std::string(key.option))) continue;
    set_from_file(options, key, found->second, file_name);
  }
  if (const auto found = section.find(std::string(kSeverityKey)); found != section.end()) {
    // The policy keys have no command-line form to yield to, so `given` is not consulted here.
    options.thresholds.severities =
        parse_severity_lines(found->second, key_place(kSeverityKey, file_name));
  }
  if (const auto found = section.find(std::string(kAcknowledgeKey)); found != section.end()) {
    options.acknowledgements =
        parse_acknowledgement_lines(found->second, key_place(kAcknowledgeKey, file_name), today);
  }
  // This waits for all values because a warning level from the file and a critical level from the
  // command line may contradict each other only together. The section is named when it supplied at
  // least one of the two; otherwise the command line alone is refused.
  if (const auto conflict = threshold_conflict(options)) {
    if (!sets(section, conflict->option, given) && !sets(section, conflict->other, given))
      throw command_line_refusal(*conflict);
    throw ConfigError("section [" + std::string(kCheck) + "] of " + file_name +
                      " with the command line: " + conflict->option + ": " + conflict->problem);
  }
}

RunOptions with_check_section(RunOptions options, const std::set<std::string>& given,
                              std::chrono::sys_days today) {
  if (!options.config) return options;
  const IniConfig config = Parser(*options.config);
  apply_check_section(options, config, *options.config, given, today);
  return options;
}

std::chrono::sys_days run_date() {
  // system_clock counts from the epoch in UTC, so flooring to days drops the time: 23:59 UTC still
  // yields the same date.
  return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}
