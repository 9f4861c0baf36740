#pragma once
// The [check] section of the configuration file: the thresholds, filters,
// labels and cluster name a run is judged with, kept with the connection
// settings instead of on every command line, and the policy only the file
// holds (`severity`, `acknowledge`: report/check_policy.h).
//
// Its keys are long options with `_` for `-`; each value goes through the
// option's own setter, so that it is refused as the command line refuses
// it. A value the command line gives replaces the file's: for the
// repeatable options (include, exclude, label, one value a line in the
// file) the command line's values replace the file's list whole. A key the
// section writes that is none of these is an error naming the closest one;
// keys lent by [DEFAULT] are read when known and otherwise left alone.

#include <chrono>
#include <set>
#include <string>

#include "healthy_report/options.h"
#include "utils/ini_reader.h"

// Applies the [check] section of `config` (read from `file_name`) to
// `options`, leaving the options in `given` (long names) as they are.
// `today` is the run's date (UTC), which bounds the acknowledgements.
// Throws ConfigError naming the file, the section and the key, and
// CommandLineRefusal for thresholds that contradict each other as the
// command line alone gives them.
void apply_check_section(RunOptions& options, const IniConfig& config, const std::string& file_name,
                         const std::set<std::string>& given, std::chrono::sys_days today);

// `options` with the [check] section of its configuration file applied, when
// the file has one; the file is read for it. Without --config the options
// are returned as they are (the first pass refuses to run without a file).
// Today's date (UTC): what a run's acknowledgements are bounded by.
std::chrono::sys_days run_date();

RunOptions with_check_section(RunOptions options, const std::set<std::string>& given,
                              std::chrono::sys_days today);
