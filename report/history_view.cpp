#include "report/history_view.h"

#include <chrono>
#include <cmath>
#include <unordered_map>

#include "report/vocabulary.h"

namespace {

std::optional<double> finite(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<double> finite(const std::optional<double>& value) {
  return value ? finite(*value) : std::nullopt;
}

history::TableFigures table_figures(const TableHealthRecord& record) {
  history::TableFigures table;
  table.database = record.db_name;
  table.table = record.tb_name;
  table.data_size_bytes = finite(record.data_size_bytes);
  table.replica_count = record.replica_counts;
  table.tablet_count = record.figures.tablet_count;
  table.mean_bytes = finite(record.figures.mean_bytes);
  table.spread_bytes = finite(record.figures.stddev_bytes);
  table.cv = finite(record.figures.cv);
  table.max_to_mean = finite(record.figures.max_to_mean);
  table.partitions.reserve(record.partitions.size());
  for (const PartitionFacts& partition : record.partitions) {
    table.partitions.push_back({partition.name, partition.replication_num,
                                finite(partition.data_bytes), partition.buckets});
  }
  return table;
}

history::Finding recorded_finding(const Finding& finding) {
  history::Finding recorded;
  recorded.kind = finding_kind_name(finding.kind);
  recorded.severity = severity_name(finding.severity);
  recorded.database = finding.database();
  recorded.table = finding.table();
  if (finding.partition()) recorded.partition = *finding.partition();
  recorded.value = finite(finding.value);
  recorded.threshold = finite(finding.threshold);
  recorded.text = finding.text();
  return recorded;
}

std::chrono::sys_seconds run_time(const RunReport& facts) {
  return std::chrono::floor<std::chrono::seconds>(facts.generated_at);
}

// The recorded figures of a table with this run's appended, at most
// kHistoryPoints, oldest first; only finite sizes.
std::vector<history::SeriesPoint> series_with_this_run(const HistoryInput& input,
                                                       const TableHealthRecord& record,
                                                       std::chrono::sys_seconds now) {
  std::vector<history::SeriesPoint> points;
  if (input.recorded_series) {
    points = input.recorded_series(record.db_name, record.tb_name);
    if (points.size() > kHistoryPoints - 1)
      points.erase(points.begin(), points.end() - static_cast<std::ptrdiff_t>(kHistoryPoints - 1));
  }
  // A size that is not a finite number makes no point, as in the file.
  if (std::isfinite(record.data_size_bytes))
    points.push_back({now, record.data_size_bytes, finite(record.figures.cv)});
  return points;
}

// For each of the model's tables, whether a finding names it. The names are
// looked up through views of the records' names, which stay where they are.
std::vector<bool> tables_with_a_finding(const ReportModel& model) {
  std::unordered_map<history::TableRef, bool, history::TableRefHash> named;
  named.reserve(model.tables.size());
  for (const TableView& table : model.tables)
    named.emplace(history::TableRef{table.record->db_name, table.record->tb_name}, false);
  for (const Finding& finding : model.findings) {
    const auto found = named.find({finding.database(), finding.table()});
    if (found != named.end()) found->second = true;
  }
  std::vector<bool> with_finding;
  with_finding.reserve(model.tables.size());
  for (const TableView& table : model.tables)
    with_finding.push_back(named.at({table.record->db_name, table.record->tb_name}));
  return with_finding;
}

// Marks the findings the compared run did not have. compare_runs keeps the
// current run's order, so its new findings are a subsequence of `recorded`.
std::vector<bool> new_marks(const std::vector<history::Finding>& recorded,
                            const std::optional<history::Changes>& changes) {
  std::vector<bool> marks(recorded.size(), !changes);
  if (!changes) return marks;
  size_t next = 0;
  for (size_t i = 0; i < recorded.size() && next < changes->new_findings.size(); ++i) {
    if (recorded[i] == changes->new_findings[next]) {
      marks[i] = true;
      ++next;
    }
  }
  return marks;
}

}  // namespace

size_t HistoryView::new_finding_count() const {
  size_t count = 0;
  for (const bool is_new : finding_is_new) count += is_new ? 1 : 0;
  return count;
}

history::RunKey run_key(const RunReport& facts) {
  history::RunKey key;
  key.frontend_host = facts.frontend_host;
  key.frontend_port = facts.frontend_port;
  key.databases = facts.configured_databases;
  key.include = facts.include;
  key.exclude = facts.exclude;
  return key;
}

history::RunRecord run_record(const ReportModel& model) {
  const RunReport& facts = *model.facts;
  history::RunRecord run;
  run.started_at = run_time(facts);
  run.key = run_key(facts);
  run.status = std::string(run_status_name(model.status));
  run.duration_seconds = facts.duration_seconds;
  run.tables.reserve(model.tables.size());
  for (const TableView& table : model.tables) run.tables.push_back(table_figures(*table.record));
  run.findings.reserve(model.findings.size());
  for (const Finding& finding : model.findings) run.findings.push_back(recorded_finding(finding));
  return run;
}

void view_history(const HistoryInput& input, ReportModel& model) {
  const std::chrono::sys_seconds now = run_time(*model.facts);
  // The tables with a finding before the forecast: a table the forecast
  // warns of is added as its finding is.
  const std::vector<bool> with_finding = tables_with_a_finding(model);
  const size_t judged = model.findings.size();

  HistoryView view;
  view.new_only = input.new_only;
  for (size_t i = 0; i < model.tables.size(); ++i) {
    const TableHealthRecord& record = *model.tables[i].record;
    std::vector<history::SeriesPoint> series = series_with_this_run(input, record, now);
    const size_t before = model.findings.size();
    judge_growth(model.tables[i], series, now, model.thresholds, input.horizon_days,
                 model.findings);
    // Only the series of tables with a finding are kept, for their charts.
    if (model.findings.size() > before || with_finding[i])
      view.series.push_back({i, std::move(series)});
  }
  // The growth findings take their place worst first before the marks of
  // what is new are made by position; the others are in that order already.
  merge_worst_first(model.findings, judged);

  view.record = run_record(model);
  if (input.earlier) {
    view.changes = history::compare_runs(*input.earlier, view.record,
                                         {model.thresholds.min_replicas, model.facts->replica});
  }
  view.finding_is_new = new_marks(view.record.findings, view.changes);
  model.history = std::move(view);
}
