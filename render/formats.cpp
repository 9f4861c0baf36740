#include "render/formats.h"

#include <fstream>
#include <stdexcept>

#include "render/html_page.h"
#include "render/json.h"
#include "render/prometheus.h"
#include "render/text_tables.h"

namespace {

void render_tables(const ReportModel& model, const CarriedOver&, std::ostream& out) {
  render_report_tables(model, out);
}

void render_json_document(const ReportModel& model, const CarriedOver&, std::ostream& out) {
  render_json(model, out);
}

void render_html_page(const ReportModel& model, const CarriedOver&, std::ostream& out) {
  render_html(model, out);
}

// A Prometheus document keeps the last success time of the one it replaces
// when its own run failed, and a run that could not log in, read the
// database listing or end in time replaces it with a document saying the run
// is down, so that a staleness alert on the last success time still fires.
void render_prometheus_document(const ReportModel& model, const CarriedOver& previous,
                                std::ostream& out) {
  render_prometheus(model, out, previous.last_success);
}

CarriedOver read_prometheus_previous(std::istream& previous) {
  return CarriedOver{read_last_success(previous)};
}

void render_prometheus_failed_run(const FailedRun& run, std::ostream& out) {
  render_prometheus_down(run.at, run.previous.last_success, run.labels, out);
}

// --history-show's table prints one table's figures without its name.
void render_recorded_table_framed(const std::string&, const std::string&,
                                  const std::vector<RecordedTablePoint>& points,
                                  std::ostream& out) {
  render_table_history_table(points, out);
}

}  // namespace

const std::vector<FormatRow>& report_formats() {
  static const std::vector<FormatRow> formats = {
      {.format = ReportFormat::table,
       .name = "table",
       .history_noun = "a table",
       .render = render_tables,
       .needs = {},
       .for_terminal = true,
       .render_recorded_runs = render_history_runs_table,
       .render_recorded_table = render_recorded_table_framed},
      {.format = ReportFormat::json,
       .name = "json",
       .history_noun = "json",
       .render = render_json_document,
       .needs = {.backends = true,
                 .findings = true,
                 .table_details = true,
                 .changes = true,
                 .table_changes = true,
                 .verdict = true},
       .render_recorded_runs = render_history_runs_json,
       .render_recorded_table = render_table_history_json},
      {.format = ReportFormat::prometheus,
       .name = "prometheus",
       .render = render_prometheus_document,
       .needs = {.backends = true, .findings = true, .table_details = true},
       .read_previous = read_prometheus_previous,
       .render_failed_run = render_prometheus_failed_run},
      {.format = ReportFormat::html,
       .name = "html",
       .render = render_html_page,
       .needs = {.backends = true,
                 .findings = true,
                 .table_details = true,
                 .size_profiles = true,
                 .table_series = true,
                 .changes = true,
                 .verdict = true}},
  };
  return formats;
}

const FormatRow& format_row(ReportFormat format) {
  for (const FormatRow& row : report_formats()) {
    if (row.format == format) return row;
  }
  throw std::logic_error("a report format without its row");
}

CarriedOver carried_over(const FormatRow& format, const std::string& path) {
  if (!format.read_previous) return {};
  std::ifstream previous(path);
  if (!previous) return {};
  return format.read_previous(previous);
}
