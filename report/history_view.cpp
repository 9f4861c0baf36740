#include "report/history_view.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <unordered_map>

#include "report/vocabulary.h"

namespace {

std::optional<double> finite_or_none(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<double> finite_or_none(const std::optional<double>& value) {
  return value ? finite_or_none(*value) : std::nullopt;
}

std::chrono::sys_seconds run_time(const RunReport& facts) {
  return std::chrono::floor<std::chrono::seconds>(facts.generated_at);
}

// Keeps the newest kHistoryPoints - 1 recorded points, to which this run's
// point is appended.
void keep_newest(std::vector<history::SeriesPoint>& points) {
  if (points.size() > kHistoryPoints - 1)
    points.erase(points.begin(), points.end() - static_cast<std::ptrdiff_t>(kHistoryPoints - 1));
}

// The recorded figures of a table with this run's appended, at most
// kHistoryPoints, oldest first. A size that is not a finite number makes no
// point.
std::vector<history::SeriesPoint> series_with_this_run(RecordedRuns* runs,
                                                       const TableHealthRecord& record,
                                                       std::chrono::sys_seconds now) {
  std::vector<history::SeriesPoint> points;
  if (runs) {
    points = runs->table_series(record.db_name, record.tb_name);
    keep_newest(points);
  }
  if (std::isfinite(record.data_size_bytes))
    points.push_back({now, record.data_size_bytes, finite_or_none(record.figures.cv)});
  return points;
}

// The recorded sizes of the table's partitions that grew since it was last
// recorded, each with this run's size appended.
std::vector<PartitionSeries> growing_partitions(RecordedRuns* runs, const TableHealthRecord& record,
                                                std::chrono::sys_seconds now) {
  if (!runs) return {};
  std::vector<PartitionSeries> partitions = runs->growing_partitions(record);
  for (PartitionSeries& partition : partitions) {
    if (partition.partition >= record.partitions.size()) continue;
    std::vector<history::SeriesPoint>& points = partition.points;
    keep_newest(points);
    const double bytes = record.partitions[partition.partition].data_bytes;
    if (std::isfinite(bytes)) points.push_back({now, bytes, std::nullopt});
  }
  return partitions;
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
                    fmt::format("tablet_min={} tablet_target={} excess_buckets=2x+64",
                                setting(t.tablet_min_bytes), setting(t.tablet_target_bytes))});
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

namespace {

history::RunHeader run_header(const ReportModel& model, std::optional<double> horizon_days) {
  const RunReport& facts = *model.facts;
  history::RunHeader header;
  header.started_at = run_time(facts);
  header.key = run_key(facts);
  header.status = std::string(run_status_name(model.status));
  header.duration_seconds = facts.duration_seconds;
  header.judged = judged_kinds(model, horizon_days);
  return header;
}

}  // namespace

ModelRunSource::ModelRunSource(const ReportModel& model)
    : ModelRunSource(model, model.history ? model.history->header : run_header(model, std::nullopt),
                     model.history ? &model.history->first_seen : nullptr) {}

ModelRunSource::ModelRunSource(const ReportModel& model, history::RunHeader header,
                               const std::vector<history::Seconds>* first_seen)
    : model_(model), header_(std::move(header)), first_seen_(first_seen) {}

size_t ModelRunSource::table_count() const { return model_.tables.size(); }

history::TableFiguresView ModelRunSource::table(size_t index) const {
  const TableHealthRecord& record = *model_.tables[index].record;
  history::TableFiguresView table;
  table.database = record.db_name;
  table.table = record.tb_name;
  table.data_size_bytes = finite_or_none(record.data_size_bytes);
  table.replica_count = record.replica_counts;
  table.tablet_count = record.figures.tablet_count;
  table.mean_bytes = finite_or_none(record.figures.mean_bytes);
  table.spread_bytes = finite_or_none(record.figures.stddev_bytes);
  table.cv = finite_or_none(record.figures.cv);
  table.max_to_mean = finite_or_none(record.figures.max_to_mean);
  return table;
}

history::TableRef ModelRunSource::table_name(size_t index) const {
  const TableHealthRecord& record = *model_.tables[index].record;
  return {record.db_name, record.tb_name};
}

size_t ModelRunSource::partition_count(size_t table) const {
  return model_.tables[table].record->partitions.size();
}

history::PartitionView ModelRunSource::partition(size_t table, size_t index) const {
  const PartitionFacts partition = model_.tables[table].record->partitions[index];
  return {partition.name, partition.replication_num, finite_or_none(partition.data_bytes),
          partition.buckets};
}

// The findings, then the acknowledged ones: the history records both.
size_t ModelRunSource::finding_count() const {
  return model_.findings.size() + model_.acknowledged.size();
}

const Finding& ModelRunSource::finding_at(size_t index) const {
  if (index < model_.findings.size()) return model_.findings[index];
  return model_.acknowledged[index - model_.findings.size()].finding;
}

history::FindingView ModelRunSource::finding(size_t index) const {
  const Finding& finding = finding_at(index);
  history::FindingView view;
  view.kind = finding_kind_name(finding.kind);
  view.severity = severity_name(finding.severity);
  view.database = finding.database();
  view.table = finding.table();
  if (const std::optional<std::string_view> partition = finding.partition())
    view.partition = *partition;
  view.value = finite_or_none(finding.value);
  view.threshold = finite_or_none(finding.threshold);
  if (const std::string* backend = finding.backend()) view.backend = *backend;
  return view;
}

std::string ModelRunSource::finding_text(size_t index) const { return finding_at(index).text(); }

std::optional<history::Seconds> ModelRunSource::first_seen(size_t index) const {
  if (!first_seen_ || index >= first_seen_->size()) return std::nullopt;
  return (*first_seen_)[index];
}

ModelRunSource recorded_run(const ReportModel& model) { return ModelRunSource(model); }

history::RunRecord run_record(const ReportModel& model) {
  const ModelRunSource source(model);
  const history::RunHeader& header = source.header();
  history::RunRecord run;
  run.started_at = header.started_at;
  run.key = header.key;
  run.status = header.status;
  run.duration_seconds = header.duration_seconds;
  run.judged = header.judged;
  run.tables.reserve(source.table_count());
  for (size_t t = 0; t < source.table_count(); ++t) {
    const history::TableFiguresView table = source.table(t);
    history::TableFigures figures{std::string(table.database), std::string(table.table),
                                  table.data_size_bytes,       table.replica_count,
                                  table.tablet_count,          table.mean_bytes,
                                  table.spread_bytes,          table.cv,
                                  table.max_to_mean,           {}};
    for (size_t p = 0; p < source.partition_count(t); ++p) {
      const history::PartitionView partition = source.partition(t, p);
      figures.partitions.push_back({std::string(partition.name), partition.replication_num,
                                    partition.data_size_bytes, partition.buckets});
    }
    run.tables.push_back(std::move(figures));
  }
  run.findings.reserve(source.finding_count());
  for (size_t i = 0; i < source.finding_count(); ++i)
    run.findings.push_back(history::finding_of(source, i));
  return run;
}

namespace {

// The forecast's findings and the view of the run history, read from `runs`
// (null: a history that holds nothing); `with_finding` as
// tables_with_a_finding gives it before the forecast.
HistoryView view_recorded(const HistoryInput& input, RecordedRuns* runs,
                          const std::vector<bool>& with_finding, ReportModel& model) {
  const std::chrono::sys_seconds now = run_time(*model.facts);
  const size_t judged = model.findings.size();
  HistoryView view;
  view.new_only = input.new_only;
  model.forecasts = std::make_shared<std::deque<GrowthForecast>>();
  for (size_t i = 0; i < model.tables.size(); ++i) {
    const TableHealthRecord& record = *model.tables[i].record;
    const size_t before = model.findings.size();
    judge_growth(model.tables[i], growing_partitions(runs, record, now), now, model.thresholds,
                 input.horizon_days, model.findings, *model.forecasts);
    // Only the series of tables with a finding are read, for their charts.
    if (model.presentation.table_series && (model.findings.size() > before || with_finding[i]))
      view.series.push_back({i, series_with_this_run(runs, record, now)});
  }
  // The growth findings take their place worst first before the marks of
  // what is new are made by position; the others are in that order already.
  merge_worst_first(model.findings, judged);

  view.header = run_header(model, input.horizon_days);
  view.new_within_hours = input.new_within_hours;
  // The first sightings are worked out on what the history keeps of the
  // run, which they then join.
  const ModelRunSource run(model, view.header, nullptr);
  view.first_seen = runs ? runs->first_seen(run) : std::vector<history::Seconds>{};
  view.first_seen.resize(run.finding_count(), now);
  view.finding_is_new = new_marks(view.first_seen, now, input.new_within_hours);
  history::EarlierRun* compared =
      runs && model.presentation.changes ? runs->compared_run() : nullptr;
  if (compared)
    view.changes = history::compare_runs(
        *compared, run,
        {model.thresholds.min_replicas, model.facts->replica, model.presentation.table_changes});
  return view;
}

}  // namespace

void view_history(const HistoryInput& input, ReportModel& model) {
  // The tables with a finding before the forecast: a table the forecast
  // warns of is added as its finding is.
  const std::vector<bool> with_finding = model.presentation.table_series
                                             ? tables_with_a_finding(model)
                                             : std::vector<bool>(model.tables.size(), false);
  RecordedRuns* runs = input.runs && input.runs->readable() ? input.runs : nullptr;
  model.history = view_recorded(input, runs, with_finding, model);
  if (!runs || runs->readable()) return;
  // A read failed on the way: what was read before is given up with the
  // rest, so the view is the one of a history that holds nothing. Only the
  // forecast added findings of its kind.
  std::erase_if(model.findings, [](const Finding& finding) {
    return finding.kind == FindingKind::tablets_outgrowing;
  });
  model.history.reset();
  model.history = view_recorded(input, nullptr, with_finding, model);
}

void restate_run_status(ReportModel& model) {
  if (!model.history) return;
  HistoryView& view = *model.history;
  view.header.status = std::string(run_status_name(model.status));
  if (view.changes)
    history::keep_resolved_of_status(*view.changes, ModelRunSource(model, view.header, nullptr));
}
