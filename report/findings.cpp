#include "report/findings.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "history/forecast.h"
#include "report/judgement.h"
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

// Each partition of the first pass with fewer replicas than the minimum.
void judge_under_replication(const TableHealthRecord& table, const CheckThresholds& thresholds,
                             std::vector<Finding>& out) {
  if (!thresholds.min_replicas) return;
  for (const PartitionFacts& partition : table.partitions) {
    const std::optional<Severity> severity = under_replication(partition, thresholds);
    if (!severity) continue;
    out.push_back(Finding{
        FindingKind::under_replicated, *severity, table.db_name, table.tb_name, partition.name,
        static_cast<double>(partition.replication_num),
        static_cast<double>(*thresholds.min_replicas),
        fmt::format("partition with {} replicas, fewer than {}, holding {}",
                    partition.replication_num, *thresholds.min_replicas,
                    readable_size(partition.data_bytes)),
        std::nullopt, std::nullopt,
        fmt::format("{} (min {}), {}", plural(partition.replication_num, "replica", "replicas"),
                    *thresholds.min_replicas, readable_size(partition.data_bytes)),
        fmt::format("raise the replication number to {}", *thresholds.min_replicas)});
  }
}

std::string bucket_advice(const TabletSizing& sizing) {
  return fmt::format("use {} for new partitions (tablets of about {})",
                     plural(sizing.suggested_buckets, "bucket", "buckets"),
                     readable_size(sizing.suggested_tablet_bytes));
}

// One side of the size range a table's tablets fall outside: its kind, how
// many partitions, the tablet size judged, the limit, and the words for it.
struct SizingSide {
  FindingKind kind;
  int64_t partitions;
  double tablet_bytes;
  double limit_bytes;
  const char* direction;  // "below" or "above"
  const char* extreme;    // "smallest" or "largest"
  const char* bound;      // "min" or "max"
};

Finding sizing_finding(const TableHealthRecord& table, const TabletSizing& sizing,
                       const SizingSide& side) {
  return Finding{side.kind,
                 Severity::warning,
                 table.db_name,
                 table.tb_name,
                 std::nullopt,
                 side.tablet_bytes,
                 side.limit_bytes,
                 fmt::format("{} partitions with tablets {} {} ({} {}); {}", side.partitions,
                             side.direction, readable_size(side.limit_bytes), side.extreme,
                             readable_size(side.tablet_bytes), bucket_advice(sizing)),
                 sizing.suggested_buckets,
                 std::nullopt,
                 fmt::format("{} tablets ({} {}) in {}", readable_size(side.tablet_bytes),
                             side.bound, readable_size(side.limit_bytes),
                             plural(side.partitions, "partition", "partitions")),
                 bucket_advice(sizing)};
}

// A table whose partitions' tablets fall outside the size range: one finding
// for those too small, one for those too large, each with the advice.
void judge_tablet_sizing(const TableHealthRecord& table, const CheckThresholds& thresholds,
                         std::vector<Finding>& out) {
  const std::optional<TabletSizing> sizing =
      tablet_sizing(table.partitions, table.data_size_bytes, thresholds);
  if (!sizing) return;
  if (sizing->partitions_too_small > 0) {
    out.push_back(sizing_finding(
        table, *sizing,
        {FindingKind::tablets_too_small, sizing->partitions_too_small,
         *sizing->smallest_tablet_bytes, thresholds.tablet_min_bytes, "below", "smallest", "min"}));
  }
  if (sizing->partitions_too_large > 0) {
    out.push_back(sizing_finding(
        table, *sizing,
        {FindingKind::tablets_too_large, sizing->partitions_too_large,
         *sizing->largest_tablet_bytes, thresholds.tablet_max_bytes, "above", "largest", "max"}));
  }
}

// A table whose tablet listing shows replicas in a state other than NORMAL.
void judge_replica_states(const TableHealthRecord& table, std::vector<Finding>& out) {
  const std::optional<int64_t>& count = table.figures.replicas_not_normal;
  if (!count || *count == 0) return;
  std::string states;
  for (const std::string& state : table.figures.states_not_normal)
    states += (states.empty() ? "" : ", ") + state;
  out.push_back(Finding{
      FindingKind::replicas_not_normal, Severity::warning, table.db_name, table.tb_name,
      std::nullopt, static_cast<double>(*count), 0,
      fmt::format("{} tablet replicas not NORMAL ({})", *count, states), std::nullopt, std::nullopt,
      fmt::format("{} not NORMAL: {}", plural(*count, "replica", "replicas"), states),
      "look again later: replicas that stay out of NORMAL need repair"});
}

std::string backend_name(const BackendFacts& backend) {
  return backend_display_name(backend.id, backend.host);
}

void judge_skew(const TableView& table, const CheckThresholds& thresholds,
                std::vector<Finding>& out) {
  if (!table.skew || *table.skew == CheckThresholds::Level::ok) return;
  const bool critical = *table.skew == CheckThresholds::Level::crit;
  const double cv = *table.record->figures.cv;
  const double limit = critical ? thresholds.skew_crit : thresholds.skew_warn;
  out.push_back(
      Finding{FindingKind::skewed, critical ? Severity::critical : Severity::warning,
              table.record->db_name, table.record->tb_name, std::nullopt, cv, limit,
              fmt::format("tablet sizes skewed, tablet_cv {:.3g} (threshold {:g})", cv, limit),
              std::nullopt, std::nullopt, fmt::format("tablet_cv {:.3g} (limit {:g})", cv, limit),
              "look at the bucketing column and at partitions of very different sizes"});
}

// One finding per partition; with --replica-partitions ok none at all.
void judge_replica_partitions(const TableHealthRecord& table, std::optional<int64_t> replica,
                              const CheckThresholds& thresholds, std::vector<Finding>& out) {
  if (thresholds.replica_partitions == CheckThresholds::Level::ok || !replica) return;
  const Severity severity = thresholds.replica_partitions == CheckThresholds::Level::crit
                                ? Severity::critical
                                : Severity::warning;
  const auto number = static_cast<double>(*replica);
  for (const std::string& partition : table.replica_partitions) {
    out.push_back(
        Finding{FindingKind::replica_partitions, severity, table.db_name, table.tb_name, partition,
                number, number, fmt::format("partition with replication number {}", *replica),
                std::nullopt, std::nullopt, fmt::format("replication number {}", *replica),
                fmt::format("raise its replication number unless {} is meant", *replica)});
  }
}

}  // namespace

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
      out.push_back(
          Finding{FindingKind::backend_down, Severity::critical, "", "", std::nullopt, 0, 0,
                  fmt::format("backend {} is not alive", backend_name(backend)), std::nullopt,
                  backend.id, fmt::format("{} not alive", backend_name(backend)),
                  "bring the backend back, or decommission it so that its replicas are rebuilt"});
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
  out.push_back(Finding{
      FindingKind::backends_unbalanced, Severity::warning, "", "", std::nullopt, *ratio,
      thresholds.backend_imbalance,
      fmt::format("backend data unbalanced: largest {} holds {}, {:.3g} times the mean",
                  backend_name(*largest), readable_size(*largest->data_bytes), *ratio),
      std::nullopt, largest->id,
      fmt::format("{} holds {}, max/mean {:.3g} (limit {:g})", backend_name(*largest),
                  readable_size(*largest->data_bytes), *ratio, thresholds.backend_imbalance),
      "check that the balancer runs; tables with few buckets crowd onto few backends"});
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

void order_worst_first(std::vector<Finding>& findings) {
  std::stable_sort(findings.begin(), findings.end(), worse);
}

void merge_worst_first(std::vector<Finding>& findings, size_t ordered) {
  const auto first_added = findings.begin() + static_cast<std::ptrdiff_t>(ordered);
  std::stable_sort(first_added, findings.end(), worse);
  std::inplace_merge(findings.begin(), first_added, findings.end(), worse);
}

void judge_replica_table(const TableHealthRecord& table, std::optional<int64_t> replica,
                         const CheckThresholds& thresholds, std::vector<Finding>& out) {
  judge_replica_partitions(table, replica, thresholds, out);
}

void judge_growth(const TableView& table, const std::vector<history::SeriesPoint>& sizes,
                  std::chrono::sys_seconds now, const CheckThresholds& thresholds,
                  double horizon_days, std::vector<Finding>& out) {
  const TableHealthRecord& record = *table.record;
  if (record.partitions.empty()) return;
  const std::optional<history::SizeTrend> trend = history::size_trend(sizes);
  if (!trend) return;
  // Growth lands in the newest partition: the last one listed.
  const PartitionFacts& newest = record.partitions.back();
  const history::TabletLimits limits{thresholds.tablet_max_bytes, thresholds.tablet_target_bytes,
                                     horizon_days};
  const std::optional<history::TabletCrossing> crossing = history::tablets_crossing(
      *trend, {newest.name, newest.replication_num, newest.data_bytes, newest.buckets}, now,
      limits);
  if (!crossing) return;
  // The figure judged: the tablet size the newest partition reaches at the
  // horizon's end at this growth.
  const double projected_tablet = (newest.data_bytes + trend->bytes_per_day * horizon_days) /
                                  static_cast<double>(newest.buckets);
  Finding finding{
      FindingKind::tablets_outgrowing,
      Severity::warning,
      record.db_name,
      record.tb_name,
      newest.name,
      projected_tablet,
      thresholds.tablet_max_bytes,
      fmt::format("growing {} a day, the tablets of partition {} pass {} around {:%Y-%m-%d} "
                  "(in {:.0f} days); use {} buckets for new partitions (tablets of about {})",
                  readable_size(trend->bytes_per_day), newest.name,
                  readable_size(thresholds.tablet_max_bytes), crossing->date,
                  crossing->days_from_now, crossing->suggested_buckets,
                  readable_size(crossing->suggested_tablet_bytes)),
      crossing->suggested_buckets,
      std::nullopt,
      fmt::format("{} tablets by {:%Y-%m-%d} (max {})", readable_size(projected_tablet),
                  crossing->date, readable_size(thresholds.tablet_max_bytes)),
      fmt::format("use {} for new partitions (tablets of about {})",
                  plural(crossing->suggested_buckets, "bucket", "buckets"),
                  readable_size(crossing->suggested_tablet_bytes))};
  finding.expected_at = crossing->date;
  out.push_back(std::move(finding));
}
