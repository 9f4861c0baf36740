/*
 * Builds the HTML page's text pieces and draws its charts as inline SVG. Each chart writer finds
 * its largest value, lets round_axis choose a scale, and maps values to coordinates with small
 * lambdas. It then writes between open_chart and close_chart, which must come in pairs. Elements
 * are written in painting order, because later SVG elements cover earlier ones. Names stay raw
 * until they are written, where html_escape is applied once. The ChartIds object passed along
 * gives each chart its own ids, so charts on one page should share it.
 */
#include "render/html_charts.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "utils/text.h"

namespace {

// In UTF-8 the bytes after the first of a character have the form 10xxxxxx. For the bytes C3 A9
// the test is false for C3 and true for A9, so counting the false ones counts code points.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// An axis from 0 to a round value at or above `largest`, with about `ticks`
// steps of 1, 2 or 5 times a power of ten.
struct Axis {
  // The defaults are the axis used when there is nothing to scale by. Its max is above zero, so
  // callers can divide by it.
  double max = 1;
  double step = 1;
  int decimals = 0;
};

// For a largest value of 37 and 5 ticks, rough is 7.4 and power is 1. None of 1, 2 and 5 reaches
// 7.4, so the step is 10 and the axis ends at 40. For 0.9, rough is 0.18 and power 0.1, which
// gives a step of 0.2, an end of 1.0 and one decimal.
Axis round_axis(double largest, int ticks) {
  // Written as a negation so that NaN, for which each comparison is false, also takes this exit,
  // before the logarithm.
  if (!(largest > 0) || !std::isfinite(largest)) return {};
  const double rough = largest / ticks;
  const int exponent = static_cast<int>(std::floor(std::log10(rough)));
  const double power = std::pow(10.0, exponent);
  double step = 10 * power;
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) {
      step = factor * power;
      break;
    }
  }
  Axis axis;
  axis.step = step;
  // The small subtraction absorbs rounding error: a quotient of 3.0000000000000004 would otherwise
  // round up to 4 and add an empty step.
  axis.max = std::ceil(largest / step - 1e-9) * step;
  // Enough decimals to show the step's one significant digit: 0.5 needs one, 0.05 needs two. The
  // small addition keeps a logarithm that lands just below -2 from being taken as -3.
  axis.decimals = step >= 1 ? 0 : -static_cast<int>(std::floor(std::log10(step) + 1e-9));
  return axis;
}

// Opens a figure with its SVG, whose accessible name and description are
// its <title> and <desc>.
void open_chart(std::ostream& out, ChartIds& ids, std::string_view kind, double width,
                double height, std::string_view title, std::string_view description) {
  // One id serves both elements, as in "chart-1-title" and "chart-1-desc", and aria-labelledby
  // refers to exactly these. The kind is written as it stands into attributes, so it has to be a
  // plain word, while title and description are escaped here and must arrive raw.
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

// The caption belongs to the figure, so it is written after the SVG is closed and before the
// figure is.
void close_chart(std::ostream& out, std::string_view caption) {
  out << "</svg>\n";
  if (!caption.empty()) put(out, "<figcaption>{}</figcaption>\n", html_escape(caption));
  out << "</figure>\n";
}

// Rows are 22 high and bars 15, which leaves a gap of 7 between bars. The top margin holds the
// threshold labels, and the bottom one holds the tick labels and, below them, the axis title.
constexpr double kRowHeight = 22;
constexpr double kBarHeight = 15;
constexpr double kTopMargin = 26;
constexpr double kBottomMargin = 44;

}  // namespace

// Apply it once, at the point of writing: a second pass would turn "&amp;" into "&amp;amp;" and
// show the reference to the reader.
std::string html_escape(std::string_view text) {
  // Names are nearly always printable ASCII without markup characters or a
  // backslash (which may start the spelling \x): such text passes unchanged,
  // without the copy escaped_utf8 makes and the walk below.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'' &&
           c != '\\';
  });
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // This has to come before the walk: with stray bytes already spelled out, the walk can copy the
  // bytes of multi-byte characters one at a time and still produce valid UTF-8.
  const std::string valid = escaped_utf8(text);
  for (size_t pos = 0; pos < valid.size(); ++pos) {
    const char c = valid[pos];
    const unsigned char byte = static_cast<unsigned char>(c);
    // A bidirectional formatting character is shown as a control character
    // is, so that it cannot reorder the page's text around it.
    if (const size_t length = bidi_control_length(valid, pos)) {
      out += "\uFFFD";
      // The loop's own increment skips the last byte of the sequence.
      pos += length - 1;
      continue;
    }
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
        // Tab, line feed and carriage return are the control characters below 0x20 that are kept.
        // Bytes from 0x80 up are parts of longer characters and are copied.
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) {
          out += "\uFFFD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// At most `limit` code points of `text`, the last one an ellipsis when cut:
// chart labels have a fixed width; the full name stays in the bar's tooltip.
std::string shorten(std::string_view text, size_t limit) {
  size_t code_points = 0;
  size_t cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(text[i])) continue;
    // Remembers the byte where the last allowed code point starts, since the ellipsis takes its
    // place. With a limit of 4, "orders" is cut at byte 3 and becomes "ord" plus the ellipsis.
    // Cutting at the start of a code point never splits a character.
    if (code_points + 1 == limit) cut = i;
    ++code_points;
  }
  // A text of exactly `limit` code points has set a cut position too, but it fits and is returned
  // whole.
  if (code_points <= limit) return std::string(text);
  return std::string(text.substr(0, cut)) + "\u2026";
}

// The result is not escaped; whoever writes it into the page has to do that.
std::string dotted_name(const TableHealthRecord& table) {
  return table.db_name + "." + table.tb_name;
}

// Charts use gigabytes once the largest value reaches one, megabytes below.
SizeUnit chart_unit(double largest_bytes) {
  return largest_bytes >= kGigabytes.bytes ? kGigabytes : kMegabytes;
}

std::string format_size(double bytes, SizeUnit unit) { return size_text(bytes, unit); }

std::string format_size(double bytes) {
  // Terabytes are considered only here, for a size that stands alone. Charts choose through
  // chart_unit and stay in gigabytes however large the values are.
  const SizeUnit unit = bytes >= kTerabytes.bytes ? kTerabytes : chart_unit(bytes);
  return format_size(bytes, unit);
}

std::string format_ratio(std::optional<double> value) {
  // A missing value, an infinity and NaN all read the same.
  if (!value || !std::isfinite(*value)) return "n/a";
  return fmt::format("{:.2f}", *value);
}

// Horizontal bars, one row each, labels on the left, values at the bar ends,
// an axis with round ticks below, and optional threshold lines across.
void write_horizontal_chart(std::ostream& out, ChartIds& ids, const HorizontalChart& chart) {
  // The plot gets the width that the label and value columns leave: with the defaults, 960 - 300 -
  // 90 = 570. The height grows with the bars: ten of them need 26 + 220 + 44 = 290.
  const double plot_left = chart.label_width;
  const double plot_width = chart.width - chart.label_width - chart.value_width;
  const double plot_top = kTopMargin;
  const double plot_height = kRowHeight * static_cast<double>(chart.bars.size());
  const double height = plot_top + plot_height + kBottomMargin;

  double largest = 0;
  // Bar values are divided by the unit here, but threshold values are not: a line must already be
  // given in the axis unit. Lines count towards the scale, so a threshold above all the bars still
  // falls inside the plot.
  for (const auto& bar : chart.bars) largest = std::max(largest, bar.value / chart.unit.bytes);
  for (const auto& line : chart.lines) largest = std::max(largest, line.value);
  const Axis axis = round_axis(largest, 5);
  // Clamping keeps bars within the plot and makes a negative value a bar of no width, since an SVG
  // width must not be negative.
  const auto x_of = [&](double value) {
    return plot_left + plot_width * std::clamp(value / axis.max, 0.0, 1.0);
  };

  open_chart(out, ids, chart.kind, chart.width, height, chart.title, chart.description);
  out << "<g class=\"grid\">\n";
  // The extra half step makes sure the last tick is drawn, although repeated addition may carry it
  // slightly past max. With a step of 0.2 and a max of 1 the loop runs up to 1.1, so 1.2 stays
  // out.
  for (double tick = 0; tick <= axis.max + axis.step / 2; tick += axis.step) {
    const double x = x_of(tick);
    put(out, "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>", x, plot_top, x,
        plot_top + plot_height);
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
    // A title inside the group serves as the tooltip for both the label and the bar of the row.
    if (!bar.tooltip.empty()) put(out, "<title>{}</title>", html_escape(bar.tooltip));
    // Shortening comes before escaping. The other way round, a reference such as "&amp;" would
    // count as five characters and could be cut in the middle.
    const std::string label = html_escape(shorten(bar.label, chart.label_characters));
    const double text_y = y + kBarHeight - 3;
    if (bar.link.empty()) {
      put(out, "<text class=\"label\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text>", plot_left - 6, text_y,
          label);
    } else {
      // The link is the target's id without the leading "#", which is added here.
      put(out, "<a href=\"#{}\"><text class=\"label\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text></a>",
          bar.link, plot_left - 6, text_y, label);
    }
    put(out,
        "<rect class=\"bar {}\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\"/>"
        "</g>\n",
        bar.css_class, plot_left, y + 2, bar_end - plot_left, kBarHeight);
  }
  // Drawn after the bars so that the line stays visible along their left ends.
  put(out, "<line class=\"axis\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>\n",
      plot_left, plot_top, plot_left, plot_top + plot_height);
  for (const auto& line : chart.lines) {
    const double x = x_of(line.value);
    // The line starts 4 above the plot and its label sits 8 above, within the top margin.
    put(out,
        "<line class=\"threshold {}\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>"
        "<text class=\"threshold-label {}\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text>\n",
        line.css_class, x, plot_top - 4, x, plot_top + plot_height, line.css_class, x, plot_top - 8,
        html_escape(line.text));
  }
  // Values last, so that threshold lines never cross them.
  for (size_t i = 0; i < chart.bars.size(); ++i) {
    const HorizontalBar& bar = chart.bars[i];
    // The text starts 4 past the bar's end. A bar that fills the axis ends at the plot's right
    // edge, and its value then lies in the width reserved by value_width. The baseline matches
    // that of the label.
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
  // The margins leave a plot of 386 by 152.
  constexpr double kWidth = 460, kHeight = 210;
  constexpr double kLeft = 62, kRight = 12, kTop = 14, kBottom = 44;
  constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;
  const TabletFigures& figures = table.figures;
  const std::vector<double>& sizes = figures.size_profile;

  double largest = 0;
  for (double size : sizes) {
    // Infinities and NaN are left out of the scale: one infinite size would make round_axis fall
    // back to its default axis. They are drawn with no height.
    if (std::isfinite(size)) largest = std::max(largest, size);
  }
  const SizeUnit unit = chart_unit(largest);
  const Axis axis = round_axis(largest / unit.bytes, 4);
  // Takes bytes, not axis units. SVG's y grows downwards, so a share of 0 maps to the bottom of
  // the plot at 166 and a share of 1 to the top at 14.
  const auto y_of = [&](double bytes) {
    const double share =
        std::isfinite(bytes) ? std::clamp(bytes / unit.bytes / axis.max, 0.0, 1.0) : 0;
    return kTop + kPlotHeight * (1 - share);
  };

  const std::string name = dotted_name(table);
  const size_t drawn = sizes.size();
  // The profile must arrive sorted ascending, as nothing is sorted here: its first entry is read
  // as the smallest size and its last as the largest. For an even count the median is the upper of
  // the two middle entries: with 4 sizes it is the third. The test for zero guards these reads.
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
    // Ticks count in axis units and y_of expects bytes, so the tick is converted back.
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
  // The profile may hold fewer points than there are tablets. With 1000 tablets and 200 points,
  // the title says that 200 are shown.
  const std::string x_title =
      drawn < static_cast<size_t>(figures.tablet_count)
          ? fmt::format("{} tablets, smallest to largest ({} evenly spaced shown)",
                        figures.tablet_count, drawn)
          : fmt::format("{} tablets, smallest to largest", figures.tablet_count);
  put(out, "<text class=\"axis-title\" x=\"{:.1f}\" y=\"{:.1f}\">{}</text>\n",
      kLeft + kPlotWidth / 2, kHeight - 8, x_title);

  // Bars a few pixels wide keep a gap; narrower ones touch.
  const double pitch = drawn > 0 ? kPlotWidth / static_cast<double>(drawn) : kPlotWidth;
  // With 100 bars the pitch is 3.86 and each bar is 2.86 wide. With 200 the pitch is 1.93, where a
  // gap of 1 would take about half of each bar.
  const double bar_width = pitch >= 3 ? pitch - 1 : pitch;
  out << "<g class=\"bars\">\n";
  for (size_t i = 0; i < drawn; ++i) {
    const double top = y_of(sizes[i]);
    // Position and width carry two decimals because bars can be narrower than a pixel, where
    // coarser rounding would show as uneven spacing.
    put(out, "<rect class=\"bar\" x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{:.1f}\"/>\n",
        kLeft + pitch * static_cast<double>(i), top, bar_width, kTop + kPlotHeight - top);
  }
  out << "</g>\n";
  put(out, "<line class=\"axis\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>\n",
      kLeft, kTop + kPlotHeight, kLeft + kPlotWidth, kTop + kPlotHeight);
  // Without bars, or with a mean that is not finite, there is no sensible height for the line. It
  // is drawn after the bars so that they do not hide it.
  if (std::isfinite(figures.mean_bytes) && drawn > 0) {
    const double y = y_of(figures.mean_bytes);
    put(out,
        "<line class=\"mean\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>"
        "<text class=\"mean-label\" x=\"{:.1f}\" y=\"{:.1f}\">mean</text>\n",
        kLeft, y, kLeft + kPlotWidth, y, kLeft + 4, y - 3);
  }
  close_chart(out, "");
}

// Fills in the chart's data and leaves the layout at its defaults; nothing is drawn until
// write_horizontal_chart gets the result. The bars keep the order of the input.
HorizontalChart backend_chart(std::string title,
                              const std::vector<std::pair<std::string, double>>& named_bytes) {
  HorizontalChart chart;
  chart.kind = "backends";
  double largest = 0;
  for (const auto& entry : named_bytes) largest = std::max(largest, entry.second);
  // One unit, chosen from the largest value, serves all bars, so the written sizes can be compared
  // directly.
  chart.unit = chart_unit(largest);
  std::string listing;
  for (const auto& [name, value] : named_bytes) {
    const std::string size = format_size(value, chart.unit);
    // The value stays in bytes, because the chart writer does the division by the unit.
    chart.bars.push_back({name, value, size, "", name + ": " + size, ""});
    listing += fmt::format("{}{}: {}", listing.empty() ? "" : "; ", name, size);
  }
  chart.description = "Bytes per backend. " + listing + ".";
  chart.axis_title = fmt::format("data on the backend ({})", chart.unit.name);
  chart.title = std::move(title);
  return chart;
}

// Points must come oldest first, because the first and last entries set the range of the time
// axis.
void write_line_chart(std::ostream& out, ChartIds& ids, const LineChart& chart) {
  constexpr double kWidth = 300, kHeight = 150;
  constexpr double kLeft = 52, kRight = 14, kTop = 12, kBottom = 34;
  constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;
  const std::vector<TimePoint>& points = chart.points;
  double largest = 0;
  for (const TimePoint& point : points) {
    if (std::isfinite(point.value)) largest = std::max(largest, point.value / chart.unit.bytes);
  }
  const Axis axis = round_axis(largest, 3);
  const auto y_of = [&](double value) {
    const double share =
        std::isfinite(value) ? std::clamp(value / chart.unit.bytes / axis.max, 0.0, 1.0) : 0;
    return kTop + kPlotHeight * (1 - share);
  };
  // With no points both ends are the same time, and the date labels below are left out.
  const auto first = points.empty() ? std::chrono::sys_seconds{} : points.front().at;
  const auto last = points.empty() ? first : points.back().at;
  const double span = static_cast<double>((last - first).count());
  const auto x_of = [&](std::chrono::sys_seconds at) {
    // A single run, or runs at one moment, have no span to divide by and are placed in the middle.
    if (span <= 0) return kLeft + kPlotWidth / 2;
    // Distances follow time, not the number of runs: points at days 0, 1 and 4 lie at x 52, 110.5
    // and 286.
    return kLeft + kPlotWidth * static_cast<double>((at - first).count()) / span;
  };

  open_chart(out, ids, chart.kind, kWidth, kHeight, chart.title, chart.description);
  for (double tick = 0; tick <= axis.max + axis.step / 2; tick += axis.step) {
    const double y = y_of(tick * chart.unit.bytes);
    put(out,
        "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#ddd\"/>"
        "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" text-anchor=\"end\" "
        "fill=\"#444\">{:.{}f}</text>\n",
        kLeft, y, kLeft + kPlotWidth, y, kLeft - 5, y + 4, tick, axis.decimals);
  }
  put(out,
      "<text x=\"12\" y=\"{:.1f}\" font-size=\"11\" text-anchor=\"middle\" fill=\"#1b1b1b\" "
      "transform=\"rotate(-90 12 {:.1f})\">{}</text>\n",
      kTop + kPlotHeight / 2, kTop + kPlotHeight / 2, html_escape(chart.axis_title));
  if (!points.empty()) {
    put(out,
        "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" fill=\"#444\">{:%Y-%m-%d}</text>"
        "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" text-anchor=\"end\" "
        "fill=\"#444\">{:%Y-%m-%d}</text>\n",
        kLeft, kHeight - 12, first, kLeft + kPlotWidth, kHeight - 12, last);
  }
  std::string line;
  for (const TimePoint& point : points) {
    // A value that is not finite is left out, so the line joins its neighbours directly.
    if (!std::isfinite(point.value)) continue;
    line +=
        fmt::format("{}{:.1f},{:.1f}", line.empty() ? "" : " ", x_of(point.at), y_of(point.value));
  }
  put(out,
      "<polyline class=\"line\" points=\"{}\" fill=\"none\" stroke=\"#1d4e89\" "
      "stroke-width=\"2\"/>\n",
      line);
  // The circles carry the tooltips, and they make a lone point visible, since a line through one
  // point has no length.
  for (const TimePoint& point : points) {
    if (!std::isfinite(point.value)) continue;
    // A figure without a unit has an empty unit name, and then no space follows the number.
    put(out,
        "<circle class=\"point\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2.5\" fill=\"#1d4e89\">"
        "<title>{:%Y-%m-%d %H:%M} UTC: {:.{}f}{}{}</title></circle>\n",
        x_of(point.at), y_of(point.value), point.at, point.value / chart.unit.bytes, chart.decimals,
        *chart.unit.name ? " " : "", chart.unit.name);
  }
  close_chart(out, "");
}
