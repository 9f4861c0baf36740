#pragma once
// The kinds of finding, one row each: the name every format shows, what a
// finding of the kind points at, its severity unless its judge decides
// otherwise, which way its figure passes the threshold, and the functions
// that make its sentences. Every consumer (the verdict, JSON, Prometheus, the
// HTML page, the framed findings table, the history) reads these rows and
// none of them names a kind of its own.
//
// The rows are in finding_kinds.cpp, in the order of FindingKind; a kind's
// judge is in findings.cpp (see the recipe in findings.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "report/facts.h"

enum class FindingKind : uint8_t {
  // A table's tablet_cv at or above a skew threshold.
  skewed,
  // A partition whose replication number is the requested one.
  replica_partitions,
  // A partition with fewer replicas than --min-replicas.
  under_replicated,
  // A table with partitions whose tablets are below or above the size range.
  tablets_too_small,
  tablets_too_large,
  // A table with tablet replicas in a state other than NORMAL.
  replicas_not_normal,
  // A backend the listing shows as not alive.
  backend_down,
  // The largest backend's data over the mean at or above --backend-imbalance.
  backends_unbalanced,
  // At a partition's own recorded growth, its tablets pass the maximum
  // tablet size within the horizon (with --history).
  tablets_outgrowing,
  // Not a kind: how many there are. New kinds go above it.
  count
};

inline constexpr size_t kFindingKindCount = static_cast<size_t>(FindingKind::count);

// Advice is listed and counted with the rest but never changes a check's
// state.
enum class Severity : uint8_t { warning, critical, advice };

// Every severity, in the order the counts by kind and severity list them.
inline constexpr std::array kSeverities = {Severity::warning, Severity::critical, Severity::advice};

// How grave a severity is: critical 2, warning 1, advice 0.
constexpr int severity_rank(Severity severity) {
  switch (severity) {
    case Severity::critical:
      return 2;
    case Severity::warning:
      return 1;
    case Severity::advice:
      break;
  }
  return 0;
}

// What a finding of a kind points at: a table, one partition of it, one
// backend, or the backends as a whole.
enum class FindingTarget : uint8_t { table, partition, backend, backends };

// Which way a figure passes its threshold: above it, below it (the kinds
// judged by a minimum), or neither (a kind without a threshold to pass).
enum class ExcessDirection : uint8_t { above, below, none };

struct Finding;

// What decides how a run judged each kind: runs recorded with --history
// compare a kind only when both judged it alike.
struct JudgementSettings {
  CheckThresholds thresholds;
  // The requested replication number.
  std::optional<int64_t> replica;
  // The backend listing was read.
  bool backends_listed = false;
  // The forecast ran, looking this many days ahead.
  std::optional<double> horizon_days;
};

struct FindingKindRow {
  FindingKind kind = FindingKind::skewed;
  // What JSON, Prometheus, the HTML page, the verdict and the history call
  // the kind ("tablets_too_small").
  std::string_view name = {};
  FindingTarget target = FindingTarget::table;
  // The severity of a finding of the kind unless its judge decides it.
  Severity severity = Severity::warning;
  ExcessDirection excess = ExcessDirection::none;
  // One line for people, the judged figure in the kind's units, and what to
  // do about it (see Finding::text, figure and advice).
  std::string (*text)(const Finding&) = nullptr;
  std::string (*figure)(const Finding&) = nullptr;
  std::string (*advice)(const Finding&) = nullptr;
  // The partition kinds: the name of the partition the finding points at.
  std::optional<std::string_view> (*partition)(const Finding&) = nullptr;
  // A finding's `number` is the bucket count advised for new partitions (or
  // for the table, when it has no partitions of its own).
  bool advises_buckets = false;
  // The verdict's summary and performance data count the kind under its
  // name ("2 backend_down", 'backend_down'=2). The kinds they count with
  // figures of their own ("1 skewed table", 'skewed_tables') are not.
  bool counted_by_name = true;
  // Judged only in runs that keep a history: a run without one has no
  // count of it.
  bool needs_history = false;
  // When set, the verdict gives a table's run of findings of the kind one
  // reason, this text of the first of them and how many there are ("2
  // partitions with replication number 1").
  std::string (*grouped_reason)(const Finding& first, size_t count) = nullptr;
  // The settings a run judged the kind with, as one comparable text
  // ("tablet_max=10737418240 min_size=1073741824"); absent when the run did
  // not judge it. What the history records of the kinds a run judged.
  std::optional<std::string> (*judged_with)(const JudgementSettings&) = nullptr;
};

// Every row, in the order of FindingKind.
std::span<const FindingKindRow> finding_kind_rows();

// The row of `kind`.
const FindingKindRow& finding_kind(FindingKind kind);

// "skewed", "replica_partitions": the row's name.
std::string_view finding_kind_name(FindingKind kind);
