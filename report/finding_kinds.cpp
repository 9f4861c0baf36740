/*
 * Words each kind of finding through one constant table, whose rows hold the kind's name, target,
 * default severity and functions. The text functions rely on what the kind's judge left in the
 * Finding, so they follow its record, backend_row or growth pointer directly, and what number and
 * value mean changes from kind to kind. The judged_with functions turn a run's settings into a
 * comparable text, or into nothing when the kind was not judged. Lookup uses the kind as an index,
 * which a compile-time check of the rows' order makes possible.
 */
#include "report/finding_kinds.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>

#include "report/findings.h"
#include "report/table_figures.h"
#include "report/vocabulary.h"
#include "utils/sizes.h"

namespace {

// ---- Words shared by several kinds ------------------------------------------

// A size in the largest unit it fills at least once: "512.00 MB", "3.00 GB".
std::string readable_size(double bytes) {
  // The units run from largest to smallest, so the first one that fits is the largest: 104857600
  // bytes is short of a gigabyte and comes out as "100.00 MB".
  for (const SizeUnit& unit : {kPetabytes, kTerabytes, kGigabytes, kMegabytes, kKilobytes}) {
    if (bytes >= unit.bytes) return size_text(bytes, unit);
  }
  return fmt::format("{:g} B", bytes);
}

std::string quantity(int64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

std::string backend_name(const BackendFacts& backend) {
  return backend_display_name(backend.id, backend.host);
}

// The finding needs a record and an index into the first pass's partitions. A replica_partitions
// finding indexes another list and would get the wrong partition or run past the end here.
PartitionFacts partition_facts(const Finding& finding) {
  return finding.record->partitions[finding.partition_index];
}

// The partition of the kinds judged on the first pass's partition listing.
std::optional<std::string_view> listed_partition(const Finding& finding) {
  return partition_facts(finding).name;
}

// A table without partitions of its own: its one partition bears the
// table's name.
bool unpartitioned(const TableHealthRecord& table) {
  // Both tests count: a partitioned table can hold just one partition, and then the name tells the
  // two cases apart.
  return table.partitions.size() == 1 && table.partitions[0].name == table.tb_name;
}

// Where the advised bucket count applies: new partitions, or the table
// itself when it has no partitions that could be added.
std::string_view advised_for(const Finding& finding) {
  // The blank belongs to the phrase because callers put it straight after the bucket count: "use
  // 12 buckets for new partitions", but plain "use 12 buckets" for a table without partitions.
  return unpartitioned(*finding.record) ? "" : " for new partitions";
}

// Serves as the whole advice of the kinds that advise buckets and as the tail of sizing_text, so
// both give the same count. With number 12 and about 1 GB a tablet it reads "use 12 buckets for
// new partitions (tablets of about 1.00 GB)".
std::string advised_buckets(const Finding& finding) {
  return fmt::format("use {}{} (tablets of about {})",
                     quantity(finding.number, "bucket", "buckets"), advised_for(finding),
                     readable_size(finding.advised_tablet_bytes));
}

// A setting as the history records it: "1.5", "1073741824", "none".
std::string setting_text(double value) { return fmt::format("{}", value); }

// An unset number becomes the word none, so a run without it never compares as equal to a run that
// set one.
std::string setting_text(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "none";
}

// Added to the text of skewed, under_replicated and tablets_too_large, so that two runs with
// different minimum sizes do not compare as judged alike on them.
std::string min_size_setting(const CheckThresholds& t) {
  return "min_size=" + setting_text(t.min_size_bytes);
}

// ---- skewed -------------------------------------------------------------------

std::string skewed_text(const Finding& f) {
  // The threshold is the one of the level reached, as judge_skew stored it, so with the default
  // limits a figure of 1.234 reads "1.23 (threshold 1)" and does not mention the warning limit of
  // 0.5.
  return fmt::format("tablet sizes skewed, {} {:.3g} (threshold {:g})", kTabletCvName, f.value,
                     f.threshold);
}

std::string skewed_figure(const Finding& f) {
  return fmt::format("{} {:.3g} (limit {:g})", kTabletCvName, f.value, f.threshold);
}

std::string skewed_advice(const Finding&) {
  return "look at the bucketing column and at partitions of very different sizes";
}

std::optional<std::string> skewed_settings(const JudgementSettings& s) {
  const CheckThresholds& t = s.thresholds;
  return fmt::format("skew_warn={} skew_crit={} {}", setting_text(t.skew_warn),
                     setting_text(t.skew_crit), min_size_setting(t));
}

// ---- replica_partitions -------------------------------------------------------

std::string replica_partition_text(const Finding& f) {
  return fmt::format("partition with replication number {}", f.number);
}

std::string replica_partition_figure(const Finding& f) {
  return fmt::format("replication number {}", f.number);
}

std::string replica_partition_advice(const Finding& f) {
  return fmt::format("raise its replication number unless {} is meant", f.number);
}

// Its index is into the second pass's list of such partitions.
std::optional<std::string_view> replica_partition(const Finding& f) {
  return f.record->replica_partitions[f.partition_index];
}

std::optional<std::string> replica_partitions_settings(const JudgementSettings& s) {
  return "replica=" + setting_text(s.replica);
}

// The first finding can speak for the group, since judge_replica_partitions gives all of a table's
// findings the same number.
std::string replica_partitions_reason(const Finding& first, size_t count) {
  return fmt::format("{} with replication number {}",
                     quantity(static_cast<int64_t>(count), "partition", "partitions"),
                     first.number);
}

// ---- under_replicated ---------------------------------------------------------

std::string under_replicated_text(const Finding& f) {
  // Here number is the minimum that was missed, not what the partition has, so the actual replica
  // count is read again from the record. A partition with 2 replicas under a minimum of 3 gives
  // "partition with 2 replicas, fewer than 3" and then its size.
  const PartitionFacts partition = partition_facts(f);
  return fmt::format("partition with {} replicas, fewer than {}, holding {}",
                     partition.replication_num, f.number, readable_size(partition.data_bytes));
}

std::string under_replicated_figure(const Finding& f) {
  const PartitionFacts partition = partition_facts(f);
  return fmt::format("{} (min {}), {}", quantity(partition.replication_num, "replica", "replicas"),
                     f.number, readable_size(partition.data_bytes));
}

std::string under_replicated_advice(const Finding& f) {
  return fmt::format("raise the replication number to {}", f.number);
}

// Judged only with --min-replicas.
std::optional<std::string> under_replicated_settings(const JudgementSettings& s) {
  const CheckThresholds& t = s.thresholds;
  // Has to come before the formatting: an unset minimum would otherwise be recorded as
  // min_replicas=none, as if the kind had been judged.
  if (!t.min_replicas) return std::nullopt;
  return fmt::format("min_replicas={} {}", setting_text(t.min_replicas), min_size_setting(t));
}

// ---- tablets_too_small, tablets_too_large --------------------------------------

// The words of the sizing kinds for the side of the range the tablets fall
// outside.
struct SizingWords {
  const char* direction;  // "below" or "above"
  const char* extreme;    // "smallest" or "largest"
  const char* bound;      // "min" or "max"
};

constexpr SizingWords kTooSmall = {"below", "smallest", "min"};
constexpr SizingWords kTooLarge = {"above", "largest", "max"};

// The judge left the limit in threshold and the most extreme tablet in value. Four partitions
// under a 100 MB minimum, the worst at 10 MB, begin "4 partitions with tablets below 100.00 MB
// (smallest 10.00 MB)" before the bucket advice.
std::string sizing_text(const Finding& f, const SizingWords& words) {
  return fmt::format("{} partitions with tablets {} {} ({} {}); {}", f.partition_count,
                     words.direction, readable_size(f.threshold), words.extreme,
                     readable_size(f.value), advised_buckets(f));
}

std::string sizing_figure(const Finding& f, const SizingWords& words) {
  return fmt::format("{} tablets ({} {}) in {}", readable_size(f.value), words.bound,
                     readable_size(f.threshold),
                     quantity(f.partition_count, "partition", "partitions"));
}

// A row holds plain pointers to functions of one Finding, so each side of the range needs
// functions of its own that fix the words.
std::string too_small_text(const Finding& f) { return sizing_text(f, kTooSmall); }
std::string too_small_figure(const Finding& f) { return sizing_figure(f, kTooSmall); }
std::string too_large_text(const Finding& f) { return sizing_text(f, kTooLarge); }
std::string too_large_figure(const Finding& f) { return sizing_figure(f, kTooLarge); }

// "excess_buckets": judged only where the buckets cost something (see
// small_tablets_cost), unlike the runs that recorded the settings alone.
std::optional<std::string> too_small_settings(const JudgementSettings& s) {
  // The last word is fixed text, not a setting. It has to be changed by hand along with the
  // judging rule, or runs judged by different rules would look comparable.
  const CheckThresholds& t = s.thresholds;
  return fmt::format("tablet_min={} tablet_target={} excess_buckets=2x+64",
                     setting_text(t.tablet_min_bytes), setting_text(t.tablet_target_bytes));
}

std::optional<std::string> too_large_settings(const JudgementSettings& s) {
  const CheckThresholds& t = s.thresholds;
  return fmt::format("tablet_max={} {}", setting_text(t.tablet_max_bytes), min_size_setting(t));
}

// ---- replicas_not_normal ------------------------------------------------------

std::string states_not_normal(const TableHealthRecord& table) {
  std::string states;
  for (const std::string& state : table.figures.states_not_normal)
    states += (states.empty() ? "" : ", ") + state;
  return states;
}

std::string not_normal_text(const Finding& f) {
  return fmt::format("{} tablet replicas not NORMAL ({})", f.number, states_not_normal(*f.record));
}

std::string not_normal_figure(const Finding& f) {
  return fmt::format("{} not NORMAL: {}", quantity(f.number, "replica", "replicas"),
                     states_not_normal(*f.record));
}

std::string not_normal_advice(const Finding&) {
  return "look again later: replicas that stay out of NORMAL need repair";
}

// Gives a value in every run, since judge_replica_states uses no threshold that could differ;
// nullopt would say the kind was not judged.
std::optional<std::string> not_normal_settings(const JudgementSettings&) { return ""; }

// ---- backend_down -------------------------------------------------------------

std::string backend_down_text(const Finding& f) {
  // The judge points backend_row at the listing's own row, so the listing has to be alive when the
  // sentence is made, not just when the finding is.
  return fmt::format("backend {} is not alive", backend_name(*f.backend_row));
}

std::string backend_down_figure(const Finding& f) {
  return fmt::format("{} not alive", backend_name(*f.backend_row));
}

std::string backend_down_advice(const Finding&) {
  return "bring the backend back, or decommission it so that its replicas are rebuilt";
}

// The backend kinds are judged only when the backend listing was read.
std::optional<std::string> backend_down_settings(const JudgementSettings& s) {
  if (!s.backends_listed) return std::nullopt;
  return "listing=read";
}

// ---- backends_unbalanced ------------------------------------------------------

std::string unbalanced_text(const Finding& f) {
  // The size can be dereferenced because judge_backend_state makes this finding only once every
  // backend's data is known. The value is the ratio: 300 GB against a mean of 200 GB reads "1.5
  // times the mean".
  return fmt::format("backend data unbalanced: largest {} holds {}, {:.3g} times the mean",
                     backend_name(*f.backend_row), readable_size(*f.backend_row->data_bytes),
                     f.value);
}

std::string unbalanced_figure(const Finding& f) {
  return fmt::format("{} holds {}, max/mean {:.3g} (limit {:g})", backend_name(*f.backend_row),
                     readable_size(*f.backend_row->data_bytes), f.value, f.threshold);
}

std::string unbalanced_advice(const Finding&) {
  return "check that the balancer runs; tables with few buckets crowd onto few backends";
}

std::optional<std::string> unbalanced_settings(const JudgementSettings& s) {
  if (!s.backends_listed) return std::nullopt;
  return fmt::format("listing=read backend_imbalance={}",
                     setting_text(s.thresholds.backend_imbalance));
}

// ---- tablets_outgrowing -------------------------------------------------------

// The buckets of the partition a forecast names, after its name; nothing
// for an unpartitioned table, whose one partition bears the table's name.
std::string partition_buckets(const Finding& f) {
  const PartitionFacts partition = partition_facts(f);
  if (unpartitioned(*f.record)) return "";
  return fmt::format(" ({})", quantity(partition.buckets, "bucket", "buckets"));
}

// Needs growth, which judge_growth sets. The threshold is the maximum tablet size, the date and
// days tell when it is passed, and number is the advised bucket count, not the current one, which
// partition_buckets gives. Days are rounded for reading: 12.6 becomes 13.
std::string outgrowing_text(const Finding& f) {
  return fmt::format(
      "growing {} a day, the tablets of partition {}{} pass {} around {:%Y-%m-%d} "
      "(in {:.0f} days); use {} buckets{} (tablets of about {})",
      readable_size(f.growth->bytes_per_day), partition_facts(f).name, partition_buckets(f),
      readable_size(f.threshold), f.growth->date, f.growth->days_from_now, f.number, advised_for(f),
      readable_size(f.advised_tablet_bytes));
}

std::string outgrowing_figure(const Finding& f) {
  return fmt::format("{} tablets by {:%Y-%m-%d} (max {})", readable_size(f.value), f.growth->date,
                     readable_size(f.threshold));
}

// Judged only when the forecast ran.
std::optional<std::string> outgrowing_settings(const JudgementSettings& s) {
  // Without a horizon no forecast was made, so the kind must be recorded as unjudged rather than
  // as free of findings.
  if (!s.horizon_days) return std::nullopt;
  return fmt::format("tablet_max={} horizon={}", setting_text(s.thresholds.tablet_max_bytes),
                     setting_text(*s.horizon_days));
}

// ---- The rows ----------------------------------------------------------------

constexpr std::array<FindingKindRow, kFindingKindCount> kKindRows = {{
    {.kind = FindingKind::skewed,
     .name = "skewed",
     .target = FindingTarget::table,
     .excess = ExcessDirection::above,
     .text = skewed_text,
     .figure = skewed_figure,
     .advice = skewed_advice,
     .counted_by_name = false,
     .judged_with = skewed_settings},
    {.kind = FindingKind::replica_partitions,
     .name = "replica_partitions",
     .target = FindingTarget::partition,
     .excess = ExcessDirection::none,
     .text = replica_partition_text,
     .figure = replica_partition_figure,
     .advice = replica_partition_advice,
     .partition = replica_partition,
     .counted_by_name = false,
     .grouped_reason = replica_partitions_reason,
     .judged_with = replica_partitions_settings},
    {.kind = FindingKind::under_replicated,
     .name = "under_replicated",
     .target = FindingTarget::partition,
     .excess = ExcessDirection::below,
     .text = under_replicated_text,
     .figure = under_replicated_figure,
     .advice = under_replicated_advice,
     .partition = listed_partition,
     .judged_with = under_replicated_settings},
    {.kind = FindingKind::tablets_too_small,
     .name = "tablets_too_small",
     .target = FindingTarget::table,
     .severity = Severity::advice,
     .excess = ExcessDirection::below,
     .text = too_small_text,
     .figure = too_small_figure,
     .advice = advised_buckets,
     .advises_buckets = true,
     .judged_with = too_small_settings},
    {.kind = FindingKind::tablets_too_large,
     .name = "tablets_too_large",
     .target = FindingTarget::table,
     .severity = Severity::advice,
     .excess = ExcessDirection::above,
     .text = too_large_text,
     .figure = too_large_figure,
     .advice = advised_buckets,
     .advises_buckets = true,
     .judged_with = too_large_settings},
    {.kind = FindingKind::replicas_not_normal,
     .name = "replicas_not_normal",
     .target = FindingTarget::table,
     .excess = ExcessDirection::none,
     .text = not_normal_text,
     .figure = not_normal_figure,
     .advice = not_normal_advice,
     .judged_with = not_normal_settings},
    {.kind = FindingKind::backend_down,
     .name = "backend_down",
     .target = FindingTarget::backend,
     .severity = Severity::critical,
     .excess = ExcessDirection::none,
     .text = backend_down_text,
     .figure = backend_down_figure,
     .advice = backend_down_advice,
     .judged_with = backend_down_settings},
    {.kind = FindingKind::backends_unbalanced,
     .name = "backends_unbalanced",
     .target = FindingTarget::backends,
     .excess = ExcessDirection::above,
     .text = unbalanced_text,
     .figure = unbalanced_figure,
     .advice = unbalanced_advice,
     .judged_with = unbalanced_settings},
    {.kind = FindingKind::tablets_outgrowing,
     .name = "tablets_outgrowing",
     .target = FindingTarget::partition,
     .excess = ExcessDirection::above,
     .text = outgrowing_text,
     .figure = outgrowing_figure,
     .advice = advised_buckets,
     .partition = listed_partition,
     .advises_buckets = true,
     .needs_history = true,
     .judged_with = outgrowing_settings},
}};

// Each row in the place of its kind, with the functions every kind has, and
// a partition for the partition kinds.
constexpr bool kind_rows_complete() {
  // The array has kFindingKindCount elements however many rows are written, so a kind added
  // without a row leaves a default row at the end, which its empty name gives away.
  for (size_t i = 0; i < kKindRows.size(); ++i) {
    const FindingKindRow& row = kKindRows[i];
    if (static_cast<size_t>(row.kind) != i || row.name.empty()) return false;
    if (!row.text || !row.figure || !row.advice || !row.judged_with) return false;
    // Checks both directions: a partition kind without the function would lose its partition's
    // name, and another kind with one would report a partition it does not point at.
    if ((row.target == FindingTarget::partition) != (row.partition != nullptr)) return false;
  }
  return true;
}
static_assert(kind_rows_complete(), "every kind needs its row, in the order of FindingKind");

}  // namespace

std::span<const FindingKindRow> finding_kind_rows() { return kKindRows; }

// The index is right only because kind_rows_complete holds each row to its kind's place. The kind
// has to be a real one: FindingKind::count equals the table's size and lies one past its last row.
const FindingKindRow& finding_kind(FindingKind kind) {
  return kKindRows[static_cast<size_t>(kind)];
}

std::string_view finding_kind_name(FindingKind kind) { return finding_kind(kind).name; }
