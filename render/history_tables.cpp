#include "render/history_tables.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "render/json.h"
#include "render/text_grid.h"
#include "utils/sizes.h"
#include "utils/text.h"

namespace {

using json = nlohmann::ordered_json;

json text(std::string_view value) { return json(escaped_utf8(value)); }

std::string frontend_text(const std::string& host, int port) {
  // An IPv6 address is bracketed so the port stays readable.
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string databases_text(const std::vector<std::string>& databases) {
  if (databases.empty()) return "(all)";
  std::string text;
  for (const std::string& name : databases) text += (text.empty() ? "" : ",") + name;
  return text;
}

std::string time_text(history::Seconds at) { return fmt::format("{:%Y-%m-%d %H:%M:%S}", at); }

json number_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? json(*value) : json(nullptr);
}

void write_document(const json& document, std::ostream& out) {
  out << document.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

}  // namespace

void render_history_runs_table(const std::vector<history::RunSummary>& runs, std::ostream& out) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(runs.size());
  for (const history::RunSummary& run : runs) {
    rows.push_back({std::to_string(run.id), time_text(run.started_at),
                    run.key.cluster_name ? printable_line(*run.key.cluster_name) : "",
                    printable_line(frontend_text(run.key.frontend_host, run.key.frontend_port)),
                    printable_line(databases_text(run.key.databases)), printable_line(run.status),
                    fmt::format("{:.1f}", run.duration_seconds), std::to_string(run.table_count),
                    std::to_string(run.finding_count)});
  }
  out << render_table({"run", "started (UTC)", "cluster", "frontend", "databases", "status",
                       "duration (s)", "tables", "findings"},
                      rows);
}

void render_history_runs_json(const std::vector<history::RunSummary>& runs, std::ostream& out) {
  json list = json::array();
  for (const history::RunSummary& run : runs) {
    json databases = json::array();
    for (const std::string& name : run.key.databases) databases.push_back(text(name));
    list.push_back(
        json{{"id", run.id},
             {"started_at", utc_timestamp(run.started_at)},
             {"cluster", run.key.cluster_name ? text(*run.key.cluster_name) : json(nullptr)},
             {"frontend", {{"host", text(run.key.frontend_host)}, {"port", run.key.frontend_port}}},
             {"databases", std::move(databases)},
             {"status", text(run.status)},
             {"duration_seconds", run.duration_seconds},
             {"table_count", run.table_count},
             {"finding_count", run.finding_count}});
  }
  write_document(json{{"runs", std::move(list)}}, out);
}

void render_table_history_table(const std::vector<RecordedTablePoint>& points, std::ostream& out) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(points.size());
  for (const RecordedTablePoint& recorded : points) {
    const history::SeriesPoint& point = recorded.point;
    rows.push_back({time_text(point.at),
                    printable_line(frontend_text(recorded.frontend_host, recorded.frontend_port)),
                    format_double(std::round(point.data_size_bytes / kMegabytes.bytes * 100) / 100),
                    point.cv ? fmt::format("{:.3f}", *point.cv) : "n/a"});
  }
  out << render_table({"started (UTC)", "frontend", "datasize of table(/MB)", "tablet_cv"}, rows);
}

void render_table_history_json(const std::string& database, const std::string& table,
                               const std::vector<RecordedTablePoint>& points, std::ostream& out) {
  json list = json::array();
  for (const RecordedTablePoint& recorded : points) {
    list.push_back(json{
        {"started_at", utc_timestamp(recorded.point.at)},
        {"frontend", {{"host", text(recorded.frontend_host)}, {"port", recorded.frontend_port}}},
        {"data_size_bytes", recorded.point.data_size_bytes},
        {"tablet_cv", number_or_null(recorded.point.cv)}});
  }
  write_document(
      json{{"database", text(database)}, {"table", text(table)}, {"runs", std::move(list)}}, out);
}
