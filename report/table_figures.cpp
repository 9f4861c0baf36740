/*
 * Holds one constant table that ties each per-table figure to the names it is published under and
 * to the function that reads it from a TableHealthRecord. The small readers come first, because
 * the rows store pointers to them. A compile-time check then proves that a row's position equals
 * its enum value, and the two functions at the end rely on this: one hands out the whole table for
 * loops, the other indexes it directly.
 */
#include "report/table_figures.h"

#include <array>

namespace {

std::optional<double> figure_data_bytes(const TableHealthRecord& r) { return r.data_size_bytes; }
int64_t figure_replicas(const TableHealthRecord& r) { return r.replica_counts; }
// The two counts have two readers each: this one widens to double so that a count fits the same
// `value` signature as the other figures, while the int64_t one keeps it exact. A double holds
// whole numbers exactly only up to 2^53.
std::optional<double> figure_replicas_value(const TableHealthRecord& r) {
  return static_cast<double>(r.replica_counts);
}
int64_t figure_tablets(const TableHealthRecord& r) { return r.figures.tablet_count; }
std::optional<double> figure_tablets_value(const TableHealthRecord& r) {
  return static_cast<double>(r.figures.tablet_count);
}
std::optional<double> figure_mean_bytes(const TableHealthRecord& r) { return r.figures.mean_bytes; }
std::optional<double> figure_stddev_bytes(const TableHealthRecord& r) {
  return r.figures.stddev_bytes;
}
std::optional<double> figure_cv(const TableHealthRecord& r) { return r.figures.cv; }
std::optional<double> figure_max_over_mean(const TableHealthRecord& r) {
  return r.figures.max_to_mean;
}
std::optional<double> figure_backend_max_over_mean(const TableHealthRecord& r) {
  return r.figures.backend_max_to_mean;
}

// The array's size comes from the enum's last member, so a new figure enlarges it by itself. Only
// the two counts set `whole`, and the backend figure alone names no `history_column`. Designated
// initializers must follow the order in which TableFigureRow declares its members.
constexpr std::array<TableFigureRow, static_cast<size_t>(TableFigure::count)> kFigureRows = {{
    {.figure = TableFigure::data_bytes,
     .json_key = "data_size_bytes",
     .metric = "healthy_report_table_data_bytes",
     .help = "Data of the table in bytes, summed over its partitions.",
     .history_column = "data_size_bytes",
     .value = figure_data_bytes},
    {.figure = TableFigure::tablet_replicas,
     .json_key = "replica_count",
     .metric = "healthy_report_table_tablet_replicas",
     .help = "Tablet replicas of the table: replication number times buckets.",
     .history_column = "replica_count",
     .value = figure_replicas_value,
     .whole = figure_replicas},
    {.figure = TableFigure::tablets,
     .json_key = "tablet_count",
     .metric = "healthy_report_table_tablets",
     .help = "Rows of the table's tablet listing.",
     .history_column = "tablet_count",
     .page_label = "tablets",
     .value = figure_tablets_value,
     .whole = figure_tablets},
    {.figure = TableFigure::tablet_mean_bytes,
     .json_key = "tablet_mean_bytes",
     .metric = "healthy_report_table_tablet_size_mean_bytes",
     .help = "Mean tablet size in bytes.",
     .history_column = "mean_bytes",
     .page_label = "mean",
     .value = figure_mean_bytes},
    {.figure = TableFigure::tablet_stddev_bytes,
     .json_key = "tablet_stddev_bytes",
     .metric = "healthy_report_table_tablet_size_stddev_bytes",
     .help = "Standard deviation of the tablet sizes in bytes.",
     .history_column = "spread_bytes",
     .value = figure_stddev_bytes},
    {.figure = TableFigure::tablet_cv,
     .json_key = kTabletCvName,
     .metric = "healthy_report_table_tablet_size_cv",
     .help = "Standard deviation of the tablet sizes over their mean.",
     .history_column = "cv",
     .page_label = kTabletCvName,
     .value = figure_cv},
    {.figure = TableFigure::tablet_max_over_mean,
     .json_key = "tablet_max_to_mean",
     .metric = "healthy_report_table_tablet_size_max_over_mean",
     .help = "Largest tablet of the table over its mean tablet size.",
     .history_column = "max_to_mean",
     .page_label = "largest/mean",
     .value = figure_max_over_mean},
    {.figure = TableFigure::backend_max_over_mean,
     .json_key = "backend_max_to_mean",
     .metric = "healthy_report_table_backend_max_over_mean",
     .help = "The table's bytes on its fullest backend over the mean of its backends.",
     .page_label = "backend largest/mean",
     .subject = FigureSubject::backends,
     .value = figure_backend_max_over_mean},
}};

// Swapping the rows of tablet_mean_bytes (3) and tablet_stddev_bytes (4), for example, puts figure
// 4 at index 3 and returns false. `history_column`, `page_label` and `whole` go unchecked, since
// some rows leave them out.
constexpr bool figure_rows_complete() {
  for (size_t i = 0; i < kFigureRows.size(); ++i) {
    const TableFigureRow& row = kFigureRows[i];
    if (static_cast<size_t>(row.figure) != i || !row.value) return false;
    if (row.json_key.empty() || row.metric.empty() || row.help.empty()) return false;
  }
  return true;
}
static_assert(figure_rows_complete(), "every figure needs its row, in the order of TableFigure");

}  // namespace

// The span views static storage, so callers may keep it for the whole run.
std::span<const TableFigureRow> table_figure_rows() { return kFigureRows; }

// Constant-time lookup without a bounds check: `figure` must be a real figure, as
// TableFigure::count would index one past the end.
const TableFigureRow& table_figure(TableFigure figure) {
  return kFigureRows[static_cast<size_t>(figure)];
}
