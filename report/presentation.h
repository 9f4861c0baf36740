#pragma once
// What the run's options ask the formats to show beyond the judgement: the
// overview's order and length, the findings at the terminal, the Prometheus
// labels and backend series. The model carries it, so that every format
// reads it from one place and none takes options of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Another order for the overview table: worst spread first, largest first,
// most tablet replicas first, or by name.
enum class OverviewSort { cv, size, replicas, name };

// Which bytes-per-backend series the Prometheus report carries: the
// cluster's totals per backend, one per table and backend, or none.
enum class BackendSeries { cluster, table, none };

struct Presentation {
  // Print the findings after the framed tables.
  bool findings = false;
  // The overview table's order and length when given; without them it is
  // the table as always.
  std::optional<OverviewSort> sort;
  std::optional<int64_t> top;
  // Constant labels added to every Prometheus sample, in the order given.
  std::vector<std::pair<std::string, std::string>> labels;
  BackendSeries backend_series = BackendSeries::cluster;
  // Judge the verdict. The check text, JSON and the HTML page read it, and
  // its lines take memory for every table with a finding.
  bool verdict = true;
  // Judge the findings. The framed tables show them only when asked; the
  // other formats, the verdict and the history always read them. Judging
  // keeps a few words for every finding of every table.
  bool judge_findings = true;
  // Keep the figures over the recorded runs of each table with a finding
  // (with --history). Only the HTML page charts them, and they are read
  // from the history table by table.
  bool table_series = true;
  // Compare the run with the compared run (with --history): only JSON and
  // the HTML page show what changed, and only JSON lists each table's
  // changes, a word and three figures a table.
  bool changes = true;
  bool table_changes = true;
};
