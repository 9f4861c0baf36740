/*
 * Judges the gathered facts and turns each fault into a Finding. The judges append to the caller's
 * vector and leave pointers to the table record, backend row or forecast in the finding, so those
 * have to outlive the findings and stay where they are. The public judges then put the configured
 * severities on just what they added, and sorting, counting and place lookups work on the result.
 * First-pass tables come before the replica tables, because under_replicated_places must know the
 * under-replicated partitions to keep them from being reported twice.
 */
#include "report/findings.h"

#include <algorithm>
#include <cmath>

#include "history/forecast.h"
#include "report/judgement.h"
#include "report/stable_order.h"
#include "report/vocabulary.h"

namespace {

// A finding of `kind` with the severity of its row; a judge that decides the
// severity sets it after.
Finding new_finding(FindingKind kind) {
  Finding finding;
  finding.kind = kind;
  finding.severity = finding_kind(kind).severity;
  return finding;
}

// Each partition of the first pass with fewer replicas than the minimum.
void judge_under_replication(const TableHealthRecord& table, const CheckThresholds& thresholds,
                             std::vector<Finding>& out) {
  if (!thresholds.min_replicas) return;
  for (size_t i = 0; i < table.partitions.size(); ++i) {
    const PartitionFacts partition = table.partitions[i];
    const std::optional<Severity> severity = under_replication(partition, thresholds);
    if (!severity) continue;
    Finding finding = new_finding(FindingKind::under_replicated);
    finding.severity = *severity;
    finding.record = &table;
    finding.partition_index = static_cast<uint32_t>(i);
    // With the minimum as threshold, excess() measures the shortfall: 1 replica under a minimum of
    // 3 gives (3 - 1) / 3, about 0.67.
    finding.value = static_cast<double>(partition.replication_num);
    finding.threshold = static_cast<double>(*thresholds.min_replicas);
    finding.number = *thresholds.min_replicas;
    out.push_back(std::move(finding));
  }
}

// Both sizing kinds store the extreme tablet as value and the limit it passed as threshold, so
// excess() ranks the table by its worst partition. The advised buckets go into number, where
// suggested_buckets() looks for them.
Finding sizing_finding(const TableHealthRecord& table, const TabletSizing& sizing, FindingKind kind,
                       int64_t partitions, double tablet_bytes, double limit_bytes) {
  Finding finding = new_finding(kind);
  finding.record = &table;
  finding.partition_count = static_cast<uint32_t>(partitions);
  finding.value = tablet_bytes;
  finding.threshold = limit_bytes;
  finding.number = sizing.suggested_buckets;
  finding.advised_tablet_bytes = sizing.suggested_tablet_bytes;
  return finding;
}

// A table whose partitions' tablets fall outside the size range: one finding
// for those too small, one for those too large, each with the advice.
void judge_tablet_sizing(const TableHealthRecord& table, const CheckThresholds& thresholds,
                         std::vector<Finding>& out) {
  // One sizing covers all the table's partitions, so a table with tablets on both sides of the
  // range gets two findings with the same bucket advice.
  const std::optional<TabletSizing> sizing =
      tablet_sizing(table.partitions, table.data_size_bytes, thresholds);
  if (!sizing) return;
  if (sizing->partitions_too_small > 0) {
    out.push_back(sizing_finding(table, *sizing, FindingKind::tablets_too_small,
                                 sizing->partitions_too_small, *sizing->smallest_tablet_bytes,
                                 thresholds.tablet_min_bytes));
  }
  if (sizing->partitions_too_large > 0) {
    out.push_back(sizing_finding(table, *sizing, FindingKind::tablets_too_large,
                                 sizing->partitions_too_large, *sizing->largest_tablet_bytes,
                                 thresholds.tablet_max_bytes));
  }
}

// A table whose tablet listing shows replicas in a state other than NORMAL.
void judge_replica_states(const TableHealthRecord& table, std::vector<Finding>& out) {
  const std::optional<int64_t>& count = table.figures.replicas_not_normal;
  if (!count || *count == 0) return;
  Finding finding = new_finding(FindingKind::replicas_not_normal);
  finding.record = &table;
  finding.value = static_cast<double>(*count);
  finding.number = *count;
  out.push_back(std::move(finding));
}

void judge_skew(const TableView& table, const CheckThresholds& thresholds,
                std::vector<Finding>& out) {
  if (!table.skew || *table.skew == CheckThresholds::Level::ok) return;
  const bool critical = *table.skew == CheckThresholds::Level::crit;
  Finding finding = new_finding(FindingKind::skewed);
  finding.severity = critical ? Severity::critical : Severity::warning;
  finding.record = table.record;
  finding.value = *table.record->figures.cv;
  // The limit stored is the one of the level reached, so excess() is measured within the level:
  // with the default limits 0.9 gives (0.9 - 0.5) / 0.5 = 0.8 as a warning, and 1.2 gives 0.2 as
  // critical.
  finding.threshold = critical ? thresholds.skew_crit : thresholds.skew_warn;
  out.push_back(std::move(finding));
}

// One finding per partition, but none for a partition that is an
// under_replicated finding already: one fault, one finding. With
// --replica-partitions ok none at all.
void judge_replica_partitions(const TableHealthRecord& table, std::optional<int64_t> replica,
                              const CheckThresholds& thresholds,
                              const PartitionPlaces& under_replicated, std::vector<Finding>& out) {
  if (thresholds.replica_partitions == CheckThresholds::Level::ok || !replica) return;
  const Severity severity = thresholds.replica_partitions == CheckThresholds::Level::crit
                                ? Severity::critical
                                : Severity::warning;
  // One finding serves as the pattern: everything but the partition index is the same for all, so
  // the loop copies it and must not move it away.
  Finding finding = new_finding(FindingKind::replica_partitions);
  finding.severity = severity;
  finding.record = &table;
  finding.value = static_cast<double>(*replica);
  finding.threshold = finding.value;
  finding.number = *replica;
  for (size_t i = 0; i < table.replica_partitions.size(); ++i) {
    if (under_replicated.contains({table.db_name, table.tb_name, table.replica_partitions[i]}))
      continue;
    finding.partition_index = static_cast<uint32_t>(i);
    out.push_back(finding);
  }
}

// Each backend not alive, and the balance of their data.
void judge_backend_state(const std::vector<BackendFacts>& backends,
                         const CheckThresholds& thresholds, std::vector<Finding>& out) {
  std::vector<double> data;
  for (const BackendFacts& backend : backends) {
    if (backend.alive == false) {
      Finding finding = new_finding(FindingKind::backend_down);
      // Points into the caller's vector, which must not be changed while the finding is in use.
      finding.backend_row = &backend;
      out.push_back(std::move(finding));
    }
    if (backend.data_bytes) data.push_back(*backend.data_bytes);
  }
  // Balance is judged only when every backend's data is known.
  if (data.size() != backends.size()) return;
  const std::optional<double> ratio = max_over_mean(data);
  // With 300, 100 and 200 GB the mean is 200 GB and the ratio 1.5, over the default limit of 1.3;
  // a ratio equal to the limit also counts.
  if (!ratio || *ratio < thresholds.backend_imbalance) return;
  // The comparison may dereference both sizes because the size check above ended the judging if
  // one was missing. Of equally large backends the first in the listing is named.
  const auto largest = std::max_element(
      backends.begin(), backends.end(),
      [](const BackendFacts& a, const BackendFacts& b) { return *a.data_bytes < *b.data_bytes; });
  Finding finding = new_finding(FindingKind::backends_unbalanced);
  finding.backend_row = &*largest;
  finding.value = *ratio;
  finding.threshold = thresholds.backend_imbalance;
  out.push_back(std::move(finding));
}

// database() and table() return references, so findings without a record need an empty name that
// outlives the call.
const std::string kNoName;

// The severities the configuration gives kinds of finding, in place of what
// the row or the judge decided, for the findings from `first` on.
void apply_configured_severities(const CheckThresholds& thresholds, size_t first,
                                 std::vector<Finding>& out) {
  if (thresholds.severities.empty()) return;
  for (size_t i = first; i < out.size(); ++i) {
    for (const auto& [kind, severity] : thresholds.severities) {
      if (out[i].kind == kind) out[i].severity = severity;
    }
  }
}

}  // namespace

FindingPlace Finding::place() const {
  return FindingPlace{kind_row().target, database(), table(), partition(), backend_row};
}

std::string FindingPlace::text() const {
  switch (target) {
    case FindingTarget::backends:
      return "the backends";
    case FindingTarget::backend:
      return "backend " + backend_display_name(backend->id, backend->host);
    case FindingTarget::table:
    case FindingTarget::partition:
      break;
  }
  std::string place(database);
  if (!table.empty()) place += "." + std::string(table);
  if (partition) place += ", partition " + std::string(*partition);
  return place;
}

const std::string& Finding::database() const { return record ? record->db_name : kNoName; }

const std::string& Finding::table() const { return record ? record->tb_name : kNoName; }

std::optional<std::string_view> Finding::partition() const {
  const FindingKindRow& row = kind_row();
  return row.partition ? row.partition(*this) : std::nullopt;
}

const std::string* Finding::backend() const { return backend_row ? &backend_row->id : nullptr; }

std::optional<int64_t> Finding::suggested_buckets() const {
  // number means something else for other kinds, such as a minimum or a count of replicas, so the
  // row's flag has to vouch for it.
  if (!kind_row().advises_buckets) return std::nullopt;
  return number;
}

std::optional<std::chrono::sys_seconds> Finding::expected_at() const {
  if (!growth) return std::nullopt;
  return growth->date;
}

std::string Finding::text() const { return kind_row().text(*this); }

std::string Finding::figure() const { return kind_row().figure(*this); }

std::string Finding::advice() const { return kind_row().advice(*this); }

// Counts the severity the finding has now, so counting belongs after the configured severities are
// applied.
void FindingCounts::add(const Finding& finding) {
  ++counts_[static_cast<size_t>(finding.kind)][static_cast<size_t>(finding.severity)];
}

size_t FindingCounts::of(FindingKind kind, Severity severity) const {
  return counts_[static_cast<size_t>(kind)][static_cast<size_t>(severity)];
}

size_t FindingCounts::of(FindingKind kind) const {
  size_t count = 0;
  for (const Severity severity : kSeverities) count += of(kind, severity);
  return count;
}

size_t FindingCounts::of(Severity severity) const {
  size_t count = 0;
  for (const FindingKindRow& row : finding_kind_rows()) count += of(row.kind, severity);
  return count;
}

size_t FindingCounts::total() const {
  size_t count = 0;
  for (const FindingKindRow& row : finding_kind_rows()) count += of(row.kind);
  return count;
}

FindingCounts count_findings(const std::vector<Finding>& findings) {
  FindingCounts counts;
  for (const Finding& finding : findings) counts.add(finding);
  return counts;
}

std::optional<CheckThresholds::Level> skew_level(const TableHealthRecord& table,
                                                 const CheckThresholds& thresholds) {
  const std::optional<double>& cv = table.figures.cv;
  // No level means not judged, which differs from ok: the table is too small, has fewer than two
  // tablets to compare, or has no cv.
  if (table.data_size_bytes < thresholds.min_size_bytes || table.figures.tablet_count < 2 || !cv)
    return std::nullopt;
  // The critical limit is tested first, since a figure past it is normally past the warning limit
  // too. Reaching a limit is enough: with the defaults 1.0 is critical and 0.5 a warning.
  if (*cv >= thresholds.skew_crit) return CheckThresholds::Level::crit;
  if (*cv >= thresholds.skew_warn) return CheckThresholds::Level::warn;
  return CheckThresholds::Level::ok;
}

void judge_table(const TableView& table, const CheckThresholds& thresholds,
                 std::vector<Finding>& out) {
  // Kept as an index, because the judges' push_back can move the vector's storage and leave an
  // iterator invalid.
  const size_t first = out.size();
  judge_skew(table, thresholds, out);
  judge_under_replication(*table.record, thresholds, out);
  judge_tablet_sizing(*table.record, thresholds, out);
  judge_replica_states(*table.record, out);
  apply_configured_severities(thresholds, first, out);
}

void judge_backends(const std::vector<BackendFacts>& backends, const CheckThresholds& thresholds,
                    std::vector<Finding>& out) {
  const size_t first = out.size();
  judge_backend_state(backends, thresholds, out);
  apply_configured_severities(thresholds, first, out);
}

// Gives the distance past the threshold as a share of it, so kinds in different units can be
// ranked together: 50 MB tablets under a 100 MB minimum give 0.5, and so does a cv of 1.5 over
// 1.0.
double Finding::excess() const {
  // A threshold of 0 (--skew-warn 0) has no share: the figure itself orders.
  const double scale = threshold > 0 ? threshold : 1;
  switch (kind_row().excess) {
    case ExcessDirection::above:
      return (value - threshold) / scale;
    case ExcessDirection::below:
      return (threshold - value) / scale;
    case ExcessDirection::none:
      return 0;
  }
  return 0;
}

namespace {

bool worse(const Finding& a, const Finding& b) {
  // The rank decides, not the enumerator, whose order would put critical between warning and
  // advice. A critical finding just past its limit therefore comes before a warning far past its
  // own.
  if (a.severity != b.severity) return severity_rank(a.severity) > severity_rank(b.severity);
  return a.excess() > b.excess();
}

}  // namespace

void order_worst_first(std::vector<Finding>& findings) { stable_order(findings, worse); }

// The first ordered findings must already be worst first. Just the rest is sorted and then merged
// in, and on ties the earlier findings stay ahead: with 3 of 5 ordered, the last two are sorted
// and slotted in.
void merge_worst_first(std::vector<Finding>& findings, size_t ordered) {
  const auto first_added = findings.begin() + static_cast<std::ptrdiff_t>(ordered);
  std::stable_sort(first_added, findings.end(), worse);
  std::inplace_merge(findings.begin(), first_added, findings.end(), worse);
}

PartitionPlaces under_replicated_places(std::span<const Finding> findings) {
  PartitionPlaces places;
  for (const Finding& finding : findings) {
    if (finding.kind == FindingKind::under_replicated)
      places.insert({finding.database(), finding.table(), *finding.partition()});
  }
  return places;
}

// The under_replicated places have to come from first-pass findings already judged; with an empty
// set a partition could be reported under both kinds.
void judge_replica_table(const TableHealthRecord& table, std::optional<int64_t> replica,
                         const CheckThresholds& thresholds, const PartitionPlaces& under_replicated,
                         std::vector<Finding>& out) {
  const size_t first = out.size();
  judge_replica_partitions(table, replica, thresholds, under_replicated, out);
  apply_configured_severities(thresholds, first, out);
}

void judge_growth(const TableView& table, const std::vector<PartitionSeries>& partitions,
                  std::chrono::sys_seconds now, const CheckThresholds& thresholds,
                  double horizon_days, std::vector<Finding>& out,
                  std::deque<GrowthForecast>& forecasts) {
  const size_t first = out.size();
  const TableHealthRecord& record = *table.record;
  const history::TabletLimits limits{thresholds.tablet_max_bytes, thresholds.tablet_target_bytes,
                                     horizon_days};
  for (const PartitionSeries& series : partitions) {
    if (series.partition >= record.partitions.size()) continue;
    const PartitionFacts partition = record.partitions[series.partition];
    const std::optional<history::PartitionForecast> forecast =
        history::partition_forecast(series.points, partition.buckets, now, limits);
    if (!forecast) continue;
    const history::TabletCrossing& crossing = forecast->crossing;
    Finding finding = new_finding(FindingKind::tablets_outgrowing);
    finding.record = &record;
    finding.partition_index = static_cast<uint32_t>(series.partition);
    // The figure judged: the tablet size the partition reaches at the
    // horizon's end at this growth.
    finding.value = crossing.projected_bytes / static_cast<double>(partition.buckets);
    // A partition projected at 100 GB in 4 buckets has a value of 25 GB; against the default
    // maximum of 10 GB excess() gives 1.5.
    finding.threshold = thresholds.tablet_max_bytes;
    // New partitions bucketed for that size, as the sizing findings advise.
    finding.number = suggested_buckets(crossing.projected_bytes, thresholds.tablet_target_bytes);
    // Worked out from the whole bucket count chosen, so it can differ from the target size: 100 GB
    // in 99 buckets gives about 1.01 GB a tablet.
    finding.advised_tablet_bytes = crossing.projected_bytes / static_cast<double>(finding.number);
    // A deque keeps its elements in place when it grows at the end, so the addresses taken for
    // earlier findings stay valid; a vector here could leave them dangling. The caller has to keep
    // the deque as long as the findings.
    finding.growth = &forecasts.emplace_back(
        GrowthForecast{forecast->trend.bytes_per_day, crossing.date, crossing.days_from_now});
    out.push_back(std::move(finding));
  }
  apply_configured_severities(thresholds, first, out);
}
