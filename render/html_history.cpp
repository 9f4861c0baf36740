/*
 * Writes the parts of the HTML page that depend on recorded runs: a summary sentence, a mark for
 * each finding, and a section with the changes and the charts over time. The three public
 * functions write or return nothing when the model has no history. Within a history, the
 * comparison with an earlier run may be absent too, and each writer then words this case
 * separately. Findings of the present run and recorded ones are both turned into FindingRow
 * values, so that one function writes both tables. Charts are prepared here as LineChart values
 * and drawn by write_line_chart.
 */
#include "render/html_history.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "report/table_figures.h"
#include "report/vocabulary.h"
#include "utils/time_text.h"

namespace {

// A finding's place as this part writes it, for the run's findings and the
// recorded ones alike: "sales.orders partition p1".
std::string subject(std::string_view database, std::string_view table,
                    std::optional<std::string_view> partition) {
  std::string text = std::string(database) + "." + std::string(table);
  if (partition) text += " partition " + std::string(*partition);
  // The whole place is escaped here, so the result is HTML and must not be escaped again.
  return html_escape(text);
}

std::string subject(const FindingPlace& place) {
  return subject(place.database, place.table, place.partition);
}

// The common shape of present and recorded findings. `where` comes from subject() and is already
// HTML, while the other three fields are raw text that write_finding_rows escapes.
struct FindingRow {
  std::string severity;
  std::string kind;
  std::string where;
  std::string text;
};

// `none` is written as it stands, in place of a table that would have only headings.
void write_finding_rows(std::ostream& out, const std::vector<FindingRow>& rows,
                        std::string_view none) {
  if (rows.empty()) {
    put(out, "<p class=\"none\">{}</p>\n", none);
    return;
  }
  out << "<table>\n<thead><tr><th>severity</th><th>kind</th><th>where</th><th>finding</th></tr>"
         "</thead>\n<tbody>\n";
  for (const FindingRow& row : rows) {
    // Escaping `where` once more would show a name with "&" as "&amp;" on the page.
    put(out, "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", html_escape(row.severity),
        html_escape(spaced(row.kind)), row.where, html_escape(row.text));
  }
  out << "</tbody>\n</table>\n";
}

// Call it only with a history present. finding_is_new runs parallel to model.findings, so the same
// index must be used for both, and the model's order is kept.
std::vector<FindingRow> new_findings(const ReportModel& model) {
  std::vector<FindingRow> rows;
  for (size_t i = 0; i < model.findings.size(); ++i) {
    if (!model.history->finding_is_new[i]) continue;
    const Finding& finding = model.findings[i];
    rows.push_back({std::string(severity_name(finding.severity)),
                    std::string(finding.kind_row().name), subject(finding.place()),
                    finding.text()});
  }
  return rows;
}

// These rows are read from the recorded changes rather than from the model's findings. Severity
// and kind are already text there, so no names need looking up.
std::vector<FindingRow> resolved_findings(const history::Changes& changes) {
  std::vector<FindingRow> rows;
  for (const history::Finding& finding : changes.resolved_findings) {
    rows.push_back({finding.severity, finding.kind,
                    subject(finding.database, finding.table, finding.partition), finding.text});
  }
  return rows;
}

// With no names the title is left out as well, so no empty sentence appears.
void write_table_names(std::ostream& out, std::string_view title,
                       const std::vector<history::TableName>& names) {
  if (names.empty()) return;
  put(out, "<p>{}: ", title);
  for (size_t i = 0; i < names.size(); ++i)
    put(out, "{}{}", i ? ", " : "", subject(names[i].database, names[i].table, std::nullopt));
  out << ".</p>\n";
}

// Gives a chart's points in words for its description, such as "<date>: 1.50 GB" entries joined by
// semicolons. The text stays raw, because open_chart escapes the description.
std::string listing(const std::vector<TimePoint>& points, const SizeUnit& unit, int decimals) {
  std::string text;
  for (const TimePoint& point : points) {
    text += fmt::format("{}{:%Y-%m-%d}: {:.{}f}{}{}", text.empty() ? "" : "; ", point.at,
                        point.value / unit.bytes, decimals, *unit.name ? " " : "", unit.name);
  }
  return text;
}

void write_table_charts(std::ostream& out, ChartIds& ids, const ReportModel& model) {
  const std::vector<TableSeries>& series = model.history->series;
  if (series.empty()) return;
  put(out,
      "<h3>Size and {} of the tables with a finding, over the recorded runs</h3>\n"
      "<div class=\"cards\">\n",
      kTabletCvName);
  for (const TableSeries& table : series) {
    // A series names its table by its index in model.tables, so the two must come from the same
    // model.
    const TableHealthRecord& record = *model.tables[table.table].record;
    const std::string name = dotted_name(record);
    LineChart size;
    size.kind = "history-size";
    size.title = "Size of " + name;
    size.axis_title = "size";
    LineChart cv;
    cv.kind = "history-cv";
    cv.title = fmt::format("{} of {}", kTabletCvName, name);
    cv.axis_title = kTabletCvName;
    double largest = 0;
    for (const history::SeriesPoint& point : table.points) {
      size.points.push_back({point.at, point.data_size_bytes});
      largest = std::max(largest, point.data_size_bytes);
      // Runs without this figure are skipped, so this chart can have fewer points than the size
      // chart. The run count in its description is therefore taken from its own points.
      if (point.cv) cv.points.push_back({point.at, *point.cv});
    }
    // The unit is chosen after the loop, once the largest size over all runs is known, and before
    // the texts that use it. A table that grew past a gigabyte has its early sizes written in
    // gigabytes too.
    size.unit = chart_unit(largest);
    size.axis_title = fmt::format("size ({})", size.unit.name);
    size.description = fmt::format("Size of {} in {} runs: {}.", name, size.points.size(),
                                   listing(size.points, size.unit, 2));
    // The unit keeps its default, an empty name and a divisor of 1, so the values appear as
    // recorded.
    cv.description = fmt::format("{} of {} in {} runs: {}.", kTabletCvName, name, cv.points.size(),
                                 listing(cv.points, cv.unit, 2));
    put(out, "<article class=\"card\">\n<h3>{}</h3>\n", html_escape(name));
    write_line_chart(out, ids, size);
    if (!cv.points.empty()) write_line_chart(out, ids, cv);
    out << "</article>\n";
  }
  out << "</div>\n";
}

}  // namespace

// Gives the count of new findings in either case, and the resolved ones only when there is an
// earlier run to compare with.
void write_new_since(std::ostream& out, const ReportModel& model) {
  if (!model.history) return;
  const HistoryView& history = *model.history;
  // This text contains markup and is inserted below without escaping, which works because only
  // numbers are filled in.
  const std::string counted =
      fmt::format("<strong>{} new</strong> (first seen within the last {} hours), marked below",
                  history.new_finding_count(), history.new_within_hours);
  if (!history.changes) {
    put(out,
        "<p class=\"new-since\">{}; no earlier complete run is recorded to compare with.</p>\n",
        counted);
    return;
  }
  // The link leads to the id that write_history_section gives its section. That section is written
  // under the same condition, a history being present, so change the id in both places.
  put(out,
      "<p class=\"new-since\">{}; {} resolved since {} UTC (see <a "
      "href=\"#history\">what changed</a>).</p>\n",
      counted, history.changes->resolved_findings.size(), utc_time_text(history.changes->since));
}

// `finding` is an index into model.findings, which finding_is_new and first_seen follow in step.
// The result is HTML to be inserted as it is. The time of first sight is given for older findings
// too, and only the word "new" depends on the flag.
std::string new_mark(const ReportModel& model, size_t finding) {
  if (!model.history) return "";
  const HistoryView& history = *model.history;
  return fmt::format("{}<br><small>first seen {:%Y-%m-%d %H:%M} UTC</small>",
                     history.finding_is_new[finding] ? " <strong class=\"new\">new</strong>" : "",
                     history.first_seen[finding]);
}

// Pass the same `ids` as for the page's other charts, or ids would repeat within the page.
void write_history_section(std::ostream& out, ChartIds& ids, const ReportModel& model) {
  if (!model.history) return;
  const HistoryView& history = *model.history;
  out << "<section id=\"history\">\n";
  if (history.changes) {
    const history::Changes& changes = *history.changes;
    put(out, "<h2>What changed since {} UTC</h2>\n", utc_time_text(changes.since));
    put(out,
        "<p>Compared with the last complete run of this cluster, these databases and these "
        "table patterns: {} new (first seen within the last {} hours), {} resolved.</p>\n",
        history.new_finding_count(), history.new_within_hours, changes.resolved_findings.size());
    write_finding_rows(out, new_findings(model), "No finding is new.");
    write_table_names(out, "Tables that appeared", changes.appeared);
    write_table_names(out, "Tables that disappeared", changes.disappeared);
    out << "<h3>Resolved since then</h3>\n";
    write_finding_rows(out, resolved_findings(changes), "No finding was resolved.");
  } else {
    out << "<h2>The recorded runs</h2>\n"
           "<p class=\"none\">No earlier complete run of this cluster, these databases and "
           "these table patterns is recorded.</p>\n";
  }
  // The charts do not depend on the comparison, so they follow in both cases. They write nothing
  // when there are no series.
  write_table_charts(out, ids, model);
  out << "</section>\n";
}
