/*
 * Renders the service's figures as Prometheus exposition text and keeps the latest set behind a
 * mutex, so that one thread can replace it while others render. ServiceSeries::text() takes a copy
 * through figures() and formats it after the lock is released, so rendering does not hold up
 * set(). Each metric family is its header lines followed by its samples.
 */
#include "service/own_series.h"

#include <fmt/format.h>

#include <cmath>

#include "utils/text.h"

namespace service {

namespace {

// Escapes the characters that would end or break a quoted label value: the loop turns a"b into
// a\"b and doubles a backslash.
std::string label_value(const std::string& text) {
  std::string escaped;
  for (char c : escaped_utf8(text)) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

// `{a="1",b="2"}` of the constant labels and `own`, or nothing without any.
std::string label_set(const ServiceFigures& figures,
                      const std::vector<std::pair<std::string, std::string>>& own = {}) {
  // Still empty at the first label, which therefore gets no comma. Only values are escaped; names
  // must already be valid label names.
  std::string text;
  for (const auto* list : {&figures.labels, &own})
    for (const auto& [name, value] : *list)
      text += fmt::format("{}{}=\"{}\"", text.empty() ? "" : ",", name, label_value(value));
  return text.empty() ? text : "{" + text + "}";
}

// The help text is written as it is, so it must hold no line break.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// Numbers as the exposition format reads them: whole numbers without a
// point, others in the shortest form that reads back.
std::string number(double value) {
  // Below 1e15 a double holds whole numbers exactly: 1700000000.0 gives 1700000000, while 0.25
  // falls through to the shortest form.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
    return fmt::format("{:.0f}", value);
  return fmt::format("{}", value);
}

}  // namespace

std::string own_series_text(const ServiceFigures& figures) {
  std::string out;
  family(out, "healthy_report_build_info", "gauge", "The service's version, as a label; always 1.");
  out += fmt::format("healthy_report_build_info{} 1\n",
                     label_set(figures, {{"version", figures.version}}));
  family(out, "healthy_report_service_runs_total", "counter",
         "Runs the service finished since it started, by status.");
  // One sample per status: "ok" with 3 runs and no constant labels gives {status="ok"} 3. Without
  // any runs the family has only its header.
  for (const auto& [status, count] : figures.runs_by_status)
    out += fmt::format("healthy_report_service_runs_total{} {}\n",
                       label_set(figures, {{"status", status}}), count);
  // Left out entirely when no next run is known, as a 0 would read as a time in 1970.
  if (figures.next_run_seconds) {
    family(out, "healthy_report_next_run_timestamp_seconds", "gauge",
           "When the next run starts, in seconds since the epoch.");
    out += fmt::format("healthy_report_next_run_timestamp_seconds{} {}\n", label_set(figures),
                       number(*figures.next_run_seconds));
  }
  family(out, "healthy_report_service_run_delay_seconds", "gauge",
         "How much later than planned the last run started, as the run before it was still "
         "going.");
  out += fmt::format("healthy_report_service_run_delay_seconds{} {}\n", label_set(figures),
                     number(figures.run_delay_seconds));
  return out;
}

void ServiceSeries::set(ServiceFigures figures) {
  std::lock_guard lock(mutex_);
  figures_ = std::move(figures);
}

// Returns a copy, made while the lock is still held; a reference would let set() change it under
// the reader.
ServiceFigures ServiceSeries::figures() const {
  std::lock_guard lock(mutex_);
  return figures_;
}

std::string ServiceSeries::text() const { return own_series_text(figures()); }

}  // namespace service
