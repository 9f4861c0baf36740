#pragma once
// The pieces the HTML page draws with: escaping, sizes and ratios in words,
// and inline SVG charts (horizontal bars with threshold lines, a table's
// tablet sizes, bytes per backend).

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspection/records.h"
#include "utils/sizes.h"

// `text` made safe as HTML text and as a quoted attribute value: the five
// markup characters become references, and control characters that HTML does
// not allow in a document become U+FFFD, and bytes that are not UTF-8 are
// written as visible text in the form \xff (see escaped_utf8), so that names
// differing only in them stay apart. Everything else passes through unchanged.
std::string html_escape(std::string_view text);

// Formats into a buffer on the stack and hands the text to `out` in one
// write: through a stream iterator each character would be a call.
template <typename... Args>
void put(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer text;
  fmt::format_to(fmt::appender(text), format, std::forward<Args>(args)...);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// At most `limit` code points of `text`, the last one an ellipsis when cut:
// chart labels have a fixed width; the full name stays in the bar's tooltip.
std::string shorten(std::string_view text, size_t limit);

// "database.table".
std::string dotted_name(const TableHealthRecord& table);

// Charts use gigabytes once the largest value reaches one, megabytes below.
SizeUnit chart_unit(double largest_bytes);

// "1.50 GB": two decimals in `unit`, or in the largest unit the size reaches
// (megabytes at least); "nan" for a size that is not a number.
std::string format_size(double bytes, SizeUnit unit);
std::string format_size(double bytes);

// Two decimals, or "n/a".
std::string format_ratio(std::optional<double> value);

// Numbers every chart's title and description so that they can be named as
// the chart's text alternative.
class ChartIds {
 public:
  std::string next() { return fmt::format("chart-{}", ++count_); }

 private:
  int count_ = 0;
};

struct HorizontalBar {
  std::string label;
  double value = 0;
  std::string value_text;
  std::string css_class;
  std::string tooltip;
  std::string link;  // a fragment of this page, or empty
};

struct ThresholdLine {
  double value = 0;
  std::string css_class;
  std::string text;
};

struct HorizontalChart {
  std::string kind;
  std::string title;
  std::string description;
  std::string axis_title;
  std::string caption;
  std::vector<HorizontalBar> bars;
  std::vector<ThresholdLine> lines;
  SizeUnit unit{"", 1};  // for a size axis; values are divided by unit.bytes
  // Layout: total width and the widths left for labels and for the value
  // written at each bar's end.
  double width = 960;
  double label_width = 300;
  double value_width = 90;
  size_t label_characters = 40;
};

// Horizontal bars, one row each, labels on the left, values at the bar ends,
// an axis with round ticks below, and optional threshold lines across.
void write_horizontal_chart(std::ostream& out, ChartIds& ids, const HorizontalChart& chart);

// The tablet sizes of one table, smallest to largest, one bar per point of
// its size profile, with the mean drawn across.
void write_size_profile(std::ostream& out, ChartIds& ids, const TableHealthRecord& table);

// Bytes per backend as bars, the chart's description listing them: each
// backend by the label given with its bytes.
HorizontalChart backend_chart(std::string title,
                              const std::vector<std::pair<std::string, double>>& named_bytes);

// A figure over the recorded runs: one point per run, oldest first.
struct TimePoint {
  std::chrono::sys_seconds at;
  double value = 0;
};

struct LineChart {
  std::string kind;
  std::string title;
  std::string description;
  std::string axis_title;
  std::vector<TimePoint> points;
  // Values are divided by unit.bytes (a size axis) and shown with
  // `decimals` decimals.
  SizeUnit unit{"", 1};
  int decimals = 2;
};

// A small line over time: the value axis from 0, the first and last dates
// below, each point with its date and value as a tooltip. Drawn with SVG
// attributes alone, so that it needs nothing of the page's style sheet.
void write_line_chart(std::ostream& out, ChartIds& ids, const LineChart& chart);
