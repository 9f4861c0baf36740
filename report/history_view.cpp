#include "report/history_view.h"

#include <fmt/format.h>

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
  if (const std::string* backend = finding.backend()) recorded.backend = *backend;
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

// A finding first seen less than `hours` before `now` is new; one dated
// after it (a recorded run's clock ahead of this one's) too.
std::vector<bool> new_marks(const std::vector<history::Seconds>& first_seen,
                            std::chrono::sys_seconds now, int64_t hours) {
  const std::chrono::sys_seconds since = now - std::chrono::hours(hours);
  std::vector<bool> marks;
  marks.reserve(first_seen.size());
  for (const history::Seconds at : first_seen) marks.push_back(at > since);
  return marks;
}

std::string setting(double value) { return fmt::format("{}", value); }

std::string setting(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "none";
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
  key.cluster_name = facts.cluster_name;
  key.include = facts.include;
  key.exclude = facts.exclude;
  return key;
}

std::string cluster_text(const RunReport& facts) {
  if (facts.cluster_name) return *facts.cluster_name;
  // An IPv6 address is bracketed so the port stays readable.
  if (facts.frontend_host.find(':') != std::string::npos)
    return fmt::format("[{}]:{}", facts.frontend_host, facts.frontend_port);
  return fmt::format("{}:{}", facts.frontend_host, facts.frontend_port);
}

std::vector<history::JudgedKind> judged_kinds(const ReportModel& model,
                                              std::optional<double> horizon_days) {
  if (!model.presentation.judge_findings) return {};
  const CheckThresholds& t = model.thresholds;
  const std::string min_size = "min_size=" + setting(t.min_size_bytes);
  std::vector<history::JudgedKind> judged = {
      {"skewed", fmt::format("skew_warn={} skew_crit={} {}", setting(t.skew_warn),
                             setting(t.skew_crit), min_size)},
      {"replica_partitions", "replica=" + setting(model.facts->replica)},
  };
  if (t.min_replicas)
    judged.push_back(
        {"under_replicated", fmt::format("min_replicas={} {}", setting(t.min_replicas), min_size)});
  judged.push_back({"tablets_too_small",
                    fmt::format("tablet_min={} tablet_target={}", setting(t.tablet_min_bytes),
                                setting(t.tablet_target_bytes))});
  judged.push_back({"tablets_too_large",
                    fmt::format("tablet_max={} {}", setting(t.tablet_max_bytes), min_size)});
  if (horizon_days) {
    judged.push_back(
        {"tablets_outgrowing", fmt::format("tablet_max={} horizon={}", setting(t.tablet_max_bytes),
                                           setting(*horizon_days))});
  }
  judged.push_back({"replicas_not_normal", ""});
  // The backend kinds are judged only when the backend listing was read.
  if (model.facts->backends) {
    judged.push_back({"backend_down", "listing=read"});
    judged.push_back({"backends_unbalanced", fmt::format("listing=read backend_imbalance={}",
                                                         setting(t.backend_imbalance))});
  }
  return judged;
}

history::RunRecord run_record(const ReportModel& model) {
  const RunReport& facts = *model.facts;
  history::RunRecord run;
  run.started_at = run_time(facts);
  run.key = run_key(facts);
  run.status = std::string(run_status_name(model.status));
  run.duration_seconds = facts.duration_seconds;
  run.judged = judged_kinds(model, std::nullopt);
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
  view.record.judged = judged_kinds(model, input.horizon_days);
  view.first_seen = input.first_seen
                        ? input.first_seen(view.record)
                        : std::vector<history::Seconds>(view.record.findings.size(), now);
  view.first_seen.resize(view.record.findings.size(), now);
  for (size_t i = 0; i < view.first_seen.size(); ++i)
    view.record.findings[i].first_seen = view.first_seen[i];
  view.new_within_hours = input.new_within_hours;
  view.finding_is_new = new_marks(view.first_seen, now, input.new_within_hours);
  if (input.earlier) {
    view.changes = history::compare_runs(*input.earlier, view.record,
                                         {model.thresholds.min_replicas, model.facts->replica});
    for (size_t i = 0; i < view.record.findings.size(); ++i) {
      if (view.finding_is_new[i]) view.changes->new_findings.push_back(view.record.findings[i]);
    }
  }
  model.history = std::move(view);
}
