/*
 * Writes a run's results as one HTML page with inline styles, one script and SVG charts.
 * render_html picks the most skewed tables once and gives the same list to the skew chart and the
 * cards, because the chart's links lead to card ids made from the rank in that list. The chart
 * writers share one ChartIds counter, which keeps the ids in the page distinct. Sections go
 * straight to the stream in page order, so each relies on the tags opened before it. Names and
 * messages from the report pass through html_escape on their way out.
 */
#include "healthy_report/html_report.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "healthy_report/check.h"
#include "healthy_report/json_report.h"
#include "healthy_report/report.h"
#include "inspection/tablet_figures.h"
#include "utils/sizes.h"
#include "utils/text.h"
#include "utils/whole_number.h"

namespace {

using Level = CheckThresholds::Level;

// ---- Writing ----------------------------------------------------------------

template <typename... Args>
void put(std::ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  // Writes to the stream's buffer directly, so width, fill or precision set on `out` has no
  // effect; only the format string counts.
  fmt::format_to(std::ostreambuf_iterator<char>(out), format, std::forward<Args>(args)...);
}

// In UTF-8 the bytes after the first of a multi-byte character have the form 10xxxxxx. Skipping
// them counts code points: a two-byte letter counts once.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most `limit` code points of `text`, the last one an ellipsis when cut:
// chart labels have a fixed width; the full name stays in the bar's tooltip.
std::string shorten(std::string_view text, size_t limit) {
  size_t code_points = 0;
  size_t cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(text[i])) continue;
    // Marks where the last allowed code point starts, which is where the ellipsis goes if the text
    // proves too long. With a limit of 4, "abcdef" is cut at 3 and becomes "abc" plus the
    // ellipsis, while "abcd" is returned whole. Cutting at a first byte never splits a character.
    if (code_points + 1 == limit) cut = i;
    ++code_points;
  }
  if (code_points <= limit) return std::string(text);
  return std::string(text.substr(0, cut)) + "\u2026";
}

std::string qualified_name(const TableHealthRecord& table) {
  return table.db_name + "." + table.tb_name;
}

// ---- Numbers and units ------------------------------------------------------

// Charts use gigabytes once the largest value reaches one, megabytes below.
SizeUnit chart_unit(double largest_bytes) {
  return largest_bytes >= kGigabytes.bytes ? kGigabytes : kMegabytes;
}

std::string format_size(double bytes, SizeUnit unit) { return size_text(bytes, unit); }

std::string format_size(double bytes) {
  // Sizes written on their own may climb to terabytes; chart axes stop at gigabytes.
  const SizeUnit unit = bytes >= kTerabytes.bytes ? kTerabytes : chart_unit(bytes);
  return format_size(bytes, unit);
}

std::string format_ratio(std::optional<double> value) {
  // A missing ratio and one that is infinite or not a number read the same, so callers need not
  // tell them apart.
  if (!value || !std::isfinite(*value)) return "n/a";
  return fmt::format("{:.2f}", *value);
}

std::string format_frontend(const RunReport& report) {
  // An IPv6 address is bracketed so the port stays readable.
  if (report.frontend_host.find(':') != std::string::npos) {
    return fmt::format("[{}]:{}", report.frontend_host, report.frontend_port);
  }
  return fmt::format("{}:{}", report.frontend_host, report.frontend_port);
}

std::string format_time(std::chrono::system_clock::time_point when) {
  // gmtime makes the text independent of the machine's time zone, as the UTC suffix promises;
  // fractions of a second are lost in time_t.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", fmt::gmtime(seconds));
}

// An axis from 0 to a round value at or above `largest`, with about `ticks`
// steps of 1, 2 or 5 times a power of ten.
struct Axis {
  // The defaults give an axis from 0 to 1 with one step, used when there is nothing to scale. The
  // maximum is therefore above zero, which the charts rely on when they divide by it.
  double max = 1;
  double step = 1;
  int decimals = 0;
};

// Divides the range into rough steps and rounds the step up to 1, 2, 5 or 10 times a power of ten.
// For 37 and 5 ticks the rough step is 7.4, so the step is 10 and the axis ends at 40. For 0.9 the
// rough step is 0.18, so the step is 0.2, the axis ends at 1 and labels take one decimal.
Axis round_axis(double largest, int ticks) {
  // Written as a negated comparison so that NaN is caught along with zero and negative values.
  if (!(largest > 0) || !std::isfinite(largest)) return {};
  const double rough = largest / ticks;
  const int exponent = static_cast<int>(std::floor(std::log10(rough)));
  const double power = std::pow(10.0, exponent);
  // Stands when the rough step exceeds five times the power, as 7.4 does.
  double step = 10 * power;
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) {
      step = factor * power;
      break;
    }
  }
  Axis axis;
  axis.step = step;
  // The small tolerance absorbs division error: a largest value that is a whole number of steps
  // could otherwise come out a hair above it and add an empty step.
  axis.max = std::ceil(largest / step - 1e-9) * step;
  // The tolerance keeps a step of 0.1 at one decimal even if its logarithm comes out slightly
  // below -1, which floor would turn into -2.
  axis.decimals = step >= 1 ? 0 : -static_cast<int>(std::floor(std::log10(step) + 1e-9));
  return axis;
}

// ---- Judging skew -----------------------------------------------------------

const char* level_class(std::optional<Level> level) {
  // These names are CSS classes in kStyle. "unjudged" gets a paler bar, while "ok" has no rule of
  // its own and keeps the default colour.
  if (!level) return "unjudged";
  switch (*level) {
    case Level::crit:
      return "crit";
    case Level::warn:
      return "warn";
    case Level::ok:
      break;
  }
  return "ok";
}

// Meant for a level that is_skewed accepts: anything but crit reads as a warning, ok included, so
// callers test first.
const char* level_word(Level level) { return level == Level::crit ? "critical" : "warning"; }

// A table without a level was not judged and does not count as skewed.
bool is_skewed(std::optional<Level> level) { return level && *level != Level::ok; }

// The tables with the highest tablet_cv (two tablets at least), highest
// first, ties in overview order; a table listed twice counts once.
std::vector<const TableHealthRecord*> most_skewed(const std::vector<TableHealthRecord>& tables) {
  // The pointers refer into `tables`, which must outlive the result and stay unchanged;
  // render_html passes the report's own vector and uses the list within the same call.
  std::vector<const TableHealthRecord*> chosen;
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& table : tables) {
    const auto& cv = table.figures.cv;
    // One tablet has no spread to compare. Dropping missing and non-finite values also lets the
    // sort and the skew chart dereference cv freely, and a NaN would break the ordering the sort
    // requires.
    if (table.figures.tablet_count < 2 || !cv || !std::isfinite(*cv)) continue;
    // The first listing of a table is the one kept, since emplace reports false for a name pair
    // already in the set.
    if (!seen.emplace(table.db_name, table.tb_name).second) continue;
    chosen.push_back(&table);
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const auto* a, const auto* b) { return *a->figures.cv > *b->figures.cv; });
  if (chosen.size() > kSkewChartTables) chosen.resize(kSkewChartTables);
  return chosen;
}

// Lets a map use backend_id_less as its order, so that the totals come out in backend order
// without a separate sort.
struct BackendIdOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    return backend_id_less(a, b);
  }
};

// Bytes per backend over every table of the overview, each table once.
std::map<std::string, double, BackendIdOrder> cluster_backend_bytes(
    const std::vector<TableHealthRecord>& tables) {
  std::map<std::string, double, BackendIdOrder> totals;
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& table : tables) {
    // Tested before the name is recorded, so a listing without backends does not use up the
    // table's place: a later listing of the same table that has them is still summed.
    if (table.figures.backend_bytes.empty()) continue;
    if (!seen.emplace(table.db_name, table.tb_name).second) continue;
    for (const auto& [backend, bytes] : table.figures.backend_bytes) totals[backend] += bytes;
  }
  return totals;
}

// ---- Charts -----------------------------------------------------------------

// Numbers every chart's title and description so that they can be named as
// the chart's text alternative.
class ChartIds {
 public:
  // Counts up before formatting, so the first chart is "chart-1". One object must serve the whole
  // page, since a second one would hand out the same ids again.
  std::string next() { return fmt::format("chart-{}", ++count_); }

 private:
  int count_ = 0;
};

// Opens a figure with its SVG, whose accessible name and description are
// its <title> and <desc>.
void open_chart(std::ostream& out, ChartIds& ids, std::string_view kind, double width,
                double height, std::string_view title, std::string_view description) {
  // Taken once and reused, because the SVG's aria-labelledby has to name exactly the ids given to
  // its title and description.
  const std::string id = ids.next();
  put(out, "<figure class=\"chart\" data-chart=\"{}\">\n<p class=\"chart-title\">{}</p>\n", kind,
      html_escape(title));
  put(out,
      "<svg class=\"{}\" viewBox=\"0 0 {} {}\" width=\"{}\" height=\"{}\" role=\"img\" "
      "aria-labelledby=\"{}-title {}-desc\">\n",
      kind, width, height, width, height, id, id);
  put(out, "<title id=\"{}-title\">{}</title>\n<desc id=\"{}-desc\">{}</desc>\n", id,
      html_escape(title), id, html_escape(description));
}

// Ends what open_chart began: the SVG first, since the caption belongs to the figure and not to
// the drawing.
void close_chart(std::ostream& out, std::string_view caption) {
  out << "</svg>\n";
  if (!caption.empty()) put(out, "<figcaption>{}</figcaption>\n", html_escape(caption));
  out << "</figure>\n";
}

// Callers fill this by position, so the order of the fields matters. The value is in the chart's
// raw unit, bytes for a size chart; the writer divides it by the chart's unit.
struct HorizontalBar {
  std::string label;
  double value = 0;
  std::string value_text;
  std::string css_class;
  std::string tooltip;
  std::string link;  // a fragment of this page, or empty
};

// Unlike a bar's value, this one is already in axis units and is not divided by the chart's unit.
// It too is filled by position.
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
  // Has to suit label_width, as text is cut by count and not by measured width; a caller that
  // narrows one should narrow the other, as the cards do.
  size_t label_characters = 40;
};

// A row is taller than its bar, which leaves the gap between bars.
constexpr double kRowHeight = 22;
constexpr double kBarHeight = 15;
// The top margin holds the threshold labels, the bottom one the tick labels and the axis title.
constexpr double kTopMargin = 26;
constexpr double kBottomMargin = 44;

// Horizontal bars, one row each, labels on the left, values at the bar ends,
// an axis with round ticks below, and optional threshold lines across.
void write_horizontal_chart(std::ostream& out, ChartIds& ids, const HorizontalChart& chart) {
  const double plot_left = chart.label_width;
  const double plot_width = chart.width - chart.label_width - chart.value_width;
  const double plot_top = kTopMargin;
  // The drawing grows with its rows: ten bars need 26 + 220 + 44 = 290 units of height.
  const double plot_height = kRowHeight * static_cast<double>(chart.bars.size());
  const double height = plot_top + plot_height + kBottomMargin;

  double largest = 0;
  for (const auto& bar : chart.bars) largest = std::max(largest, bar.value / chart.unit.bytes);
  // Thresholds take part in the scale so that their lines fall inside the plot even when every bar
  // is far below them.
  for (const auto& line : chart.lines) largest = std::max(largest, line.value);
  const Axis axis = round_axis(largest, 5);
  const auto x_of = [&](double value) {
    // The clamp keeps bars and lines within the plot: a negative value gets no length.
    return plot_left + plot_width * std::clamp(value / axis.max, 0.0, 1.0);
  };

  open_chart(out, ids, chart.kind, chart.width, height, chart.title, chart.description);
  out << "<g class=\"grid\">\n";
  // Repeated addition gathers rounding error, so the bound reaches half a step past the end.
  // Without it the last tick could be lost when the sum lands just above the maximum.
  for (double tick = 0; tick <= axis.max + axis.step / 2; tick += axis.step) {
    const double x = x_of(tick);
    put(out, "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>", x, plot_top, x,
        plot_top + plot_height);
    // The inner braces take the number of decimals from the axis, so labels for steps of 0.2 read
    // 0.0, 0.2, 0.4.
    put(out, "<text class=\"tick\" x=\"{:.1f}\" y=\"{:.1f}\">{:.{}f}</text>\n", x,
        plot_top + plot_height + 14, tick, axis.decimals);
  }
  out << "</g>\n";
  put(out, "<text class=\"axis-title\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text>\n",
      plot_left + plot_width / 2, height - 6, html_escape(chart.axis_title));

  for (size_t i = 0; i < chart.bars.size(); ++i) {
    const HorizontalBar& bar = chart.bars[i];
    const double y = plot_top + kRowHeight * static_cast<double>(i);
    const double bar_end = x_of(bar.value / chart.unit.bytes);
    out << "<g class=\"row\">";
    // A title inside an SVG group is shown by browsers as a tooltip for the whole row, so it also
    // covers a label that was cut.
    if (!bar.tooltip.empty()) put(out, "<title>{}</title>", html_escape(bar.tooltip));
    // Shortened before it is escaped: the other way round, the limit would count the letters of an
    // entity such as &amp;amp; and could cut it in half.
    const std::string label = html_escape(shorten(bar.label, chart.label_characters));
    const double text_y = y + kBarHeight - 3;
    if (bar.link.empty()) {
      put(out, "<text class=\"label\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text>", plot_left - 6, text_y,
          label);
    } else {
      // The link is written as it stands, so it has to be a plain fragment id such as card_id
      // makes.
      put(out, "<a href=\"#{}\"><text class=\"label\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text></a>",
          bar.link, plot_left - 6, text_y, label);
    }
    put(out,
        "<rect class=\"bar {}\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\"/>"
        "</g>\n",
        bar.css_class, plot_left, y + 2, bar_end - plot_left, kBarHeight);
  }
  put(out, "<line class=\"axis\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>\n",
      plot_left, plot_top, plot_left, plot_top + plot_height);
  // SVG paints in document order, so drawing these after the bars puts the lines on top of them.
  for (const auto& line : chart.lines) {
    const double x = x_of(line.value);
    put(out,
        "<line class=\"threshold {}\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>"
        "<text class=\"threshold-label {}\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text>\n",
        line.css_class, x, plot_top - 4, x, plot_top + plot_height, line.css_class, x, plot_top - 8,
        html_escape(line.text));
  }
  // Values last, so that threshold lines never cross them.
  for (size_t i = 0; i < chart.bars.size(); ++i) {
    const HorizontalBar& bar = chart.bars[i];
    // Starts four units beyond the bar's end, in the strip that value_width keeps free to the
    // right of the plot.
    put(out, "<text class=\"value\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text>\n",
        x_of(bar.value / chart.unit.bytes) + 4,
        plot_top + kRowHeight * static_cast<double>(i) + kBarHeight - 3,
        html_escape(bar.value_text));
  }
  close_chart(out, chart.caption);
}

// The tablet sizes of one table, smallest to largest, one bar per point of
// its size profile, with the mean drawn across.
void write_size_profile(std::ostream& out, ChartIds& ids, const TableHealthRecord& table) {
  constexpr double kWidth = 460, kHeight = 210;
  constexpr double kLeft = 62, kRight = 12, kTop = 14, kBottom = 44;
  // Leaves a plot of 386 by 152 units once the margins are taken off.
  constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;
  const TabletFigures& figures = table.figures;
  const std::vector<double>& sizes = figures.size_profile;

  double largest = 0;
  for (double size : sizes) {
    // A non-finite size would spoil both the unit and the axis, so it has no say in the scale;
    // y_of later gives it a bar of no height.
    if (std::isfinite(size)) largest = std::max(largest, size);
  }
  const SizeUnit unit = chart_unit(largest);
  const Axis axis = round_axis(largest / unit.bytes, 4);
  const auto y_of = [&](double bytes) {
    const double share =
        std::isfinite(bytes) ? std::clamp(bytes / unit.bytes / axis.max, 0.0, 1.0) : 0;
    // SVG's y grows downwards, so the share is inverted: a size of 0 sits at 166, the bottom of
    // the plot, and the axis maximum at 14.
    return kTop + kPlotHeight * (1 - share);
  };

  const std::string name = qualified_name(table);
  const size_t drawn = sizes.size();
  // The profile is read at its ends and middle only when it has points. The median is the point at
  // half the count, so with four points it is the third. All sizes use the axis unit so that they
  // can be compared with the drawing.
  const std::string description =
      drawn == 0 ? fmt::format("No tablet sizes are known for {}.", name)
                 : fmt::format(
                       "{} tablets of {} sorted by size: smallest {}, median {}, largest {}, "
                       "mean {}.",
                       figures.tablet_count, name, format_size(sizes.front(), unit),
                       format_size(sizes[drawn / 2], unit), format_size(sizes.back(), unit),
                       format_size(figures.mean_bytes, unit));
  open_chart(out, ids, "sizes", kWidth, kHeight, "Tablet sizes of " + name, description);

  out << "<g class=\"grid\">\n";
  for (double tick = 0; tick <= axis.max + axis.step / 2; tick += axis.step) {
    // Ticks count in the axis unit while y_of expects bytes, hence the multiplication.
    const double y = y_of(tick * unit.bytes);
    put(out, "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>", kLeft, y,
        kLeft + kPlotWidth, y);
    put(out, "<text class=\"tick y\" x=\"{:.1f}\" y=\"{:.1f}\">{:.{}f}</text>\n", kLeft - 5, y + 4,
        tick, axis.decimals);
  }
  out << "</g>\n";
  put(out,
      "<text class=\"axis-title\" transform=\"translate(14 {:.1f}) rotate(-90)\">size "
      "({})</text>\n",
      kTop + kPlotHeight / 2, unit.name);
  // The profile may hold fewer points than the table has tablets, and the axis title then says how
  // many are drawn, so that bars are not taken for single tablets one by one.
  const std::string x_title =
      drawn < static_cast<size_t>(figures.tablet_count)
          ? fmt::format("{} tablets, smallest to largest ({} evenly spaced shown)",
                        figures.tablet_count, drawn)
          : fmt::format("{} tablets, smallest to largest", figures.tablet_count);
  put(out, "<text class=\"axis-title\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text>\n",
      kLeft + kPlotWidth / 2, kHeight - 8, x_title);

  // Bars a few pixels wide keep a gap; narrower ones touch.
  const double pitch = drawn > 0 ? kPlotWidth / static_cast<double>(drawn) : kPlotWidth;
  // 100 points give a pitch of 3.86 and bars 2.86 wide; 200 give 1.93, where a gap of 1 would eat
  // half the bar, so those bars fill their pitch.
  const double bar_width = pitch >= 3 ? pitch - 1 : pitch;
  out << "<g class=\"bars\">\n";
  for (size_t i = 0; i < drawn; ++i) {
    const double top = y_of(sizes[i]);
    // Horizontal figures get a second decimal because many bars share the width, and coarser
    // rounding would show as uneven gaps.
    put(out, "<rect class=\"bar\" x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{:.1f}\"/>\n",
        kLeft + pitch * static_cast<double>(i), top, bar_width, kTop + kPlotHeight - top);
  }
  out << "</g>\n";
  put(out, "<line class=\"axis\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>\n",
      kLeft, kTop + kPlotHeight, kLeft + kPlotWidth, kTop + kPlotHeight);
  // Without a single bar there is no scale to place the mean on, and a non-finite mean would be
  // drawn at the bottom as if it were 0.
  if (std::isfinite(figures.mean_bytes) && drawn > 0) {
    const double y = y_of(figures.mean_bytes);
    put(out,
        "<line class=\"mean\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>"
        "<text class=\"mean-label\" x=\"{:.1f}\" y=\"{:.1f}\">mean</text>\n",
        kLeft, y, kLeft + kPlotWidth, y, kLeft + 4, y - 3);
  }
  close_chart(out, "");
}

std::string backend_label(const std::string& backend) { return "backend " + backend; }

// Builds the chart shared by the cards and the cluster section; callers set the caption, the cards
// also the layout. Both callers leave out the chart when there are no backends, so the description
// has something to list.
HorizontalChart backend_chart(std::string title,
                              const std::vector<std::pair<std::string, double>>& bytes) {
  HorizontalChart chart;
  chart.kind = "backends";
  double largest = 0;
  for (const auto& entry : bytes) largest = std::max(largest, entry.second);
  // One unit, chosen from the largest backend, serves the bars, their texts and the axis, so small
  // backends are not shown in a different unit from large ones.
  chart.unit = chart_unit(largest);
  std::string listing;
  for (const auto& [backend, value] : bytes) {
    const std::string size = format_size(value, chart.unit);
    // The value stays in bytes because the chart writer does the division. The empty class keeps
    // the default bar colour, as backends are not judged, and the empty link leaves the label
    // plain.
    chart.bars.push_back(
        {backend_label(backend), value, size, "", backend_label(backend) + ": " + size, ""});
    // The same figures as text, so the chart's description carries them for readers who cannot see
    // the bars.
    listing += fmt::format("{}{}: {}", listing.empty() ? "" : "; ", backend_label(backend), size);
  }
  chart.description = "Bytes per backend. " + listing + ".";
  chart.axis_title = fmt::format("data on the backend ({})", chart.unit.name);
  chart.title = std::move(title);
  return chart;
}

// ---- Sections ---------------------------------------------------------------

constexpr std::string_view kStyle = R"(
:root { color-scheme: light; }
body { font: 14px/1.45 "DejaVu Sans", system-ui, sans-serif; color: #1b1b1b; background: #fff;
  margin: 0 auto; padding: 16px 24px; max-width: 1200px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 2px solid #1b1b1b; padding-bottom: 2px; }
h3 { font-size: 15px; margin: 0 0 4px; overflow-wrap: anywhere; }
p.meta { margin: 0 0 12px; color: #444; }
dl.summary { display: flex; flex-wrap: wrap; gap: 10px; margin: 0; }
dl.summary div { border: 1px solid #888; border-radius: 4px; padding: 6px 12px; min-width: 150px; }
dl.summary dt { font-size: 12px; color: #444; }
dl.summary dd { margin: 0; font-size: 20px; font-weight: bold; }
dl.summary .attention dd:not(.note) { color: #a4161a; }
dl.summary dd.note { font-size: 11px; font-weight: normal; color: #444; }
nav a { margin-right: 14px; }
figure { margin: 8px 0 16px; break-inside: avoid; }
figcaption { font-size: 12px; color: #444; }
.chart-title { font-size: 13px; font-weight: bold; margin: 0 0 2px; overflow-wrap: anywhere; }
svg { display: block; max-width: 100%; height: auto; font-family: "DejaVu Sans", system-ui, sans-serif; }
svg .label, svg .tick.y { font-size: 12px; text-anchor: end; fill: #1b1b1b; }
svg .tick { font-size: 11px; text-anchor: middle; fill: #444; }
svg .value { font-size: 11px; fill: #1b1b1b; paint-order: stroke; stroke: #fff; stroke-width: 3px; }
svg .axis-title { font-size: 12px; text-anchor: middle; fill: #1b1b1b; }
svg .grid line { stroke: #ddd; stroke-width: 1; }
svg .axis { stroke: #1b1b1b; stroke-width: 1; }
svg .bar { fill: #2f5d8a; }
svg .bar.unjudged { fill: #8397ad; }
svg .bar.warn { fill: #b25e00; }
svg .bar.crit { fill: #a4161a; }
svg .threshold { stroke-width: 2; }
svg .threshold.warn { stroke: #b25e00; stroke-dasharray: 6 4; }
svg .threshold.crit { stroke: #a4161a; }
svg .threshold-label { font-size: 11px; text-anchor: middle; }
svg .threshold-label.warn { fill: #b25e00; }
svg .threshold-label.crit { fill: #a4161a; }
svg .mean { stroke: #1b1b1b; stroke-width: 1; stroke-dasharray: 4 3; }
svg .mean-label { font-size: 11px; fill: #1b1b1b; }
svg a .label { fill: #1a4f8b; text-decoration: underline; }
.cards { display: flex; flex-wrap: wrap; gap: 16px; }
.card { border: 1px solid #888; border-radius: 4px; padding: 10px; width: 480px; break-inside: avoid; }
.card p { margin: 0 0 6px; font-size: 12px; color: #333; }
table { border-collapse: collapse; margin: 4px 0 12px; }
th, td { border: 1px solid #999; padding: 3px 8px; text-align: left; }
th { background: #eee; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.warn td { background: #fff1dc; }
tr.crit td { background: #fbe3e3; }
tr.warn td:first-child { border-left: 4px solid #b25e00; }
tr.crit td:first-child { border-left: 4px solid #a4161a; }
.flag { font-size: 11px; font-weight: bold; text-transform: uppercase; margin-left: 6px; }
tr.warn .flag { color: #8a4700; }
tr.crit .flag { color: #a4161a; }
th button { all: inherit; cursor: pointer; padding: 0; border: 0; background: none; }
th[aria-sort="ascending"] button::after { content: " \2191"; }
th[aria-sort="descending"] button::after { content: " \2193"; }
.none { color: #444; font-style: italic; }
@media print {
  body { max-width: none; padding: 0; font-size: 11px; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  nav { display: none; }
  tr { break-inside: avoid; }
}
)";

// Sorts a table with data-sortable by a clicked column header; numeric
// columns (th.num) sort by each cell's data-v, or its text, as a number.
// The content security policy lets exactly this text run (by its hash).
constexpr std::string_view kScript = R"(
for (const table of document.querySelectorAll("table[data-sortable]")) {
  const body = table.tBodies[0];
  const heads = Array.from(table.tHead.rows[0].cells);
  heads.forEach((th, column) => {
    const button = document.createElement("button");
    button.type = "button";
    button.append(...th.childNodes);
    th.append(button);
    button.addEventListener("click", () => {
      const descending = th.getAttribute("aria-sort") !== "descending";
      heads.forEach((other) => other.removeAttribute("aria-sort"));
      th.setAttribute("aria-sort", descending ? "descending" : "ascending");
      const numeric = th.classList.contains("num");
      const key = (row) => {
        const cell = row.cells[column];
        const text = cell.dataset.v ?? cell.textContent;
        if (!numeric) return text;
        const value = parseFloat(text);
        return Number.isNaN(value) ? -Infinity : value;
      };
      const rows = Array.from(body.rows);
      rows.sort((a, b) => {
        const x = key(a), y = key(b);
        return (x < y ? -1 : x > y ? 1 : 0) * (descending ? -1 : 1);
      });
      body.append(...rows);
    });
  });
  table.dataset.sortable = "ready";
}
)";

// SHA-256 of kScript, base64: the only script the page allows.
constexpr std::string_view kScriptHash = "sha256-K/9vy+bDERvJS86Mum77ZYq0K+47YRpmB00+Y19ttkM=";

void write_head(std::ostream& out, const RunReport& report) {
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing may be fetched: no scripts but ours, no styles but the inline
  // one, no images, fonts, frames or connections.
  put(out,
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src '{}'; base-uri 'none'; form-action 'none'\">\n",
      kScriptHash);
  out << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  put(out, "<title>Table health of {}</title>\n", html_escape(format_frontend(report)));
  // The style sheet is an argument and not part of the format string, so its braces are copied
  // literally. It goes in unescaped, as escaping would damage its quotes and selectors.
  put(out, "<style>{}</style>\n</head>\n<body>\n", kStyle);
}

struct Summary {
  size_t tables = 0;
  double total_bytes = 0;
  size_t skewed = 0;
  // Counts partitions and not the tables they belong to.
  size_t replica_partitions = 0;
};

Summary summarize(const RunReport& report, const CheckThresholds& thresholds) {
  Summary summary;
  summary.tables = report.tables.size();
  for (const auto& table : report.tables) {
    summary.total_bytes += table.data_size_bytes;
    // Tables that were not judged add to the table count and the total size but not to this one.
    if (is_skewed(skew_level(table, thresholds))) ++summary.skewed;
  }
  for (const auto& table : report.replica_tables) {
    summary.replica_partitions += table.replica_partitions.size();
  }
  return summary;
}

// The term, value and note are written without escaping, which lets a caller use entities such as
// &amp;ge; in a note; text from the report has to be escaped before it comes here.
void write_summary_figure(std::ostream& out, std::string_view term, std::string_view value,
                          std::string_view note, bool attention) {
  put(out, "<div{}><dt>{}</dt><dd>{}</dd>", attention ? " class=\"attention\"" : "", term, value);
  // An empty note writes no element, since a blank one would still take up a line in the box.
  if (!note.empty()) put(out, "<dd class=\"note\">{}</dd>", note);
  out << "</div>\n";
}

void write_header(std::ostream& out, const RunReport& report, const CheckThresholds& thresholds) {
  const Summary summary = summarize(report, thresholds);
  const std::string replica = number_or_none(report.replica);
  out << "<header>\n<h1>Table health report</h1>\n";
  put(out,
      "<p class=\"meta\">Frontend <strong>{}</strong> &middot; made {} &middot; took {:.1f} s "
      "&middot; requested replication number <strong>{}</strong></p>\n",
      html_escape(format_frontend(report)), format_time(report.generated_at),
      report.duration_seconds, replica);
  out << "<dl class=\"summary\">\n";
  write_summary_figure(out, "tables measured", std::to_string(summary.tables), "", false);
  write_summary_figure(out, "total data", format_size(summary.total_bytes), "", false);
  write_summary_figure(
      out, "skewed tables", std::to_string(summary.skewed),
      fmt::format("tablet_cv &ge; {}, at least {}, 2 tablets", format_double(thresholds.skew_warn),
                  format_size(thresholds.min_size_bytes)),
      summary.skewed > 0);
  // Drawn as needing attention only when partitions were found and the thresholds do not rate such
  // a finding as ok.
  write_summary_figure(
      out, fmt::format("partitions with replication number {}", replica),
      std::to_string(summary.replica_partitions), "",
      summary.replica_partitions > 0 && thresholds.replica_partitions != Level::ok);
  write_summary_figure(out, "problems", std::to_string(report.problems.size()), "",
                       !report.problems.empty());
  out << "</dl>\n</header>\n";
  // Each target is the id of a section written further down, so an id renamed there has to be
  // renamed here as well.
  out << "<nav><a href=\"#skew\">Most skewed tables</a><a href=\"#backends\">Bytes per "
         "backend</a><a href=\"#overview\">All tables</a><a href=\"#partitions\">Partitions</a>"
         "<a href=\"#problems\">Problems</a></nav>\n";
}

// Ranks count from 0 and ids from 1, so rank 0 is "table-1", the same number its card's heading
// shows. The skew chart and the cards both call this, which keeps links and targets in step.
std::string card_id(size_t rank) { return fmt::format("table-{}", rank + 1); }

void write_skew_chart(std::ostream& out, ChartIds& ids,
                      const std::vector<const TableHealthRecord*>& skewed,
                      const CheckThresholds& thresholds) {
  put(out, "<section id=\"skew\">\n<h2>The {} most skewed tables</h2>\n", kSkewChartTables);
  // The section still appears, because the navigation leads to it; the section of cards is left
  // out for the same empty list.
  if (skewed.empty()) {
    out << "<p class=\"none\">No table has two or more tablets with a defined spread.</p>\n"
           "</section>\n";
    return;
  }
  HorizontalChart chart;
  chart.kind = "skew";
  chart.title = "tablet_cv of the most skewed tables";
  chart.axis_title = "tablet_cv: spread of tablet sizes over their mean (no unit)";
  chart.caption = fmt::format(
      "Highest tablet_cv first; dashed line: warning at {}, solid line: critical at {}. Tables "
      "below {} are not judged (pale bars). A name leads to the table's tablet sizes.",
      format_double(thresholds.skew_warn), format_double(thresholds.skew_crit),
      format_size(thresholds.min_size_bytes));
  // The threshold lines use the same figures the tables are judged by, so a bar that crosses a
  // line can still be pale when its table is too small to be judged.
  chart.lines = {{thresholds.skew_warn, "warn", "warning " + format_double(thresholds.skew_warn)},
                 {thresholds.skew_crit, "crit", "critical " + format_double(thresholds.skew_crit)}};
  std::string listing;
  for (size_t rank = 0; rank < skewed.size(); ++rank) {
    const TableHealthRecord& table = *skewed[rank];
    const auto level = skew_level(table, thresholds);
    const std::string name = qualified_name(table);
    const std::string cv = format_ratio(table.figures.cv);
    // Three outcomes are kept apart: a table too small to judge must not read as "ok". level_word
    // is reached only after is_skewed has ruled out ok.
    std::string verdict = level ? (is_skewed(level) ? level_word(*level) : "ok") : "not judged";
    // Dereferencing cv relies on most_skewed having kept only tables with a finite value.
    chart.bars.push_back(
        {name, *table.figures.cv, cv, level_class(level),
         fmt::format("{}: tablet_cv {}, {} tablets, {} ({})", name, cv, table.figures.tablet_count,
                     format_size(table.data_size_bytes), verdict),
         card_id(rank)});
    listing += fmt::format("{}{} {} ({})", listing.empty() ? "" : "; ", name, cv, verdict);
  }
  chart.description = "tablet_cv per table, highest first: " + listing + ".";
  write_horizontal_chart(out, ids, chart);
  out << "</section>\n";
}

void write_table_cards(std::ostream& out, ChartIds& ids,
                       const std::vector<const TableHealthRecord*>& skewed) {
  // No bar links to a card when the list is empty, so nothing is left pointing at a missing id.
  if (skewed.empty()) return;
  out << "<section id=\"sizes\">\n<h2>Tablet sizes and backends of these tables</h2>\n"
         "<p>Each table's tablet sizes, smallest to largest: one huge tablet shows as a spike at "
         "the right, a long tail as a slow rise. Where the tablet listing names backends, the "
         "table's data on each of them follows.</p>\n"
         "<div class=\"cards\">\n";
  for (size_t rank = 0; rank < skewed.size(); ++rank) {
    const TableHealthRecord& table = *skewed[rank];
    const TabletFigures& figures = table.figures;
    const std::string name = qualified_name(table);
    // The id has to come from the rank in the list the skew chart was given, or its links would
    // open another table's card.
    put(out, "<article class=\"card\" id=\"{}\">\n<h3>{}. {}</h3>\n", card_id(rank), rank + 1,
        html_escape(name));
    put(out,
        "<p>tablet_cv {} &middot; {} tablets &middot; {} &middot; mean {} &middot; largest/mean "
        "{}",
        format_ratio(figures.cv), figures.tablet_count, format_size(table.data_size_bytes),
        format_size(figures.mean_bytes), format_ratio(figures.max_to_mean));
    // Shown only when it is known, whereas the other ratios fall back to "n/a"; a table whose
    // listing names no backends would otherwise carry an empty figure.
    if (figures.backend_max_to_mean) {
      put(out, " &middot; backend largest/mean {}", format_ratio(figures.backend_max_to_mean));
    }
    out << "</p>\n";
    write_size_profile(out, ids, table);
    if (!figures.backend_bytes.empty()) {
      HorizontalChart chart = backend_chart("Bytes per backend of " + name, figures.backend_bytes);
      // The width matches the size profile above and fits the 480 pixel card. With 130 for labels
      // and 80 for values, 250 units remain for the bars, and labels are cut at 16 characters
      // instead of 40.
      chart.width = 460;
      chart.label_width = 130;
      chart.value_width = 80;
      chart.label_characters = 16;
      chart.caption = "The table's data on each backend that holds some of its tablets.";
      write_horizontal_chart(out, ids, chart);
    }
    out << "</article>\n";
  }
  out << "</div>\n</section>\n";
}

void write_cluster_backends(std::ostream& out, ChartIds& ids, const RunReport& report) {
  out << "<section id=\"backends\">\n<h2>Bytes per backend</h2>\n";
  // Adds up the tables' figures anew instead of taking them from the cards, which cover only the
  // most skewed tables.
  const auto totals = cluster_backend_bytes(report.tables);
  if (totals.empty()) {
    out << "<p class=\"none\">The tablet listings named no backends.</p>\n</section>\n";
    return;
  }
  // backend_chart takes a vector of pairs as a single table holds it, so the map is copied into
  // one; the copy keeps the map's backend order.
  HorizontalChart chart =
      backend_chart("Bytes per backend, all measured tables",
                    std::vector<std::pair<std::string, double>>(totals.begin(), totals.end()));
  chart.caption =
      "The data of every measured table whose tablet listing names its backends, summed per "
      "backend.";
  write_horizontal_chart(out, ids, chart);
  out << "</section>\n";
}

void write_overview(std::ostream& out, const RunReport& report, const CheckThresholds& thresholds) {
  out << "<section id=\"overview\">\n<h2>All tables</h2>\n"
         "<p>Most tablet replicas first, as in the text report. Marked rows are skewed tables; "
         "with JavaScript a click on a column title sorts by it.</p>\n"
         "<table data-sortable>\n<thead><tr><th>database_name</th><th>table_name</th>"
         "<th class=\"num\">datasize of table(/MB)</th><th class=\"num\">replica_counts</th>"
         "<th class=\"num\">avg of tablet datasize(/MB)</th>"
         "<th class=\"num\">standard deviation of tablet datasize</th>"
         "<th class=\"num\">tablet_cv</th></tr></thead>\n<tbody>\n";
  // Rows keep the report's order, which is what the text above the table describes; nothing is
  // sorted here.
  for (const auto& table : report.tables) {
    const auto level = skew_level(table, thresholds);
    // Only warnings and critical rows get a class, so an unjudged table looks like any other row
    // here, unlike in the skew chart.
    if (is_skewed(level)) {
      put(out, "<tr class=\"{}\">", level_class(level));
    } else {
      out << "<tr>";
    }
    put(out,
        "<td>{}</td><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>"
        "<td class=\"num\">{}</td><td class=\"num\">{}</td>",
        html_escape(table.db_name), html_escape(table.tb_name), format_double(table.data_size),
        table.replica_counts, format_double(table.mean), format_double(table.sqrt));
    const auto& cv = table.figures.cv;
    // data-v gives the script the unrounded number, so 0.501 and 0.504 sort apart although both
    // cells show 0.50. A missing value leaves it empty, which the script fails to parse and ranks
    // below every number.
    put(out, "<td class=\"num\" data-v=\"{}\">{}", cv ? fmt::format("{}", *cv) : "",
        format_ratio(cv));
    // The word repeats what the row's colour says, so the mark survives for readers who cannot
    // tell the colours apart.
    if (is_skewed(level)) put(out, "<span class=\"flag\">{}</span>", level_word(*level));
    out << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
  if (report.tables.empty()) out << "<p class=\"none\">No table was measured.</p>\n";
  out << "</section>\n";
}

void write_partitions(std::ostream& out, const RunReport& report) {
  const std::string number = number_or_none(report.replica);
  // Escaped once here and appended to names that are already escaped, so the sum must not be
  // escaped again.
  const std::string schema_label = html_escape("(schema is " + number + " replica)");
  put(out,
      "<section id=\"partitions\">\n<h2>Partitions with replication number {}</h2>\n"
      "<table>\n<thead><tr><th>database_name</th><th>table_name</th><th>partition of {} "
      "replica</th></tr></thead>\n<tbody>\n",
      number, number);
  // Counts the rows written instead of testing for an empty table list, because a listed table may
  // have no such partition.
  size_t rows = 0;
  for (const auto& table : report.replica_tables) {
    const std::string db = html_escape(table.db_name);
    const std::string tb = html_escape(table.tb_name) + (table.is_schema ? schema_label : "");
    for (const auto& partition : table.replica_partitions) {
      put(out, "<tr><td>{}</td><td>{}</td><td>{}</td></tr>\n", db, tb, html_escape(partition));
      ++rows;
    }
  }
  out << "</tbody>\n</table>\n";
  if (rows == 0)
    put(out, "<p class=\"none\">No partition has replication number {}.</p>\n", number);
  out << "</section>\n";
}

// The kind's name in the machine-readable formats, underscores shown as
// blanks: "database not found".
std::string problem_kind(Problem::Kind kind) {
  std::string label = problem_kind_name(kind);
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}

void write_problems(std::ostream& out, const RunReport& report) {
  out << "<section id=\"problems\">\n<h2>Problems of the run</h2>\n";
  // An empty list gets a plain word and no table, and returns early with the section closed.
  if (report.problems.empty()) {
    out << "<p class=\"none\">None.</p>\n</section>\n";
    return;
  }
  out << "<table>\n<thead><tr><th>kind</th><th>database</th><th>table</th><th>message</th></tr>"
         "</thead>\n<tbody>\n";
  for (const auto& problem : report.problems) {
    put(out, "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", problem_kind(problem.kind),
        html_escape(problem.database), html_escape(problem.table), html_escape(problem.message));
  }
  out << "</tbody>\n</table>\n</section>\n";
}

}  // namespace

// Makes text fit for element content and for quoted attributes alike, since both kinds of quote
// are replaced. For example, a<b becomes a&amp;lt;b. It must be applied once per text: a second
// pass would escape the ampersands of the first and show the entities as letters.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : escaped_utf8(text)) {
    // The comparison below needs the unsigned value: where char is signed, the bytes of a
    // multi-byte UTF-8 character are negative, would count as below 0x20 and be replaced.
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters are not valid in an HTML text, so they become the replacement
        // character, which shows that something stood there. Tab, newline and carriage return are
        // ordinary white space and stay.
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) {
          out += "\uFFFD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

void render_html(const RunReport& report, const CheckThresholds& thresholds, std::ostream& out) {
  // Lives for one page, so numbering starts at 1 in each report and the same report gives the same
  // ids.
  ChartIds ids;
  const auto skewed = most_skewed(report.tables);
  write_head(out, report);
  write_header(out, report, thresholds);
  out << "<main>\n";
  write_skew_chart(out, ids, skewed, thresholds);
  write_table_cards(out, ids, skewed);
  write_cluster_backends(out, ids, report);
  write_overview(out, report, thresholds);
  write_partitions(out, report);
  write_problems(out, report);
  // The script has to stand between its tags byte for byte as in kScript, the newlines at both
  // ends included. The hash in the page's policy covers exactly that text, so a browser refuses to
  // run it after any change unless kScriptHash is computed anew.
  put(out, "</main>\n<script>{}</script>\n</body>\n</html>\n", kScript);
}
