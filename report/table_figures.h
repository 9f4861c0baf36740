#pragma once
// The figures every format shows of each measured table, one row each: its
// JSON key, its Prometheus metric with the help text, its column in the run
// history, its label on the HTML page and how to read it from a table's
// record. JSON, Prometheus and the HTML page read these rows, so that a
// figure has one name per format and a new figure is one row.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "inspection/records.h"

// The spread figure of a table (standard deviation of the tablet sizes over
// their mean) as every format names it.
inline constexpr std::string_view kTabletCvName = "tablet_cv";

enum class TableFigure : uint8_t {
  data_bytes,
  tablet_replicas,
  tablets,
  tablet_mean_bytes,
  tablet_stddev_bytes,
  tablet_cv,
  tablet_max_over_mean,
  backend_max_over_mean,
  // Not a figure: how many there are. New figures go above it.
  count
};

// Which part of a table a figure describes: its tablets, or the spread of
// its bytes over the backends (which JSON writes after the bytes on each).
enum class FigureSubject : uint8_t { tablets, backends };

struct TableFigureRow {
  TableFigure figure = TableFigure::data_bytes;
  // The member of a table in JSON ("tablet_cv").
  std::string_view json_key = {};
  // The Prometheus metric and its HELP text.
  std::string_view metric = {};
  std::string_view help = {};
  // The column of the history's table_figures; empty for a figure the
  // history does not keep.
  std::string_view history_column = {};
  // How the HTML page labels it for people; empty where the page shows the
  // figure without a label.
  std::string_view page_label = {};
  FigureSubject subject = FigureSubject::tablets;
  // The figure of a table; absent (or not a finite number) when undefined.
  std::optional<double> (*value)(const TableHealthRecord&) = nullptr;
  // For a count: the figure as the whole number it is, which JSON writes
  // exactly; null for the other figures.
  int64_t (*whole)(const TableHealthRecord&) = nullptr;
};

// Every row, in the order the formats write them.
std::span<const TableFigureRow> table_figure_rows();

// The row of `figure`.
const TableFigureRow& table_figure(TableFigure figure);
