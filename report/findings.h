#pragma once
// Findings: what the run judged wrong about the cluster, one value each.
//
// A finding names its kind, its severity, where it was found (database,
// table, and the partition where it applies), the figure that was judged,
// the threshold it reached and a one-line explanation. The report model
// (report/model.h) collects them in one walk over the records; the verdict
// orders them, and every format renders them from the model.
//
// Adding a kind of finding:
//   1. Give it its row (report/finding_kinds.h and .cpp): its place in
//      FindingKind, its name (what JSON, Prometheus, HTML and the history
//      show), what it points at, its severity, which way its excess runs,
//      its text, figure and advice, made from the numbers its judge keeps,
//      and the settings it is judged with (judged_with). The verdict, the
//      counts by kind and severity, every format's list of findings and each
//      finding's place read the row.
//   2. Write its judge here: a function that reads one table of the first
//      pass (a TableView, with its record and skew level) or of the second
//      pass (a record), and appends what it finds: the numbers judged and
//      where they point into the facts. Call it from judge_table or
//      judge_replica_table (findings.cpp); the model's walk calls those once
//      per distinct table of the configured databases.
//   3. Record those settings in judged_kinds (report/history_view.cpp), so
//      that --history compares it only between runs that judged it alike
//      (tests/report/finding_kinds_test.cpp holds the two alike).
//   4. Test its boundaries in tests/report/ (findings_boundaries_test.cpp),
//      on records of tests/support/records.h, and name it where README
//      lists the kinds.
// No format, and not the verdict, needs to change: they read the rows.
// The arithmetic of the sizing, replication and balance judgements is in
// report/judgement.h; the judges here turn its answers into findings.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "history/run_record.h"
#include "inspection/records.h"
#include "report/facts.h"
#include "report/finding_kinds.h"

// What the forecast of a tablets_outgrowing finding adds to its figures.
struct GrowthForecast {
  double bytes_per_day = 0;
  // When the partition's tablets pass the maximum, and in how many days
  // from the run.
  std::chrono::sys_seconds date{};
  double days_from_now = 0;
};

// Where a finding points: what its kind's row says it points at, with the
// names that apply (the others empty or null).
struct FindingPlace {
  FindingTarget target = FindingTarget::table;
  std::string_view database = {};
  std::string_view table = {};
  // The partition kinds: the partition's name.
  std::optional<std::string_view> partition = {};
  // The backend kinds: the backend's row of the listing.
  const BackendFacts* backend = nullptr;

  // The place for people: "sales.orders", "sales.orders, partition p1",
  // "backend be1 (10001)", "the backends".
  std::string text() const;
};

// A finding is a few words: the numbers it was judged on and where it points
// into the facts (the table's record, the backend's row), which outlive the
// model. Its names and its sentences for people are worked out from those
// when a format asks, so that a run with hundreds of thousands of findings
// holds no text for them.
struct Finding {
  FindingKind kind = FindingKind::skewed;
  Severity severity = Severity::warning;
  // A kind points at one partition or counts several, never both: a
  // finding is a few words, and a large catalog has hundreds of thousands.
  union {
    // Which partition of the table, for the kinds judged per partition: an
    // index into the record's `replica_partitions` (replica_partitions) or
    // `partitions` (under_replicated, tablets_outgrowing).
    uint32_t partition_index = 0;
    // The sizing kinds: how many partitions have tablets out of the range.
    uint32_t partition_count;
  };
  // The table; null for the backend kinds.
  const TableHealthRecord* record = nullptr;
  // The backend kinds: the backend down, or the largest one. Two backends
  // down are two findings that differ only in it.
  const BackendFacts* backend_row = nullptr;
  double value = 0;      // the figure judged
  double threshold = 0;  // the threshold it reached
  // A whole number the sentences quote exactly: the replication number
  // (replica_partitions), the minimum of replicas (under_replicated), the
  // replicas not NORMAL (replicas_not_normal), the buckets advised (the
  // sizing kinds and tablets_outgrowing).
  int64_t number = 0;
  // The sizing kinds and tablets_outgrowing: the tablet size the advised
  // buckets give.
  double advised_tablet_bytes = 0;
  // tablets_outgrowing: the forecast, kept by the model (ReportModel::forecasts).
  const GrowthForecast* growth = nullptr;

  // The row of its kind.
  const FindingKindRow& kind_row() const { return finding_kind(kind); }

  // Where it was found, as every format names it.
  FindingPlace place() const;
  // Where it was found; empty for the backend kinds.
  const std::string& database() const;
  const std::string& table() const;
  // The partition where the kind applies to one, else null.
  std::optional<std::string_view> partition() const;
  // The backend kinds: the id of the backend.
  const std::string* backend() const;
  // The sizing kinds and tablets_outgrowing: the bucket count advised for
  // new partitions.
  std::optional<int64_t> suggested_buckets() const;
  // A forecast: when the figure is expected to reach the threshold.
  std::optional<std::chrono::sys_seconds> expected_at() const;

  // One line for people ("tablet sizes skewed, tablet_cv 1.52 (threshold 1)").
  std::string text() const;
  // The judged figure as people read it, in the units of its kind
  // ("tablet_cv 1.52 (limit 1)", "15.00 GB tablets (max 10.00 GB), ...").
  std::string figure() const;
  // What to do about it, one line ("raise the replication number to 3").
  std::string advice() const;

  // How far the figure is past its threshold, as a share of the threshold
  // (below it for the kinds judged by a minimum), so that findings of
  // different kinds and units compare; 0 for the kinds without a threshold
  // to pass. Orders equally severe findings.
  double excess() const;
};

// How many findings of each kind and severity a run has: counted once when
// the model is built, read by the verdict and the formats.
class FindingCounts {
 public:
  void add(const Finding& finding);
  size_t of(FindingKind kind, Severity severity) const;
  size_t of(FindingKind kind) const;
  size_t of(Severity severity) const;
  size_t total() const;

 private:
  std::array<std::array<size_t, kSeverities.size()>, kFindingKindCount> counts_{};
};

FindingCounts count_findings(const std::vector<Finding>& findings);

// One distinct table of the first pass as the model sees it: its record and,
// when its spread is judged, the level it reaches.
struct TableView {
  const TableHealthRecord* record = nullptr;
  std::optional<CheckThresholds::Level> skew;
};

// How skewed a table's tablet sizes are: judged only for tables with at least
// `min_size_bytes` of data, two tablets or more and a defined tablet_cv, a
// threshold counting as reached at or above its value; absent when the table
// is not judged.
std::optional<CheckThresholds::Level> skew_level(const TableHealthRecord& table,
                                                 const CheckThresholds& thresholds);

// Every judgement of one table of the first pass, appended to `out`.
void judge_table(const TableView& table, const CheckThresholds& thresholds,
                 std::vector<Finding>& out);

// The judgements of the backend listing: each backend not alive, and the
// balance of their data.
void judge_backends(const std::vector<BackendFacts>& backends, const CheckThresholds& thresholds,
                    std::vector<Finding>& out);

// Worst first: critical, then warning, then advice, each by excess; equal
// findings keep their order.
void order_worst_first(std::vector<Finding>& findings);
// The same order when the first `ordered` findings are in it already and
// the rest were added after them: what order_worst_first gives, without
// moving the findings that stay where they are.
void merge_worst_first(std::vector<Finding>& findings, size_t ordered);

// Partitions by place: database, table, partition name.
using PartitionPlaces = std::set<std::tuple<std::string_view, std::string_view, std::string_view>>;

// Where the under_replicated findings among `findings` point.
PartitionPlaces under_replicated_places(std::span<const Finding> findings);

// Every judgement of one table of the second pass, appended to `out`; a
// partition among `under_replicated` gives no finding of its own.
void judge_replica_table(const TableHealthRecord& table, std::optional<int64_t> replica,
                         const CheckThresholds& thresholds, const PartitionPlaces& under_replicated,
                         std::vector<Finding>& out);

// One partition's sizes over the recorded runs (oldest first), and this
// run's when the forecast reads them.
struct PartitionSeries {
  // Index into the record's `partitions`.
  size_t partition = 0;
  std::vector<history::SeriesPoint> points;
};

// The forecast of one table of the first pass from its partitions' own
// sizes over the recorded runs and this run (oldest first, this run last):
// a tablets_outgrowing finding for each partition that still grows and
// whose tablets, at its fitted growth, pass --tablet-max within
// `horizon_days` of `now`. A table that grows by adding partitions has none
// that grows on its own, and gets no forecast. The forecasts are kept in
// `forecasts`, where the findings point.
void judge_growth(const TableView& table, const std::vector<PartitionSeries>& partitions,
                  std::chrono::sys_seconds now, const CheckThresholds& thresholds,
                  double horizon_days, std::vector<Finding>& out,
                  std::deque<GrowthForecast>& forecasts);
