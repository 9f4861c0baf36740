#pragma once
// The report model: the run's view, findings and verdict, computed once from
// the facts (RunReport) after both passes. Every format renders this value
// and computes nothing of its own: the framed tables, JSON, Prometheus, the
// check text and the HTML page count the same tables, the same problems and
// the same findings.
//
// A table listed twice (a database configured twice) is one table here; the
// framed tables alone keep every record, as they always printed them.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/comparison.h"
#include "history/run_record.h"
#include "history/run_source.h"
#include "inspection/records.h"
#include "report/check_policy.h"
#include "report/facts.h"
#include "report/findings.h"
#include "report/presentation.h"
#include "report/recorded_runs.h"
#include "report/run_status.h"
#include "report/tally.h"
#include "report/verdict.h"

// How many of the most skewed tables the model picks out (the HTML charts).
constexpr size_t kSkewChartTables = 20;

// One backend as every format shows it: from the backend listing, from the
// tablet listings of the measured tables, or both.
struct BackendView {
  std::string id;
  // "host (id)", or the id alone when the host is not known.
  std::string name;
  // Its row of the backend listing; null when the listing was not read or
  // does not name it.
  const BackendFacts* listed = nullptr;
  // The measured tables' tablet bytes on it: 0 for a backend only the
  // listing names.
  double measured_bytes = 0;
};

// How evenly the cluster's backends carry their load: the largest over the
// mean of each figure, absent unless every backend has the figure.
struct BackendBalance {
  std::optional<double> data;      // the listing's data used
  std::optional<double> tablets;   // the listing's tablet count
  std::optional<double> measured;  // the measured tables' bytes
};

// A finding an acknowledgement of the configuration covers on the run's
// date: shown apart with the acknowledgement's reason and date, and left
// out of the findings the verdict, the counts and the alerts read.
struct AcknowledgedFinding {
  Finding finding;
  const Acknowledgement* acknowledgement = nullptr;
};

// What the model is built with from the run history (--history).
struct HistoryInput {
  // The recorded runs, read while the model is built; null: the history
  // holds nothing the run can use.
  RecordedRuns* runs = nullptr;
  // How far ahead the size forecast looks.
  double horizon_days = 90;
  // The verdict judges only the new findings.
  bool new_only = false;
  // A finding first seen less than this many hours before the run's start
  // is new.
  int64_t new_within_hours = 24;
};

// At most this many runs of a table are charted and fitted, this one
// included.
constexpr size_t kHistoryPoints = history::kSeriesLimit;

// One table's size and tablet_cv over the recorded runs and this run.
struct TableSeries {
  // Index into ReportModel::tables.
  size_t table = 0;
  // Oldest first, this run last; at most kHistoryPoints.
  std::vector<history::SeriesPoint> points;
};

// The model's view of the run history.
struct HistoryView {
  // What changed since the compared run; absent when there is none.
  std::optional<history::Changes> changes;
  // For each of the model's findings, then each acknowledged one: when it
  // was first seen (see RecordedRuns::first_seen). For each of `findings`:
  // whether that was recently enough to make it new.
  std::vector<history::Seconds> first_seen;
  std::vector<bool> finding_is_new;
  int64_t new_within_hours = 24;
  // The tables with a finding, in the overview's order, with their figures
  // over time.
  std::vector<TableSeries> series;
  bool new_only = false;
  // What the history keeps of this run besides its tables and findings:
  // the kinds it judged include the forecast's.
  history::RunHeader header;

  size_t new_finding_count() const;
};

struct ReportModel {
  // The facts the model views; they must outlive it.
  const RunReport* facts = nullptr;
  CheckThresholds thresholds;
  // What the options ask the formats to show beyond the judgement.
  Presentation presentation;

  // The rows of the overview table. Every record of the first pass in the
  // overview's order (replica count, then database and table name, all
  // descending; ties keep pass order), unless the presentation asks for
  // another order (`sort`, see overview_sorted) or fewer rows (`top`).
  std::vector<const TableHealthRecord*> overview_rows;
  // How many records `top` left out of overview_rows.
  size_t overview_left_out = 0;
  // Every record of the second pass, by database and table name descending;
  // ties keep pass order.
  std::vector<const ReplicaTableRecord*> partition_rows;

  // Each table of the first pass once, in the overview's order.
  std::vector<TableView> tables;
  // Each table of the second pass once, in the partition table's order.
  std::vector<const ReplicaTableRecord*> replica_tables;
  // Indexes into `tables`: the highest tablet_cv first (two tablets at least
  // and a finite tablet_cv), ties in overview order, at most kSkewChartTables.
  std::vector<size_t> most_skewed;
  // Indexes into `tables`: the tables that have a finding, in the order of
  // their first finding, at most kSkewChartTables (the HTML detail charts).
  std::vector<size_t> detail_tables;
  // Bytes per backend over `tables`, by backend id.
  std::vector<std::pair<std::string, double>> backend_bytes;
  // Every backend the listing or the tablet listings name, by backend id,
  // and their balance.
  std::vector<BackendView> backends;
  BackendBalance backend_balance;
  // The run's problems, each once (a failure both passes meet is one), in
  // the order they were printed.
  std::vector<const Problem*> problems;
  // Those of `problems` that concern the configured databases (or no
  // database): the ones the verdict judges.
  std::vector<const Problem*> judged_problems;
  // A problem the run met once the model was built (see with_late_problem),
  // which the facts do not hold. Shared, so that a copy of the model points
  // at the same problem.
  std::shared_ptr<const Problem> late_problem;

  // The findings were judged: without them `findings` is empty because
  // nothing was looked for, not because nothing was found.
  bool findings_judged = false;
  // Worst first (see order_worst_first): the order every format lists them in.
  std::vector<Finding> findings;
  // The tables of the second pass's findings, in the record the findings
  // point at: names and the partitions with the replication number alone.
  // Shared, so that a copy of the model points at the same records.
  std::shared_ptr<const std::vector<TableHealthRecord>> replica_finding_tables;
  // The forecasts of the tablets_outgrowing findings, where they point;
  // shared like the records above.
  std::shared_ptr<std::deque<GrowthForecast>> forecasts;
  // How many of them of each kind and severity.
  FindingCounts finding_counts;
  // The findings an acknowledgement covers on the run's date, worst first,
  // kept out of `findings`. The history still records them (after
  // `findings`, see ModelRunSource), so that a finding's first sighting
  // stays true when its acknowledgement ends.
  std::vector<AcknowledgedFinding> acknowledged;
  // The configuration acknowledges something (whether it holds or not), and
  // how many of `acknowledged` there are of each kind and severity.
  bool acknowledges = false;
  FindingCounts acknowledged_counts;
  // The acknowledgements whose `until` is over on the run's date: their
  // findings count again. Those that hold and cover no finding of the run.
  std::vector<const Acknowledgement*> expired_acknowledgements;
  std::vector<const Acknowledgement*> unmatched_acknowledgements;
  Tally tally;
  RunStatus status = RunStatus::complete;
  // Which catalog listings failed, for the run's diagnostic: "the database
  // listing", "the table listing of database 'sales'".
  std::vector<std::string> failed_listings;
  // A filter was given and no table of the first pass passed it.
  bool filters_matched_nothing = false;
  // With --history: what changed and where each table is heading.
  std::optional<HistoryView> history;
  // Judged when the presentation asks for it.
  Verdict verdict;

  // Every catalog listing was read: the run's picture of the cluster is whole.
  bool catalog_read() const { return failed_listings.empty(); }

  // The backend of `id` as the formats name it: "host (id)" when the backend
  // listing gave its host, else the id.
  std::string backend_name(std::string_view id) const;
  // Its host, when the backend listing gave one.
  const std::string* backend_host(std::string_view id) const;
};

// One walk over each pass's records, then the verdict. `acknowledgements`
// (the configuration's, which must outlive the model) are judged on the
// day (UTC) of the facts' `generated_at`.
ReportModel build_report_model(const RunReport& facts, const CheckThresholds& thresholds,
                               const Presentation& presentation = {},
                               const HistoryInput* history = nullptr,
                               std::span<const Acknowledgement> acknowledgements = {});

// `model` with `problem` (a history that could not be read or recorded)
// last among its problems, unless it holds that problem already, and what
// the problems decide judged again: the run's status, the status the
// history's view gives the run (and so the findings its comparison may call
// resolved) and the verdict. The tables, findings and series stay as built.
ReportModel with_late_problem(ReportModel model, Problem problem);

// The key under which the run is recorded and compared: the cluster (its
// name, else the frontend), the configured databases and the table patterns.
history::RunKey run_key(const RunReport& facts);

// What the history keeps of the run the model views, read in place: its
// distinct tables with their partitions, the kinds it judged with their
// settings, and its findings with their first sightings. The model must
// outlive it.
class ModelRunSource final : public history::RunSource {
 public:
  explicit ModelRunSource(const ReportModel& model);
  // The header and first sightings given here instead of the model's.
  ModelRunSource(const ReportModel& model, history::RunHeader header,
                 const std::vector<history::Seconds>* first_seen);

  const history::RunHeader& header() const override { return header_; }
  size_t table_count() const override;
  history::TableFiguresView table(size_t index) const override;
  history::TableRef table_name(size_t index) const override;
  size_t partition_count(size_t table) const override;
  history::PartitionView partition(size_t table, size_t index) const override;
  size_t finding_count() const override;
  history::FindingView finding(size_t index) const override;
  std::string finding_text(size_t index) const override;
  std::optional<history::Seconds> first_seen(size_t index) const override;

 private:
  const Finding& finding_at(size_t index) const;

  const ReportModel& model_;
  history::RunHeader header_;
  const std::vector<history::Seconds>* first_seen_;
};

// What the history records of the run the model views, read in place: the
// model must outlive it.
ModelRunSource recorded_run(const ReportModel& model);

// The same, copied whole.
history::RunRecord run_record(const ReportModel& model);

// The kinds of finding the model's run judged, each with the settings that
// decide it as one text; the forecast's kind only when it ran, looking
// `horizon_days` ahead. Runs compare a kind only when these agree.
std::vector<history::JudgedKind> judged_kinds(const ReportModel& model,
                                              std::optional<double> horizon_days);

// What the reports call the cluster: its --cluster-name, else the
// frontend's host and port.
std::string cluster_text(const RunReport& facts);

// The orders of the framed tables, as pointers into `records`: the overview
// by replica count, then database and table name, all descending; the
// partition table by database and table name, descending. Records with equal
// keys keep their order.
std::vector<const TableHealthRecord*> overview_order(const std::vector<TableHealthRecord>& records);
std::vector<const TableHealthRecord*> name_order(const std::vector<TableHealthRecord>& records);
std::vector<const ReplicaTableRecord*> name_order(const std::vector<ReplicaTableRecord>& records);

// `rows` (in the overview's order) in the order of `key`: the highest
// tablet_cv first (rows without a finite tablet_cv last), the largest data
// size first, the most tablet replicas first, or by database then table name
// ascending. Rows with equal keys keep their order.
void overview_sorted(std::vector<const TableHealthRecord*>& rows, OverviewSort key);

// The filter as the command line gave it: "--include 'a*' --exclude 'b.c'".
std::string filter_text(const RunReport& facts);
