#pragma once
// The report as one self-contained HTML page: a header with summary figures,
// charts of the most skewed tables (spread, tablet sizes, bytes per backend),
// the overview and partition tables and the problems of the run. Inline CSS
// and SVG only; it reads completely without JavaScript, and the small inline
// script (sorting the overview by a column) is the only one the page's
// content security policy lets run.

#include <ostream>

#include "render/html_charts.h"
#include "report/model.h"

void render_html(const ReportModel& model, std::ostream& out);
