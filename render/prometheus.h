#pragma once
// The report in the Prometheus text exposition format (version 0.0.4), for a
// textfile collector or any scraper.

#include <chrono>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/model.h"

// The metric that carries the last run that logged in and read the database
// listing (healthy_report_up 1): kept from the previous document when a run
// fails.
constexpr std::string_view kLastSuccessMetric = "healthy_report_last_success_timestamp_seconds";

// Every metric with its HELP and TYPE lines; all gauges. A figure that is
// not a number is left out; each table is one series. A partial run gives
// every series it measured, with healthy_report_up 1 and its problems
// counted; a failed run (the database listing could not be read) gives the
// short document of render_prometheus_down, with `last_success` as the last
// success time when known.
void render_prometheus(const ReportModel& model, std::ostream& out,
                       std::optional<double> last_success = std::nullopt);

// The document of a run that could not log in, could not read the database
// listing or was cut by --max-time: healthy_report_up 0, the run's time and,
// when known, the time of
// the last run that succeeded, each with the constant labels (--label), so
// that they stay the series of a good run and alerts on them still match.
void render_prometheus_down(std::chrono::system_clock::time_point run_at,
                            std::optional<double> last_success,
                            const std::vector<std::pair<std::string, std::string>>& labels,
                            std::ostream& out);

// The last success time a previous document holds, if any.
std::optional<double> read_last_success(std::istream& previous);

// A label value as the format writes it between double quotes: backslash,
// double quote and line feed escaped; bytes that are not UTF-8 written as
// visible text in the form \xff (see escaped_utf8).
std::string prometheus_label_value(std::string_view text);

// A sample's value as the format writes it: the shortest text that reads
// back as the same number ("1000", "0.25", "1e+16").
std::string prometheus_sample_value(double value);
