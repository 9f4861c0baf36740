/*
 * Prints recorded runs, or one table's figures over them, to a stream as a framed text table or as
 * an indented JSON document. The table functions first turn each record into a row of strings and
 * hand the finished rows to render_table. The JSON functions write members straight through a
 * JsonWriter in document order, and end_document closes the output. The tables round figures and
 * use words or blanks for missing values, while JSON passes the numbers on unrounded and writes
 * null.
 */
#include "render/history_tables.h"

#include <fmt/format.h>

#include <cmath>

#include "render/json_writer.h"
#include "report/table_figures.h"
#include "utils/framed_table.h"
#include "utils/number_text.h"
#include "utils/sizes.h"
#include "utils/text.h"
#include "utils/time_text.h"

namespace {

// Only a colon in the host decides on brackets: "fe1" with port 9030 gives "fe1:9030", and "::1"
// gives "[::1]:9030".
std::string frontend_text(const std::string& host, int port) {
  // An IPv6 address is bracketed so the port stays readable.
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// An empty list stands for no restriction, so it is spelled out instead of leaving a blank cell.
// Names are joined by a comma without a space: "a" and "b" give "a,b". JSON writes the same empty
// list as an empty array.
std::string databases_text(const std::vector<std::string>& databases) {
  if (databases.empty()) return "(all)";
  std::string text;
  for (const std::string& name : databases) text += (text.empty() ? "" : ",") + name;
  return text;
}

// Call it right after key(): it writes a value in both cases, so the key is never left without
// one, and null stays distinct from a measured 0.
void optional_number(JsonWriter& w, const std::optional<double>& value) {
  if (value) {
    w.number(*value);
  } else {
    w.null();
  }
}

// Adds one whole member to an object the caller has already begun, and leaves that object open for
// further members.
void frontend_member(JsonWriter& w, const std::string& host, int port) {
  w.key("frontend");
  w.begin_object();
  w.key("host");
  w.text(host);
  w.key("port");
  w.integer(port);
  w.end_object();
}

// The document ends with a line break, as the other JSON documents do.
void end_document(JsonWriter& w) {
  // Called after the outermost object is closed. The flush comes last so that it covers the line
  // break too.
  w.raw("\n");
  w.flush();
}

}  // namespace

void render_history_runs_table(const std::vector<history::RunSummary>& runs, std::ostream& out) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(runs.size());
  for (const history::RunSummary& run : runs) {
    // The cells follow the order of the nine headings passed to render_table below, so a new
    // column has to be added in both places. Recorded texts go through printable_line, while
    // numbers and times are formatted here. A run without a cluster name gets an empty cell.
    rows.push_back({std::to_string(run.id), utc_time_text(run.started_at),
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
  JsonWriter w(out, JsonLayout::indented);
  w.begin_object();
  w.key("runs");
  w.begin_array();
  for (const history::RunSummary& run : runs) {
    w.begin_object();
    w.key("id");
    w.integer(run.id);
    w.key("started_at");
    w.string(utc_timestamp(run.started_at));
    w.key("cluster");
    if (run.key.cluster_name) {
      w.text(*run.key.cluster_name);
    } else {
      w.null();
    }
    frontend_member(w, run.key.frontend_host, run.key.frontend_port);
    w.key("databases");
    // The array is written even when it has no names, so readers find the same members in each
    // run.
    w.begin_array();
    for (const std::string& name : run.key.databases) w.text(name);
    w.end_array();
    w.key("status");
    w.text(run.status);
    w.key("duration_seconds");
    w.number(run.duration_seconds);
    w.key("table_count");
    w.integer(run.table_count);
    w.key("finding_count");
    w.integer(run.finding_count);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  end_document(w);
}

void render_table_history_table(const std::vector<RecordedTablePoint>& points, std::ostream& out) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(points.size());
  for (const RecordedTablePoint& recorded : points) {
    const history::SeriesPoint& point = recorded.point;
    // The size is rounded to hundredths of a megabyte before it is formatted: 1.23456 MB becomes
    // 123.456, then 123, then 1.23.
    rows.push_back({utc_time_text(point.at),
                    printable_line(frontend_text(recorded.frontend_host, recorded.frontend_port)),
                    format_double(std::round(point.data_size_bytes / kMegabytes.bytes * 100) / 100),
                    point.cv ? fmt::format("{:.3f}", *point.cv) : "n/a"});
  }
  out << render_table(
      {"started (UTC)", "frontend", "datasize of table(/MB)", std::string(kTabletCvName)}, rows);
}

void render_table_history_json(const std::string& database, const std::string& table,
                               const std::vector<RecordedTablePoint>& points, std::ostream& out) {
  JsonWriter w(out, JsonLayout::indented);
  w.begin_object();
  w.key("database");
  w.text(database);
  w.key("table");
  w.text(table);
  w.key("runs");
  w.begin_array();
  for (const RecordedTablePoint& recorded : points) {
    w.begin_object();
    w.key("started_at");
    w.string(utc_timestamp(recorded.point.at));
    frontend_member(w, recorded.frontend_host, recorded.frontend_port);
    w.key("data_size_bytes");
    w.number(recorded.point.data_size_bytes);
    // The key is the same constant that heads the column in the text table, so both outputs name
    // the figure alike.
    w.key(kTabletCvName);
    optional_number(w, recorded.point.cv);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  end_document(w);
}
