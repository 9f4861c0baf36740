/*
 * Prints a history file's recorded runs, or one table's figures across them. show_history opens
 * the file for reading, loads the run list and hands it to the chosen format's renderer when no
 * table is named. Otherwise it refuses a table the file does not know, and table_points gathers
 * the series frontend by frontend before they are printed as one.
 */
#include "healthy_report/history_show.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "history/history_file.h"
#include "render/formats.h"
#include "render/history_tables.h"
#include "utils/text.h"

namespace {

// The table's figures in every recorded run, whatever the frontend, oldest
// first.
std::vector<RecordedTablePoint> table_points(history::HistoryFile& file,
                                             const std::vector<history::RunSummary>& runs,
                                             const std::string& database,
                                             const std::string& table) {
  // The set drops repeats, so a frontend with many runs is queried once.
  std::set<std::pair<std::string, int>> frontends;
  for (const history::RunSummary& run : runs)
    frontends.insert({run.key.frontend_host, run.key.frontend_port});
  std::vector<RecordedTablePoint> points;
  for (const auto& [host, port] : frontends) {
    history::RunKey key;
    key.frontend_host = host;
    key.frontend_port = port;
    // The count of runs over all frontends is at least any one frontend's share.
    for (const history::SeriesPoint& point :
         file.table_series(key, database, table, std::max<size_t>(runs.size(), 1)))
      points.push_back({host, port, point});
  }
  // The series were appended one frontend after another, so sorting interleaves them; points with
  // equal times stay in host and port order.
  std::stable_sort(points.begin(), points.end(),
                   [](const RecordedTablePoint& a, const RecordedTablePoint& b) {
                     return a.point.at < b.point.at;
                   });
  return points;
}

}  // namespace

void show_history(const RunOptions& options, std::ostream& out) {
  history::HistoryFile file(*options.history, history::HistoryFile::Access::read);
  const std::vector<history::RunSummary> runs = file.runs();
  const FormatRow& format = format_row(options.format);
  if (!options.history_show->table) {
    format.render_recorded_runs(runs, out);
    return;
  }
  const auto& [database, table] = *options.history_show->table;
  if (!file.knows_table(database, table)) {
    throw history::HistoryError(printable_line(
        fmt::format("History file {} holds no table {}.{}", *options.history, database, table)));
  }
  const std::vector<RecordedTablePoint> points = table_points(file, runs, database, table);
  format.render_recorded_table(database, table, points, out);
}
