/*
 * Turns a finished report model into one HTML page, written straight to the output stream in
 * reading order with nothing built up in between. render_html sets that order; each section has a
 * writer that opens and closes its own element and leaves the model unchanged. Tables are passed
 * around as indices into model.tables, and a table's detail card is known by its rank in
 * model.detail_tables, which card_id turns into the id that links and cards share. Text goes into
 * the markup as it stands, so names and messages from the run need html_escape before they are
 * placed in a row or heading.
 */
#include "render/html_page.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "render/html_charts.h"
#include "render/html_history.h"
#include "render/html_style.h"
#include "report/table_figures.h"
#include "report/vocabulary.h"
#include "utils/number_text.h"
#include "utils/time_text.h"
#include "utils/whole_number.h"

namespace {

using Level = CheckThresholds::Level;

// A colon is the whole test for IPv6, since neither a host name nor an IPv4 address contains one:
// "::1" with port 9030 gives "[::1]:9030", while "fe1" gives "fe1:9030".
std::string format_frontend(const RunReport& report) {
  // An IPv6 address is bracketed so the port stays readable.
  if (report.frontend_host.find(':') != std::string::npos) {
    return fmt::format("[{}]:{}", report.frontend_host, report.frontend_port);
  }
  return fmt::format("{}:{}", report.frontend_host, report.frontend_port);
}

std::string format_time(std::chrono::system_clock::time_point when) {
  return utc_time_text(when) + " UTC";
}

// No level means the table was not judged, which is kept apart from ok. The style sheet has bar
// rules for unjudged, warn and crit but none for ok, so an ok bar keeps the plain bar colour. The
// overview's rows use the same names.
const char* level_class(std::optional<Level> level) {
  if (!level) return "unjudged";
  switch (*level) {
    case Level::crit:
      return "crit";
    case Level::warn:
      return "warn";
    case Level::ok:
      break;
  }
  // Level::ok leaves the switch and ends here. The switch has no default, so a compiler that warns
  // about unhandled enumerators can point to a level added later.
  return "ok";
}

// Whatever is not critical reads "warning", even Level::ok, so callers ask is_skewed first.
const char* level_word(Level level) { return level == Level::crit ? "critical" : "warning"; }

// A table that was not judged counts as not skewed. The presence test has to come first, because
// an empty optional must not be dereferenced.
bool is_skewed(std::optional<Level> level) { return level && *level != Level::ok; }

// The policy has to stand before the style element, since a policy given in a meta element does
// not govern what precedes it. The body opened at the end stays open until render_html closes it.
void write_head(std::ostream& out, const RunReport& report) {
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing may be fetched: no scripts but ours, no styles but the inline
  // one, no images, fonts, frames or connections.
  put(out,
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src '{}'; base-uri 'none'; form-action 'none'\">\n",
      kScriptHash);
  out << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // The cluster's name when it has one; else its frontend.
  put(out, "<title>Table health of {}</title>\n", html_escape(cluster_text(report)));
  // The style sheet goes in as an argument and not as part of the format string, because its own
  // braces would otherwise be read as placeholders.
  put(out, "<style>{}</style>\n</head>\n<body>\n", kStyle);
}

// The term, value and note are written without escaping, which lets the note on skewed tables
// carry an HTML entity; a caller with text from outside has to escape it first. An empty note
// leaves its element out. The attention class colours the value but not the note.
void write_summary_figure(std::ostream& out, std::string_view term, std::string_view value,
                          std::string_view note, bool attention) {
  put(out, "<div{}><dt>{}</dt><dd>{}</dd>", attention ? " class=\"attention\"" : "", term, value);
  if (!note.empty()) put(out, "<dd class=\"note\">{}</dd>", note);
  out << "</div>\n";
}

// The state as monitoring would read it, in a colour of its own.
const char* state_class(CheckState state) {
  // The returned names are the badge classes of the style sheet, so a renamed class has to change
  // in both places. A state the switch does not name is shown as unknown.
  switch (state) {
    case CheckState::ok:
      return "ok";
    case CheckState::warning:
      return "warning";
    case CheckState::critical:
      return "critical";
    case CheckState::unknown:
      break;
  }
  return "unknown";
}

// The page opens with what an operator asks first: the state, which
// cluster, and the labels the run was given; then why, in the words of the
// check's summary.
void write_opening(std::ostream& out, const ReportModel& model) {
  const std::string cluster = html_escape(cluster_text(*model.facts));
  // The verdict setting governs two places that belong together: the badge here and the summary
  // paragraph at the end. Without it the heading stands alone, and model.verdict is not read at
  // all. The header element opened in either branch is closed by write_header.
  if (!model.presentation.verdict) {
    put(out, "<header>\n<h1>Table health report of {}</h1>\n", cluster);
  } else {
    const Verdict& verdict = model.verdict;
    put(out,
        "<header>\n<h1><span class=\"badge {}\" title=\"the state --check gives\">{}</span> "
        "Table health report of {}</h1>\n",
        state_class(verdict.state), state_name(verdict.state), cluster);
  }
  const auto& labels = model.presentation.labels;
  if (!labels.empty()) {
    out << "<ul class=\"labels\" aria-label=\"labels\">";
    for (const auto& [name, value] : labels)
      put(out, "<li>{}={}</li>", html_escape(name), html_escape(value));
    out << "</ul>\n";
  }
  if (model.presentation.verdict) {
    std::string summary;
    // Joins the parts with commas, so "1 backend down" and "4 skewed" become "1 backend down, 4
    // skewed", and the full stop is added when the line is written. Escaping follows the joining
    // and so covers the whole text once.
    for (const std::string& part : model.verdict.summary)
      summary += (summary.empty() ? "" : ", ") + part;
    put(out, "<p class=\"verdict\">{}.</p>\n", html_escape(summary));
  }
}

void write_header(std::ostream& out, const ReportModel& model) {
  // The facts are dereferenced without a check, here and in the other writers, so a model must
  // have them before it is rendered.
  const RunReport& report = *model.facts;
  const CheckThresholds& thresholds = model.thresholds;
  const Tally& summary = model.tally;
  const std::string replica = number_or_none(report.replica);
  write_opening(out, model);
  put(out,
      "<p class=\"meta\">Frontend <strong>{}</strong> &middot; made {} &middot; took {:.1f} s "
      "&middot; requested replication number <strong>{}</strong></p>\n",
      html_escape(format_frontend(report)), format_time(report.generated_at),
      report.duration_seconds, replica);
  out << "<dl class=\"summary\">\n";
  write_summary_figure(out, "tables measured", std::to_string(summary.tables), "", false);
  write_summary_figure(out, "total data", format_size(summary.total_bytes), "", false);
  // The note spells out the rule behind the count with the thresholds of this run, so it follows
  // the configuration and not a fixed text. The figure is marked as soon as one table is skewed.
  write_summary_figure(
      out, "skewed tables", std::to_string(summary.skewed_tables),
      fmt::format("{} &ge; {}, at least {}, 2 tablets", kTabletCvName,
                  format_double(thresholds.skew_warn), format_size(thresholds.min_size_bytes)),
      summary.skewed_tables > 0);
  // Two conditions mark this figure: there is such a partition, and the configured level for them
  // is above ok. With the level at ok, five partitions are still counted and shown, but plainly.
  write_summary_figure(
      out, fmt::format("partitions with replication number {}", replica),
      std::to_string(summary.replica_partitions), "",
      summary.replica_partitions > 0 && thresholds.replica_partitions != Level::ok);
  write_summary_figure(out, "problems", std::to_string(model.problems.size()), "",
                       !model.problems.empty());
  // A complete run gets no figure of its own. Otherwise the note tells two cases apart: the
  // catalog was read but some tables or databases were not, or a catalog listing failed, so that
  // the report cannot know what it lacks.
  if (model.status != RunStatus::complete) {
    write_summary_figure(out, "run", std::string(run_status_name(model.status)),
                         model.catalog_read()
                             ? "some tables or databases could not be read"
                             : "a catalog listing failed: the report is incomplete",
                         true);
  }
  // Closes the header element that write_opening left open. The links written next name sections
  // that are there even when they have nothing to show; the history link alone depends on the
  // model.
  out << "</dl>\n</header>\n";
  // With --history what changed is one link away, after the findings.
  put(out,
      "<nav><a href=\"#findings\">What to look at</a>{}<a href=\"#skew\">Most skewed tables</a>"
      "<a href=\"#backends\">Bytes per backend</a><a href=\"#overview\">All tables</a>"
      "<a href=\"#partitions\">Partitions</a><a href=\"#problems\">Problems</a></nav>\n",
      model.history ? "<a href=\"#history\">What changed</a>" : "");
}

// A backend on a chart: "host (id)" when the backend listing gave its host,
// else "backend id".
std::string backend_label(const ReportModel& model, std::string_view id) {
  if (model.backend_host(id)) return model.backend_name(id);
  return "backend " + std::string(id);
}

// Works for a table's bytes per backend and the cluster's totals alike.
template <class Bytes>
std::vector<std::pair<std::string, double>> named_backends(const ReportModel& model,
                                                           const Bytes& bytes) {
  // The pairs keep the order in which the container yields its entries, and each byte count
  // becomes a double for the chart.
  std::vector<std::pair<std::string, double>> named;
  named.reserve(bytes.size());
  for (const auto& [id, value] : bytes) named.emplace_back(backend_label(model, id), value);
  return named;
}

// The rank counts from zero and the id from one, so rank 0 gives "table-1", matching the number in
// the card's heading. Links and cards both have to take their id from here, or the links lead
// nowhere.
std::string card_id(size_t rank) { return fmt::format("table-{}", rank + 1); }

// The detail card of the table at `index` of the model's tables, when it has one.
std::string card_link(const ReportModel& model, size_t index) {
  // Looks for the table's index among the cards; its position there is the rank. With
  // detail_tables holding 4, 0 and 7, index 0 is found at position 1 and gives "table-2", while
  // index 5 gives an empty string, meaning no link.
  const auto& cards = model.detail_tables;
  const auto at = std::find(cards.begin(), cards.end(), index);
  return at == cards.end() ? "" : card_id(static_cast<size_t>(at - cards.begin()));
}

// Each kind shows its worst findings and folds the rest away; the page lists
// at most kFindingRows of a kind, JSON lists them all.
constexpr size_t kOpenFindingRows = 10;
// The acknowledged findings are cut at this number too, but there it holds for all kinds together.
constexpr size_t kFindingRows = 200;

// The detail card of a finding's table, when it has one.
std::string finding_card(const ReportModel& model, const Finding& finding) {
  // A finding knows its table by name and not by index, so the cards are searched for a record
  // with the same database and table name. Both are compared because two databases can have a
  // table of the same name. A finding without a table has no card to lead to.
  if (finding.table().empty()) return "";
  for (size_t rank = 0; rank < model.detail_tables.size(); ++rank) {
    const TableHealthRecord& table = *model.tables[model.detail_tables[rank]].record;
    if (table.db_name == finding.database() && table.tb_name == finding.table())
      return card_id(rank);
  }
  return "";
}

// "2 critical, 3 warning: 1 backend down, 4 skewed"; with advice, "2
// critical, 3 warning, 5 advice: ...".
std::string finding_counts(const FindingCounts& counts) {
  // Kinds appear in the order of finding_kind_rows, and those with a count of zero are left out.
  // Critical and warning are named even at zero, advice only when there is some: "0 critical, 3
  // warning: 3 skewed". The result is plain text for the caller to escape.
  std::string kinds;
  for (const FindingKindRow& row : finding_kind_rows()) {
    const size_t count = counts.of(row.kind);
    if (count > 0)
      kinds += fmt::format("{}{} {}", kinds.empty() ? "" : ", ", count, spaced(row.name));
  }
  const size_t advice = counts.of(Severity::advice);
  return fmt::format("{} critical, {} warning{}: {}", counts.of(Severity::critical),
                     counts.of(Severity::warning),
                     advice > 0 ? fmt::format(", {} advice", advice) : "", kinds);
}

// The class of a finding's row, which gives it its colour.
const char* severity_class(Severity severity) {
  // These classes colour both the rows and the kind headings. The style sheet has no separate
  // heading rule for warn, because the base rule for kind headings already has the warning colour.
  switch (severity) {
    case Severity::critical:
      return "crit";
    case Severity::advice:
      return "advice";
    case Severity::warning:
      break;
  }
  return "warn";
}

// One kind's findings: how many of each severity, and where the first
// kFindingRows of them are in the model's findings, worst first.
struct KindFindings {
  FindingKind kind{};
  // Indexed by the numeric value of the Severity, so the enumerators have to run from zero without
  // gaps and kSeverities has to list them all.
  std::array<size_t, kSeverities.size()> severities{};
  // Counts every finding of the kind, also those past the cap on shown; the difference between the
  // two is what the page leaves out.
  size_t total = 0;
  // Positions in the model's findings and not copies, so they are valid only as long as that
  // vector is unchanged.
  std::vector<size_t> shown{};
};

// The findings by kind, the kinds in the order of their worst finding: the
// model's order is worst first, so kinds with a critical or warning finding
// come before those with advice alone.
std::vector<KindFindings> findings_by_kind(const std::vector<Finding>& findings) {
  // One pass over the findings, where a kind joins the list when it is first met. Findings of
  // kinds A, B, A give the groups A with positions 0 and 2, then B with position 1. Nothing is
  // sorted here, so the order of the groups and of the rows in them rests on the model's order.
  std::vector<KindFindings> kinds;
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& finding = findings[i];
    auto group = std::find_if(kinds.begin(), kinds.end(),
                              [&](const KindFindings& k) { return k.kind == finding.kind; });
    // Adding a group may move the whole vector, so the iterator is taken anew from insert before
    // it is used below.
    if (group == kinds.end()) group = kinds.insert(kinds.end(), KindFindings{.kind = finding.kind});
    ++group->severities[static_cast<size_t>(finding.severity)];
    ++group->total;
    // The counts above come before this cap: of 250 findings of one kind, total reaches 250 while
    // shown stops at 200.
    if (group->shown.size() < kFindingRows) group->shown.push_back(i);
  }
  return kinds;
}

// "skewed: 12 (2 critical, 10 warning)", or "tablets too small: 29 advice"
// when the kind's findings share a severity.
std::string kind_heading(const KindFindings& kind) {
  std::string severities;
  // Counts the severities that occur. When it ends at one, that severity's count equals the total,
  // so the number is given once and without brackets.
  size_t named = 0;
  for (const Severity severity : {Severity::critical, Severity::warning, Severity::advice}) {
    const size_t count = kind.severities[static_cast<size_t>(severity)];
    if (count == 0) continue;
    severities +=
        fmt::format("{}{} {}", severities.empty() ? "" : ", ", count, severity_name(severity));
    ++named;
  }
  const std::string name = spaced(finding_kind_name(kind.kind));
  if (named == 1) return fmt::format("{}: {}", name, severities);
  return fmt::format("{}: {} ({})", name, kind.total, severities);
}

// The five columns have to match the five cells of write_finding_row. The table and its body stay
// open for the rows, and write_kind_findings closes them.
void write_findings_table_head(std::ostream& out) {
  out << "<table class=\"findings\">\n<thead><tr><th>severity</th><th>where</th>"
         "<th>finding</th><th>figure</th><th>what to do</th></tr></thead>\n<tbody>\n";
}

// The model's finding `i`: its severity, where it was found (a table's name
// leads to its detail charts), its kind, figure and what to do about it.
void write_finding_row(std::ostream& out, const ReportModel& model, size_t i) {
  // The position is passed in place of the finding itself because new_mark looks the finding up by
  // the same index.
  const Finding& finding = model.findings[i];
  // Escaped here once, as the place is used either as the text of a link or on its own.
  const std::string place = html_escape(finding.place().text());
  const std::string card = finding_card(model, finding);
  // The one-line text says it all where a kind has no figure of its own.
  const std::string text = finding.text();
  std::string figure = finding.figure();
  if (figure.empty()) figure = text;
  put(out,
      "<tr class=\"{}\" title=\"{}\"><td>{}{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
      "</tr>\n",
      severity_class(finding.severity), html_escape(text), severity_name(finding.severity),
      new_mark(model, i), card.empty() ? place : fmt::format("<a href=\"#{}\">{}</a>", card, place),
      spaced(finding_kind_name(finding.kind)), html_escape(figure), html_escape(finding.advice()));
}

// A kind's heading with its counts, its ten worst findings, and the rest
// behind a <details> that opens without a script.
void write_kind_findings(std::ostream& out, const ReportModel& model, const KindFindings& kind) {
  const std::string_view name = finding_kind_name(kind.kind);
  // The first position shown is the kind's worst finding, as the model's order is worst first. It
  // exists because findings_by_kind adds a position in the same step that creates the group.
  const Severity worst = model.findings[kind.shown.front()].severity;
  put(out, "<h3 class=\"kind {}\" id=\"kind-{}\">{}</h3>\n", severity_class(worst), name,
      html_escape(kind_heading(kind)));
  // With 7 findings all are open and nothing is folded. With 250, 200 are kept: 10 are open, the
  // summary announces the other 240, the fold holds 190 rows, and a last line says that 50 more
  // are in the JSON report.
  const size_t open = std::min(kind.shown.size(), kOpenFindingRows);
  write_findings_table_head(out);
  for (size_t row = 0; row < open; ++row) write_finding_row(out, model, kind.shown[row]);
  out << "</tbody>\n</table>\n";
  // Compares with the total and not with the rows kept, so that the fold also accounts for
  // findings cut by the cap.
  if (kind.total <= open) return;
  put(out, "<details>\n<summary>The other {} {} findings</summary>\n", kind.total - open,
      spaced(name));
  write_findings_table_head(out);
  for (size_t row = open; row < kind.shown.size(); ++row)
    write_finding_row(out, model, kind.shown[row]);
  out << "</tbody>\n</table>\n";
  if (kind.shown.size() < kind.total) {
    put(out, "<p class=\"none\">&hellip; and {} more: the JSON report lists every finding.</p>\n",
        kind.total - kind.shown.size());
  }
  out << "</details>\n";
}

// What to look at first: the findings by kind, worst kinds first, each with
// its worst findings in view.
void write_findings(std::ostream& out, const ReportModel& model) {
  out << "<section id=\"findings\">\n<h2>What to look at, what to do</h2>\n";
  const std::vector<Finding>& findings = model.findings;
  if (findings.empty()) {
    // The section is written even when empty, so that the link at the top of the page has a
    // target.
    out << "<p class=\"none\">Nothing was found to look at.</p>\n</section>\n";
    return;
  }
  put(out, "<p>{}.</p>\n", html_escape(finding_counts(model.finding_counts)));
  // With --history the findings open with what is new.
  write_new_since(out, model);
  // The loop keeps the returned groups alive until it ends. Their positions refer to
  // model.findings, the vector they were built from.
  for (const KindFindings& kind : findings_by_kind(findings)) write_kind_findings(out, model, kind);
  out << "</section>\n";
}

// The findings an acknowledgement of the configuration covers: apart from
// the others, each with the acknowledgement's reason and last day. Only when
// there are some.
void write_acknowledged_findings(std::ostream& out, const ReportModel& model) {
  // Unlike the findings, this section may be missing, and so the links at the top do not name it.
  if (model.acknowledged.empty()) return;
  out << "<section id=\"acknowledged\">\n<h2>Acknowledged findings</h2>\n"
         "<p>Left out of the verdict and the alerts until the day the configuration gives "
         "(UTC).</p>\n<table class=\"findings\">\n<thead><tr><th>severity</th><th>where</th>"
         "<th>finding</th><th>until</th><th>reason</th></tr></thead>\n<tbody>\n";
  const size_t shown = std::min(model.acknowledged.size(), kFindingRows);
  for (size_t i = 0; i < shown; ++i) {
    // Each entry needs its acknowledgement: the pointer is followed for the last day and for the
    // reason without a check.
    const AcknowledgedFinding& acknowledged = model.acknowledged[i];
    const Finding& finding = acknowledged.finding;
    put(out, "<tr title=\"{}\"><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
        html_escape(finding.text()), severity_name(finding.severity),
        html_escape(finding.place().text()), spaced(finding_kind_name(finding.kind)),
        until_text(*acknowledged.acknowledgement),
        html_escape(acknowledged.acknowledgement->reason));
  }
  out << "</tbody>\n</table>\n";
  if (shown < model.acknowledged.size()) {
    put(out, "<p class=\"none\">&hellip; and {} more: the JSON report lists every finding.</p>\n",
        model.acknowledged.size() - shown);
  }
  out << "</section>\n";
}

void write_skew_chart(std::ostream& out, ChartIds& ids, const ReportModel& model) {
  const CheckThresholds& thresholds = model.thresholds;
  // Indices into model.tables, already in the order to draw; nothing is sorted or cut here. The
  // number in the heading is the constant kSkewChartTables, so a cluster with fewer tables of that
  // sort shows fewer bars than it names.
  const std::vector<size_t>& skewed = model.most_skewed;
  put(out, "<section id=\"skew\">\n<h2>The {} most skewed tables</h2>\n", kSkewChartTables);
  if (skewed.empty()) {
    out << "<p class=\"none\">No table has two or more tablets with a defined spread.</p>\n"
           "</section>\n";
    return;
  }
  HorizontalChart chart;
  chart.kind = "skew";
  chart.title = fmt::format("{} of the most skewed tables", kTabletCvName);
  chart.axis_title =
      fmt::format("{}: spread of tablet sizes over their mean (no unit)", kTabletCvName);
  chart.caption = fmt::format(
      "Highest {} first; dashed line: warning at {}, solid line: critical at {}. Tables "
      "below {} are not judged (pale bars). A linked name leads to the table's tablet sizes.",
      kTabletCvName, format_double(thresholds.skew_warn), format_double(thresholds.skew_crit),
      format_size(thresholds.min_size_bytes));
  // The line classes are those of the threshold rules in the style sheet, which dash the warning
  // line and leave the critical one solid, as the caption says.
  chart.lines = {{thresholds.skew_warn, "warn", "warning " + format_double(thresholds.skew_warn)},
                 {thresholds.skew_crit, "crit", "critical " + format_double(thresholds.skew_crit)}};
  // Collects name, figure and verdict of each bar, separated by semicolons, so that the chart's
  // description gives in words what the bars show.
  std::string listing;
  for (size_t rank = 0; rank < skewed.size(); ++rank) {
    const TableHealthRecord& table = *model.tables[skewed[rank]].record;
    const auto level = model.tables[skewed[rank]].skew;
    const std::string name = dotted_name(table);
    const std::string cv = format_ratio(table.figures.cv);
    // Three outcomes: no level reads "not judged", a level of ok reads "ok", and the rest take
    // their word from level_word.
    std::string verdict = level ? (is_skewed(level) ? level_word(*level) : "ok") : "not judged";
    // The spread is dereferenced without a check, so most_skewed may hold only tables for which it
    // is defined.
    chart.bars.push_back(
        {name, *table.figures.cv, cv, level_class(level),
         fmt::format("{}: {} {}, {} tablets, {} ({})", name, kTabletCvName, cv,
                     table.figures.tablet_count, format_size(table.data_size_bytes), verdict),
         card_link(model, skewed[rank])});
    listing += fmt::format("{}{} {} ({})", listing.empty() ? "" : "; ", name, cv, verdict);
  }
  chart.description = fmt::format("{} per table, highest first: {}.", kTabletCvName, listing);
  write_horizontal_chart(out, ids, chart);
  out << "</section>\n";
}

// How the page names a figure of a table.
std::string_view label(TableFigure figure) { return table_figure(figure).page_label; }

void write_table_cards(std::ostream& out, ChartIds& ids, const ReportModel& model) {
  // Drawn in list order without skipping any, because card_link and finding_card hand out ids by
  // the rank in this same list; a card left out would leave their links without a target.
  const std::vector<size_t>& cards = model.detail_tables;
  if (cards.empty()) return;
  put(out,
      "<section id=\"sizes\">\n<h2>Tablet sizes and backends of the tables with findings</h2>\n"
      "<p>The first {} tables with a finding, in the order of the findings. Each table's tablet "
      "sizes, smallest to largest: one huge tablet shows as a spike at the right, a long tail as "
      "a slow rise. Where the tablet listing names backends, the table's data on each of them "
      "follows.</p>\n"
      "<div class=\"cards\">\n",
      kSkewChartTables);
  for (size_t rank = 0; rank < cards.size(); ++rank) {
    const TableHealthRecord& table = *model.tables[cards[rank]].record;
    const TabletFigures& figures = table.figures;
    const std::string name = dotted_name(table);
    put(out, "<article class=\"card\" id=\"{}\">\n<h3>{}. {}</h3>\n", card_id(rank), rank + 1,
        html_escape(name));
    // The paragraph stays open after these figures so that the one on backends can be appended
    // when the table has it.
    put(out, "<p>{} {} &middot; {} {} &middot; {} &middot; {} {} &middot; {} {}",
        label(TableFigure::tablet_cv), format_ratio(figures.cv), figures.tablet_count,
        label(TableFigure::tablets), format_size(table.data_size_bytes),
        label(TableFigure::tablet_mean_bytes), format_size(figures.mean_bytes),
        label(TableFigure::tablet_max_over_mean), format_ratio(figures.max_to_mean));
    if (figures.backend_max_to_mean) {
      put(out, " &middot; {} {}", label(TableFigure::backend_max_over_mean),
          format_ratio(figures.backend_max_to_mean));
    }
    out << "</p>\n";
    write_size_profile(out, ids, table);
    if (!figures.backend_bytes.empty()) {
      HorizontalChart chart = backend_chart("Bytes per backend of " + name,
                                            named_backends(model, figures.backend_bytes));
      // A width of 460 keeps the chart inside the 480 pixels that the style sheet gives a card;
      // the two have to change together.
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

// The backend listing's rows: each backend with its host, state, tablets and
// data, and how far the fullest is above the mean.
void write_listed_backends(std::ostream& out, const ReportModel& model) {
  // A missing listing and an empty one are treated alike: no table, and the section goes on with
  // the measured bytes.
  if (!model.facts->backends || model.facts->backends->empty()) return;
  const BackendBalance& balance = model.backend_balance;
  put(out,
      "<p>The backend listing: data used largest/mean {} &middot; tablets largest/mean {}.</p>\n",
      format_ratio(balance.data), format_ratio(balance.tablets));
  out << "<table>\n<thead><tr><th>backend</th><th>alive</th><th class=\"num\">tablets</th>"
         "<th class=\"num\">data used</th><th class=\"num\">measured tables' bytes</th></tr>"
         "</thead>\n<tbody>\n";
  for (const BackendView& backend : model.backends) {
    // The row is made of the listing's facts, so a backend that the model knows only from
    // elsewhere is passed over.
    if (!backend.listed) continue;
    const BackendFacts& listed = *backend.listed;
    // An unknown state is not equal to false, so only a backend reported as not alive is marked.
    // Writing this as a negation would test whether the state is known at all.
    const bool down = listed.alive == false;
    put(out,
        "<tr{}><td>{}</td><td>{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>"
        "<td class=\"num\">{}</td></tr>\n",
        down ? " class=\"crit\"" : "", html_escape(backend.name),
        listed.alive ? (*listed.alive ? "yes" : "no") : "unknown",
        listed.tablets ? std::to_string(*listed.tablets) : "unknown",
        listed.data_bytes ? format_size(*listed.data_bytes) : "unknown",
        format_size(backend.measured_bytes));
  }
  out << "</tbody>\n</table>\n";
}

void write_cluster_backends(std::ostream& out, ChartIds& ids, const ReportModel& model) {
  out << "<section id=\"backends\">\n<h2>Bytes per backend</h2>\n";
  write_listed_backends(out, model);
  const auto& totals = model.backend_bytes;
  // The listing above and these totals have separate sources, so either can be there without the
  // other; the message speaks of the tablet listings alone.
  if (totals.empty()) {
    out << "<p class=\"none\">The tablet listings named no backends.</p>\n</section>\n";
    return;
  }
  HorizontalChart chart =
      backend_chart("Bytes per backend, all measured tables", named_backends(model, totals));
  chart.caption = fmt::format(
      "The data of every measured table whose tablet listing names its backends, summed per "
      "backend; largest/mean {}.",
      format_ratio(model.backend_balance.measured));
  write_horizontal_chart(out, ids, chart);
  out << "</section>\n";
}

void write_overview(std::ostream& out, const ReportModel& model) {
  out << "<section id=\"overview\">\n<h2>All tables</h2>\n"
         "<p>Most tablet replicas first, as in the text report. Marked rows are skewed tables; "
         "with JavaScript a click on a column title sorts by it.</p>\n"
         "<table data-sortable>\n<thead><tr><th>database_name</th><th>table_name</th>"
         "<th class=\"num\">datasize of table(/MB)</th><th class=\"num\">replica_counts</th>"
         "<th class=\"num\">avg of tablet datasize(/MB)</th>"
         "<th class=\"num\">standard deviation of tablet datasize</th>"
         "<th class=\"num\">";
  put(out, "{}</th></tr></thead>\n<tbody>\n", label(TableFigure::tablet_cv));
  // Rows come in the order of model.tables, which is what a reader without JavaScript gets. Only
  // skewed tables get a class, so an ok table and one that was not judged look the same here.
  for (const TableView& view : model.tables) {
    const TableHealthRecord& table = *view.record;
    const auto level = view.skew;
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
    // data-v holds the unrounded figure, and the sorting script prefers it to the cell's text, so
    // two tables that read alike still sort correctly. Without a figure it is empty, which the
    // script takes as minus infinity: such rows come last in descending order.
    put(out, "<td class=\"num\" data-v=\"{}\">{}", cv ? fmt::format("{}", *cv) : "",
        format_ratio(cv));
    if (is_skewed(level)) put(out, "<span class=\"flag\">{}</span>", level_word(*level));
    out << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n";
  if (model.tables.empty()) out << "<p class=\"none\">No table was measured.</p>\n";
  out << "</section>\n";
}

void write_partitions(std::ostream& out, const ReportModel& model) {
  const std::string number = number_or_none(model.facts->replica);
  // Put directly after the table's name where is_schema is set: with number 1, a table orders
  // reads "orders(schema is 1 replica)".
  const std::string schema_label = html_escape("(schema is " + number + " replica)");
  put(out,
      "<section id=\"partitions\">\n<h2>Partitions with replication number {}</h2>\n"
      "<table>\n<thead><tr><th>database_name</th><th>table_name</th><th>partition of {} "
      "replica</th><th class=\"num\">size</th></tr></thead>\n<tbody>\n",
      number, number);
  // Counts partitions and not tables, because a table in the list may have no partition to show;
  // the message below then still appears.
  size_t rows = 0;
  for (const ReplicaTableRecord* table : model.replica_tables) {
    const std::string db = html_escape(table->db_name);
    const std::string tb = html_escape(table->tb_name) + (table->is_schema ? schema_label : "");
    for (const ReplicaPartition partition : table->replica_partitions) {
      // The reference is to the loop's own copy of the partition, so it must not be kept beyond
      // this pass. A missing size reads "unknown", apart from a size of zero.
      const std::optional<double>& bytes = partition.data_bytes;
      put(out,
          "<tr><td>{}</td><td>{}</td><td>{}</td><td class=\"num\" data-v=\"{}\">{}</td></tr>\n", db,
          tb, html_escape(partition.name), bytes ? fmt::format("{}", *bytes) : "",
          bytes ? format_size(*bytes) : "unknown");
      ++rows;
    }
  }
  out << "</tbody>\n</table>\n";
  if (rows == 0)
    put(out, "<p class=\"none\">No partition has replication number {}.</p>\n", number);
  out << "</section>\n";
}

void write_problems(std::ostream& out, const ReportModel& model) {
  out << "<section id=\"problems\">\n<h2>Problems of the run</h2>\n";
  if (model.problems.empty()) {
    out << "<p class=\"none\">None.</p>\n</section>\n";
    return;
  }
  out << "<table>\n<thead><tr><th>kind</th><th>database</th><th>table</th><th>message</th></tr>"
         "</thead>\n<tbody>\n";
  for (const Problem* problem : model.problems) {
    put(out, "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
        spaced(problem_kind_name(problem->kind)), html_escape(problem->database),
        html_escape(problem->table), html_escape(problem->message));
  }
  out << "</tbody>\n</table>\n</section>\n";
}
}  // namespace

void render_html(const ReportModel& model, std::ostream& out) {
  // One object goes by reference through all four writers that draw charts, so they share its
  // state across the page; a fresh one for each section would break that.
  ChartIds ids;
  write_head(out, *model.facts);
  write_header(out, model);
  out << "<main>\n";
  write_findings(out, model);
  write_acknowledged_findings(out, model);
  // With --history, what is new since the last run follows the findings.
  write_history_section(out, ids, model);
  write_skew_chart(out, ids, model);
  write_table_cards(out, ids, model);
  write_cluster_backends(out, ids, model);
  write_overview(out, model);
  write_partitions(out, model);
  write_problems(out, model);
  // Nothing may be put between the script tags but kScript itself, not even a line break, since
  // the browser hashes exactly that text and compares it with the policy from write_head. The
  // script also has to come after the tables, because it looks them up as soon as it runs.
  put(out, "</main>\n<script>{}</script>\n</body>\n</html>\n", kScript);
}
