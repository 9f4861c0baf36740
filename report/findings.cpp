#include "report/findings.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "history/forecast.h"
#include "report/judgement.h"
#include "report/stable_order.h"
#include "report/vocabulary.h"
#include "utils/sizes.h"

namespace {

// A size in the largest unit it fills at least once: "512.00 MB", "3.00 GB".
std::string readable_size(double bytes) {
  for (const SizeUnit& unit : {kPetabytes, kTerabytes, kGigabytes, kMegabytes, kKilobytes}) {
    if (bytes >= unit.bytes) return size_text(bytes, unit);
  }
  return fmt::format("{:g} B", bytes);
}

std::string plural(int64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

Finding new_finding(FindingKind kind, Severity severity) {
  Finding finding;
  finding.kind = kind;
  finding.severity = severity;
  return finding;
}

// Each partition of the first pass with fewer replicas than the minimum.
void judge_under_replication(const TableHealthRecord& table, const CheckThresholds& thresholds,
                             std::vector<Finding>& out) {
  if (!thresholds.min_replicas) return;
  for (size_t i = 0; i < table.partitions.size(); ++i) {
    const PartitionFacts& partition = table.partitions[i];
    const std::optional<Severity> severity = under_replication(partition, thresholds);
    if (!severity) continue;
    Finding finding = new_finding(FindingKind::under_replicated, *severity);
    finding.record = &table;
    finding.partition_index = static_cast<uint32_t>(i);
    finding.value = static_cast<double>(partition.replication_num);
    finding.threshold = static_cast<double>(*thresholds.min_replicas);
    finding.number = *thresholds.min_replicas;
    out.push_back(std::move(finding));
  }
}

Finding sizing_finding(const TableHealthRecord& table, const TabletSizing& sizing, FindingKind kind,
                       int64_t partitions, double tablet_bytes, double limit_bytes) {
  Finding finding = new_finding(kind, Severity::warning);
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
  Finding finding = new_finding(FindingKind::replicas_not_normal, Severity::warning);
  finding.record = &table;
  finding.value = static_cast<double>(*count);
  finding.number = *count;
  out.push_back(std::move(finding));
}

std::string backend_name(const BackendFacts& backend) {
  return backend_display_name(backend.id, backend.host);
}

void judge_skew(const TableView& table, const CheckThresholds& thresholds,
                std::vector<Finding>& out) {
  if (!table.skew || *table.skew == CheckThresholds::Level::ok) return;
  const bool critical = *table.skew == CheckThresholds::Level::crit;
  Finding finding =
      new_finding(FindingKind::skewed, critical ? Severity::critical : Severity::warning);
  finding.record = table.record;
  finding.value = *table.record->figures.cv;
  finding.threshold = critical ? thresholds.skew_crit : thresholds.skew_warn;
  out.push_back(std::move(finding));
}

// One finding per partition; with --replica-partitions ok none at all.
void judge_replica_partitions(const TableHealthRecord& table, std::optional<int64_t> replica,
                              const CheckThresholds& thresholds, std::vector<Finding>& out) {
  if (thresholds.replica_partitions == CheckThresholds::Level::ok || !replica) return;
  const Severity severity = thresholds.replica_partitions == CheckThresholds::Level::crit
                                ? Severity::critical
                                : Severity::warning;
  Finding finding = new_finding(FindingKind::replica_partitions, severity);
  finding.record = &table;
  finding.value = static_cast<double>(*replica);
  finding.threshold = finding.value;
  finding.number = *replica;
  for (size_t i = 0; i < table.replica_partitions.size(); ++i) {
    finding.partition_index = static_cast<uint32_t>(i);
    out.push_back(finding);
  }
}

// The words of the sizing kinds for the side of the range the tablets fall
// outside.
struct SizingWords {
  const char* direction;  // "below" or "above"
  const char* extreme;    // "smallest" or "largest"
  const char* bound;      // "min" or "max"
};

SizingWords sizing_words(FindingKind kind) {
  if (kind == FindingKind::tablets_too_small) return {"below", "smallest", "min"};
  return {"above", "largest", "max"};
}

std::string advised_buckets(const Finding& finding) {
  return fmt::format("use {} for new partitions (tablets of about {})",
                     plural(finding.number, "bucket", "buckets"),
                     readable_size(finding.advised_tablet_bytes));
}

std::string states_not_normal(const TableHealthRecord& table) {
  std::string states;
  for (const std::string& state : table.figures.states_not_normal)
    states += (states.empty() ? "" : ", ") + state;
  return states;
}

const PartitionFacts& partition_facts(const Finding& finding) {
  return finding.record->partitions[finding.partition_index];
}

// The buckets of the partition a forecast names, after its name; nothing
// for an unpartitioned table, whose one partition bears the table's name.
std::string partition_buckets(const Finding& finding) {
  const PartitionFacts& partition = partition_facts(finding);
  if (finding.record->partitions.size() == 1 && partition.name == finding.record->tb_name)
    return "";
  return fmt::format(" ({})", plural(partition.buckets, "bucket", "buckets"));
}

const std::string kNoName;

}  // namespace

const std::string& Finding::database() const { return record ? record->db_name : kNoName; }

const std::string& Finding::table() const { return record ? record->tb_name : kNoName; }

const std::string* Finding::partition() const {
  switch (kind) {
    case FindingKind::replica_partitions:
      return &record->replica_partitions[partition_index];
    case FindingKind::under_replicated:
    case FindingKind::tablets_outgrowing:
      return &partition_facts(*this).name;
    default:
      return nullptr;
  }
}

const std::string* Finding::backend() const { return backend_row ? &backend_row->id : nullptr; }

std::optional<int64_t> Finding::suggested_buckets() const {
  switch (kind) {
    case FindingKind::tablets_too_small:
    case FindingKind::tablets_too_large:
    case FindingKind::tablets_outgrowing:
      return number;
    default:
      return std::nullopt;
  }
}

std::optional<std::chrono::sys_seconds> Finding::expected_at() const {
  if (!growth) return std::nullopt;
  return growth->date;
}

std::string Finding::text() const {
  switch (kind) {
    case FindingKind::skewed:
      return fmt::format("tablet sizes skewed, tablet_cv {:.3g} (threshold {:g})", value,
                         threshold);
    case FindingKind::replica_partitions:
      return fmt::format("partition with replication number {}", number);
    case FindingKind::under_replicated: {
      const PartitionFacts& partition = partition_facts(*this);
      return fmt::format("partition with {} replicas, fewer than {}, holding {}",
                         partition.replication_num, number, readable_size(partition.data_bytes));
    }
    case FindingKind::tablets_too_small:
    case FindingKind::tablets_too_large: {
      const SizingWords words = sizing_words(kind);
      return fmt::format("{} partitions with tablets {} {} ({} {}); {}", partition_count,
                         words.direction, readable_size(threshold), words.extreme,
                         readable_size(value), advised_buckets(*this));
    }
    case FindingKind::replicas_not_normal:
      return fmt::format("{} tablet replicas not NORMAL ({})", number, states_not_normal(*record));
    case FindingKind::backend_down:
      return fmt::format("backend {} is not alive", backend_name(*backend_row));
    case FindingKind::backends_unbalanced:
      return fmt::format("backend data unbalanced: largest {} holds {}, {:.3g} times the mean",
                         backend_name(*backend_row), readable_size(*backend_row->data_bytes),
                         value);
    case FindingKind::tablets_outgrowing:
      return fmt::format(
          "growing {} a day, the tablets of partition {}{} pass {} around {:%Y-%m-%d} "
          "(in {:.0f} days); use {} buckets for new partitions (tablets of about {})",
          readable_size(growth->bytes_per_day), partition_facts(*this).name,
          partition_buckets(*this), readable_size(threshold), growth->date, growth->days_from_now,
          number, readable_size(advised_tablet_bytes));
  }
  return "";
}

std::string Finding::figure() const {
  switch (kind) {
    case FindingKind::skewed:
      return fmt::format("tablet_cv {:.3g} (limit {:g})", value, threshold);
    case FindingKind::replica_partitions:
      return fmt::format("replication number {}", number);
    case FindingKind::under_replicated: {
      const PartitionFacts& partition = partition_facts(*this);
      return fmt::format("{} (min {}), {}",
                         plural(partition.replication_num, "replica", "replicas"), number,
                         readable_size(partition.data_bytes));
    }
    case FindingKind::tablets_too_small:
    case FindingKind::tablets_too_large:
      return fmt::format("{} tablets ({} {}) in {}", readable_size(value), sizing_words(kind).bound,
                         readable_size(threshold),
                         plural(partition_count, "partition", "partitions"));
    case FindingKind::replicas_not_normal:
      return fmt::format("{} not NORMAL: {}", plural(number, "replica", "replicas"),
                         states_not_normal(*record));
    case FindingKind::backend_down:
      return fmt::format("{} not alive", backend_name(*backend_row));
    case FindingKind::backends_unbalanced:
      return fmt::format("{} holds {}, max/mean {:.3g} (limit {:g})", backend_name(*backend_row),
                         readable_size(*backend_row->data_bytes), value, threshold);
    case FindingKind::tablets_outgrowing:
      return fmt::format("{} tablets by {:%Y-%m-%d} (max {})", readable_size(value), growth->date,
                         readable_size(threshold));
  }
  return "";
}

std::string Finding::advice() const {
  switch (kind) {
    case FindingKind::skewed:
      return "look at the bucketing column and at partitions of very different sizes";
    case FindingKind::replica_partitions:
      return fmt::format("raise its replication number unless {} is meant", number);
    case FindingKind::under_replicated:
      return fmt::format("raise the replication number to {}", number);
    case FindingKind::tablets_too_small:
    case FindingKind::tablets_too_large:
    case FindingKind::tablets_outgrowing:
      return advised_buckets(*this);
    case FindingKind::replicas_not_normal:
      return "look again later: replicas that stay out of NORMAL need repair";
    case FindingKind::backend_down:
      return "bring the backend back, or decommission it so that its replicas are rebuilt";
    case FindingKind::backends_unbalanced:
      return "check that the balancer runs; tables with few buckets crowd onto few backends";
  }
  return "";
}

std::optional<CheckThresholds::Level> skew_level(const TableHealthRecord& table,
                                                 const CheckThresholds& thresholds) {
  const std::optional<double>& cv = table.figures.cv;
  if (table.data_size_bytes < thresholds.min_size_bytes || table.figures.tablet_count < 2 || !cv)
    return std::nullopt;
  if (*cv >= thresholds.skew_crit) return CheckThresholds::Level::crit;
  if (*cv >= thresholds.skew_warn) return CheckThresholds::Level::warn;
  return CheckThresholds::Level::ok;
}

void judge_table(const TableView& table, const CheckThresholds& thresholds,
                 std::vector<Finding>& out) {
  judge_skew(table, thresholds, out);
  judge_under_replication(*table.record, thresholds, out);
  judge_tablet_sizing(*table.record, thresholds, out);
  judge_replica_states(*table.record, out);
}

void judge_backends(const std::vector<BackendFacts>& backends, const CheckThresholds& thresholds,
                    std::vector<Finding>& out) {
  std::vector<double> data;
  for (const BackendFacts& backend : backends) {
    if (backend.alive == false) {
      Finding finding = new_finding(FindingKind::backend_down, Severity::critical);
      finding.backend_row = &backend;
      out.push_back(std::move(finding));
    }
    if (backend.data_bytes) data.push_back(*backend.data_bytes);
  }
  // Balance is judged only when every backend's data is known.
  if (data.size() != backends.size()) return;
  const std::optional<double> ratio = max_over_mean(data);
  if (!ratio || *ratio < thresholds.backend_imbalance) return;
  const auto largest = std::max_element(
      backends.begin(), backends.end(),
      [](const BackendFacts& a, const BackendFacts& b) { return *a.data_bytes < *b.data_bytes; });
  Finding finding = new_finding(FindingKind::backends_unbalanced, Severity::warning);
  finding.backend_row = &*largest;
  finding.value = *ratio;
  finding.threshold = thresholds.backend_imbalance;
  out.push_back(std::move(finding));
}

double Finding::excess() const {
  // A threshold of 0 (--skew-warn 0) has no share: the figure itself orders.
  const double scale = threshold > 0 ? threshold : 1;
  switch (kind) {
    case FindingKind::skewed:
    case FindingKind::tablets_too_large:
    case FindingKind::backends_unbalanced:
    case FindingKind::tablets_outgrowing:
      return (value - threshold) / scale;
    case FindingKind::under_replicated:
    case FindingKind::tablets_too_small:
      return (threshold - value) / scale;
    case FindingKind::replica_partitions:
    case FindingKind::replicas_not_normal:
    case FindingKind::backend_down:
      return 0;
  }
  return 0;
}

namespace {

bool worse(const Finding& a, const Finding& b) {
  if (a.severity != b.severity) return a.severity == Severity::critical;
  return a.excess() > b.excess();
}

}  // namespace

void order_worst_first(std::vector<Finding>& findings) { stable_order(findings, worse); }

void merge_worst_first(std::vector<Finding>& findings, size_t ordered) {
  const auto first_added = findings.begin() + static_cast<std::ptrdiff_t>(ordered);
  std::stable_sort(first_added, findings.end(), worse);
  std::inplace_merge(findings.begin(), first_added, findings.end(), worse);
}

void judge_replica_table(const TableHealthRecord& table, std::optional<int64_t> replica,
                         const CheckThresholds& thresholds, std::vector<Finding>& out) {
  judge_replica_partitions(table, replica, thresholds, out);
}

void judge_growth(const TableView& table, const std::vector<PartitionSeries>& partitions,
                  std::chrono::sys_seconds now, const CheckThresholds& thresholds,
                  double horizon_days, std::vector<Finding>& out) {
  const TableHealthRecord& record = *table.record;
  const history::TabletLimits limits{thresholds.tablet_max_bytes, thresholds.tablet_target_bytes,
                                     horizon_days};
  for (const PartitionSeries& series : partitions) {
    if (series.partition >= record.partitions.size()) continue;
    const PartitionFacts& partition = record.partitions[series.partition];
    const std::optional<history::PartitionForecast> forecast =
        history::partition_forecast(series.points, partition.buckets, now, limits);
    if (!forecast) continue;
    const history::TabletCrossing& crossing = forecast->crossing;
    Finding finding = new_finding(FindingKind::tablets_outgrowing, Severity::warning);
    finding.record = &record;
    finding.partition_index = static_cast<uint32_t>(series.partition);
    // The figure judged: the tablet size the partition reaches at the
    // horizon's end at this growth.
    finding.value = crossing.projected_bytes / static_cast<double>(partition.buckets);
    finding.threshold = thresholds.tablet_max_bytes;
    // New partitions bucketed for that size, as the sizing findings advise.
    finding.number = suggested_buckets(crossing.projected_bytes, thresholds.tablet_target_bytes);
    finding.advised_tablet_bytes = crossing.projected_bytes / static_cast<double>(finding.number);
    finding.growth = std::make_shared<const GrowthForecast>(
        GrowthForecast{forecast->trend.bytes_per_day, crossing.date, crossing.days_from_now});
    out.push_back(std::move(finding));
  }
}
