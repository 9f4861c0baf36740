#include "report/findings.h"

#include <fmt/format.h>

namespace {

void judge_skew(const TableView& table, const CheckThresholds& thresholds,
                std::vector<Finding>& out) {
  if (!table.skew || *table.skew == CheckThresholds::Level::ok) return;
  const bool critical = *table.skew == CheckThresholds::Level::crit;
  const double cv = *table.record->figures.cv;
  const double limit = critical ? thresholds.skew_crit : thresholds.skew_warn;
  out.push_back(
      Finding{FindingKind::skewed, critical ? Severity::critical : Severity::warning,
              table.record->db_name, table.record->tb_name, std::nullopt, cv, limit,
              fmt::format("tablet sizes skewed, tablet_cv {:.3g} (threshold {:g})", cv, limit)});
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
    out.push_back(Finding{FindingKind::replica_partitions, severity, table.db_name, table.tb_name,
                          partition, number, number,
                          fmt::format("partition with replication number {}", *replica)});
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
}

void judge_replica_table(const TableHealthRecord& table, std::optional<int64_t> replica,
                         const CheckThresholds& thresholds, std::vector<Finding>& out) {
  judge_replica_partitions(table, replica, thresholds, out);
}
