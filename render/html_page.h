#pragma once
// The report as one self-contained HTML page: a header with summary figures,
// charts of the most skewed tables (spread, tablet sizes, bytes per backend),
// the overview and partition tables and the problems of the run. Inline CSS
// and SVG only; it reads completely without JavaScript, and the small inline
// script (sorting the overview by a column) is the only one the page's
// content security policy lets run.

#include <ostream>
#include <string>
#include <string_view>

#include "healthy_report/run_report.h"

// How many of the most skewed tables get charts.
constexpr size_t kSkewChartTables = 20;

// `text` made safe as HTML text and as a quoted attribute value: the five
// markup characters become references, and control characters that HTML does
// not allow in a document become U+FFFD. Everything else, invalid UTF-8
// included, passes through unchanged.
std::string html_escape(std::string_view text);

void render_html(const RunReport& report, const CheckThresholds& thresholds, std::ostream& out);
