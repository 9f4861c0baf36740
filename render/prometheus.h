#pragma once
// The report in the Prometheus text exposition format (version 0.0.4), for a
// textfile collector or any scraper.

#include <ostream>
#include <string>
#include <string_view>

#include "healthy_report/run_report.h"

// Every metric with its HELP and TYPE lines; all gauges. A figure that is
// not a number is left out; a table measured twice in a pass gives one series.
void render_prometheus(const RunReport& report, std::ostream& out);

// A label value as the format writes it between double quotes: backslash,
// double quote and line feed escaped; bytes that are not UTF-8 replaced.
std::string prometheus_label_value(std::string_view text);
