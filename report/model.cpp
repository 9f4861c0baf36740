#include "report/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "inspection/tablet_figures.h"
#include "report/history_view.h"
#include "report/judgement.h"
#include "report/vocabulary.h"

namespace {

// Names compare by std::string's operator<, which compares bytes as unsigned
// char: that is code point order on UTF-8 text. A stable sort with a strict
// "greater" keeps records with equal keys in collection order.
bool overview_before(const TableHealthRecord* a, const TableHealthRecord* b) {
  return std::tie(a->replica_counts, a->db_name, a->tb_name) >
         std::tie(b->replica_counts, b->db_name, b->tb_name);
}

template <class Record>
bool name_before(const Record* a, const Record* b) {
  return std::tie(a->db_name, a->tb_name) > std::tie(b->db_name, b->tb_name);
}

// A spread that can be compared: absent or not finite (one tablet, no data)
// sorts after every finite one.
std::optional<double> comparable_cv(const TableHealthRecord* record) {
  const std::optional<double>& cv = record->figures.cv;
  if (cv && std::isfinite(*cv)) return cv;
  return std::nullopt;
}

bool spread_before(const TableHealthRecord* a, const TableHealthRecord* b) {
  const std::optional<double> cv_a = comparable_cv(a);
  const std::optional<double> cv_b = comparable_cv(b);
  if (!cv_a || !cv_b) return cv_a.has_value() && !cv_b.has_value();
  return *cv_a > *cv_b;
}

template <class Record>
bool same_table(const Record* a, const Record* b) {
  return a->db_name == b->db_name && a->tb_name == b->tb_name;
}

template <class Record, class Keep, class Before>
std::vector<const Record*> in_order(const std::vector<Record>& records, Keep keep, Before before) {
  std::vector<const Record*> order;
  order.reserve(records.size());
  for (const Record& record : records) {
    if (keep(record)) order.push_back(&record);
  }
  std::stable_sort(order.begin(), order.end(), before);
  return order;
}

// For each record (by its place in `records`), whether an earlier record of
// the pass names the same table: a database configured twice is measured
// twice, and the table is still one table.
std::vector<bool> repeated_records(const std::vector<TableHealthRecord>& records) {
  const auto by_name = name_order(records);
  std::vector<bool> repeated(records.size(), false);
  for (size_t i = 1; i < by_name.size(); ++i) {
    if (same_table(by_name[i], by_name[i - 1]))
      repeated[static_cast<size_t>(by_name[i] - records.data())] = true;
  }
  return repeated;
}

struct BackendIdOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    return backend_id_less(a, b);
  }
};

class ScopeOfJudgement {
 public:
  explicit ScopeOfJudgement(const std::vector<std::string>& configured)
      : configured_(configured.begin(), configured.end()) {}

  // A table or database is judged when the configuration names its database,
  // or names none; what concerns no database (the database listing) always.
  bool covers(const std::string& database) const {
    return configured_.empty() || database.empty() || configured_.count(database) != 0;
  }

 private:
  std::set<std::string, std::less<>> configured_;
};

// The first pass: the overview's rows, the distinct tables with their skew
// levels, the tallies of sizes and spread and the backend totals.
void view_first_pass(const RunReport& facts, const ScopeOfJudgement& scope, ReportModel& model) {
  model.overview_rows = overview_order(facts.tables);
  const std::vector<bool> repeated = repeated_records(facts.tables);
  std::map<std::string, double, BackendIdOrder> backends;
  model.tables.reserve(model.overview_rows.size());
  for (const TableHealthRecord* record : model.overview_rows) {
    if (repeated[static_cast<size_t>(record - facts.tables.data())]) continue;
    if (!scope.covers(record->db_name)) continue;
    const TableView table{record, skew_level(*record, model.thresholds)};
    model.tables.push_back(table);
    Tally& tally = model.tally;
    ++tally.tables;
    tally.total_bytes += record->data_size_bytes;
    if (table.skew) {
      const double cv = *record->figures.cv;
      tally.max_tablet_cv = std::max(tally.max_tablet_cv.value_or(cv), cv);
      if (*table.skew != CheckThresholds::Level::ok) ++tally.skewed_tables;
    }
    for (const auto& [backend, bytes] : record->figures.backend_bytes)
      backends[std::string(backend)] += bytes;
  }
  model.backend_bytes.assign(backends.begin(), backends.end());
}

// At most how many findings the second pass and the backend listing add: a
// finding per partition carrying the replication number, two per backend.
size_t later_findings_bound(const RunReport& facts) {
  size_t bound = 0;
  for (const ReplicaTableRecord& record : facts.replica_tables)
    bound += record.replica_partitions.size();
  if (facts.backends) bound += 2 * facts.backends->size();
  return bound;
}

// The findings judged on each distinct table of the first pass. They are
// counted first, so that every finding of the run is put in place once:
// growing the findings would hold them twice while they are copied.
void judge_first_pass(const RunReport& facts, ReportModel& model) {
  if (!model.presentation.judge_findings) return;
  std::vector<Finding> counted;
  size_t count = 0;
  for (const TableView& table : model.tables) {
    counted.clear();
    judge_table(table, model.thresholds, counted);
    count += counted.size();
  }
  model.findings.reserve(count + later_findings_bound(facts));
  for (const TableView& table : model.tables) judge_table(table, model.thresholds, model.findings);
}

// The overview table as the presentation asks: after the distinct tables
// were taken in the overview's own order, so only the framed table changes.
void present_overview(ReportModel& model) {
  const Presentation& presentation = model.presentation;
  if (presentation.sort) overview_sorted(model.overview_rows, *presentation.sort);
  const auto rows = static_cast<int64_t>(model.overview_rows.size());
  if (presentation.top && *presentation.top < rows) {
    model.overview_left_out = static_cast<size_t>(rows - *presentation.top);
    model.overview_rows.resize(static_cast<size_t>(*presentation.top));
  }
}

// The largest over the mean of one figure of the listed backends, when every
// backend has it.
template <class Figure>
std::optional<double> listed_balance(const std::vector<BackendFacts>& listed, Figure figure) {
  std::vector<double> values;
  for (const BackendFacts& backend : listed) {
    const auto value = figure(backend);
    if (!value) return std::nullopt;
    values.push_back(static_cast<double>(*value));
  }
  return max_over_mean(values);
}

// Every backend the backend listing or the measured tables name, once, by
// backend id; each named with its host where the listing gave one.
void view_backends(const RunReport& facts, ReportModel& model) {
  std::map<std::string, BackendView, BackendIdOrder> backends;
  for (const auto& [id, bytes] : model.backend_bytes) backends[id].measured_bytes = bytes;
  if (facts.backends) {
    for (const BackendFacts& listed : *facts.backends) backends[listed.id].listed = &listed;
  }
  model.backends.reserve(backends.size());
  for (auto& [id, backend] : backends) {
    backend.id = id;
    const std::optional<std::string> no_host;
    backend.name = backend_display_name(id, backend.listed ? backend.listed->host : no_host);
    model.backends.push_back(std::move(backend));
  }
  // Over the backends that hold some of the measured tables' tablets, as a
  // table's own backend balance is.
  std::vector<double> measured;
  for (const auto& entry : model.backend_bytes) measured.push_back(entry.second);
  model.backend_balance.measured = max_over_mean(measured);
  if (facts.backends && !facts.backends->empty()) {
    model.backend_balance.data = listed_balance(
        *facts.backends, [](const BackendFacts& backend) { return backend.data_bytes; });
    model.backend_balance.tablets = listed_balance(
        *facts.backends, [](const BackendFacts& backend) { return backend.tablets; });
  }
}

void pick_most_skewed(ReportModel& model) {
  for (size_t i = 0; i < model.tables.size(); ++i) {
    const TableHealthRecord& record = *model.tables[i].record;
    const auto& cv = record.figures.cv;
    if (record.figures.tablet_count >= 2 && cv && std::isfinite(*cv))
      model.most_skewed.push_back(i);
  }
  const auto cv_of = [&](size_t i) { return *model.tables[i].record->figures.cv; };
  std::stable_sort(model.most_skewed.begin(), model.most_skewed.end(),
                   [&](size_t a, size_t b) { return cv_of(a) > cv_of(b); });
  if (model.most_skewed.size() > kSkewChartTables) model.most_skewed.resize(kSkewChartTables);
}

// The tables of the first findings, each once; a finding of a table the
// first pass did not measure (a partition of the second pass) has none.
void pick_detail_tables(ReportModel& model) {
  using Name = std::pair<std::string_view, std::string_view>;
  std::vector<Name> wanted;
  for (const Finding& finding : model.findings) {
    if (wanted.size() == kSkewChartTables) break;
    if (finding.table().empty()) continue;
    const Name name{finding.database(), finding.table()};
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) wanted.push_back(name);
  }
  std::vector<std::optional<size_t>> found(wanted.size());
  for (size_t i = 0; i < model.tables.size(); ++i) {
    const TableHealthRecord& record = *model.tables[i].record;
    const auto at = std::find(wanted.begin(), wanted.end(), Name{record.db_name, record.tb_name});
    if (at != wanted.end()) found[static_cast<size_t>(at - wanted.begin())] = i;
  }
  for (const std::optional<size_t>& index : found) {
    if (index) model.detail_tables.push_back(*index);
  }
}

// The second pass: the partition table's rows and, for each distinct table
// of the configured databases, its judgements.
// The record a finding points at for a table of the second pass: its names
// and the names of its partitions with the replication number.
TableHealthRecord finding_table(const ReplicaTableRecord& record) {
  TableHealthRecord table;
  table.db_name = record.db_name;
  table.tb_name = record.tb_name;
  table.is_schema = record.is_schema;
  table.replica_partitions.reserve(record.replica_partitions.size());
  for (const ReplicaPartition partition : record.replica_partitions)
    table.replica_partitions.emplace_back(partition.name);
  return table;
}

bool same_partitions(const TableHealthRecord& first, const ReplicaTableRecord& second) {
  return std::equal(first.replica_partitions.begin(), first.replica_partitions.end(),
                    second.replica_partitions.begin(), second.replica_partitions.end(),
                    [](const std::string& name, const ReplicaPartition& partition) {
                      return name == partition.name;
                    });
}

// A first-pass record of the same table that lists the same partitions with
// the replication number: a finding reads nothing else of its record, so it
// may point there instead of at a record made for it. Null when there is none.
const TableHealthRecord* first_pass_twin(const std::vector<const TableHealthRecord*>& by_name,
                                         const ReplicaTableRecord& record) {
  TableHealthRecord key;
  key.db_name = record.db_name;
  key.tb_name = record.tb_name;
  const TableHealthRecord* wanted = &key;
  auto at =
      std::lower_bound(by_name.begin(), by_name.end(), wanted, name_before<TableHealthRecord>);
  for (; at != by_name.end() && same_table(*at, wanted); ++at) {
    if (same_partitions(**at, record)) return *at;
  }
  return nullptr;
}

// The records the second pass's findings point at: a first-pass twin where
// there is one, else a record made for them (kept in the model).
std::vector<const TableHealthRecord*> finding_tables(
    const RunReport& facts, const std::vector<const ReplicaTableRecord*>& judged,
    ReportModel& model) {
  const std::vector<const TableHealthRecord*> by_name = name_order(facts.tables);
  std::vector<const TableHealthRecord*> twins;
  twins.reserve(judged.size());
  size_t made = 0;
  for (const ReplicaTableRecord* record : judged) {
    twins.push_back(first_pass_twin(by_name, *record));
    if (!twins.back()) ++made;
  }
  if (made == 0) return twins;
  // Made whole before any finding points into them.
  auto tables = std::make_shared<std::vector<TableHealthRecord>>();
  tables->reserve(made);
  for (size_t i = 0; i < judged.size(); ++i) {
    if (twins[i]) continue;
    tables->push_back(finding_table(*judged[i]));
    twins[i] = &tables->back();
  }
  model.replica_finding_tables = std::move(tables);
  return twins;
}

void view_second_pass(const RunReport& facts, const ScopeOfJudgement& scope, ReportModel& model) {
  model.partition_rows = name_order(facts.replica_tables);
  model.replica_tables.reserve(model.partition_rows.size());
  std::vector<const ReplicaTableRecord*> judged;
  const ReplicaTableRecord* previous = nullptr;
  for (const ReplicaTableRecord* record : model.partition_rows) {
    // Equal names sort next to each other; the first in pass order stays.
    const bool repeat = previous && same_table(previous, record);
    previous = record;
    if (repeat) continue;
    model.replica_tables.push_back(record);
    if (!scope.covers(record->db_name)) continue;
    model.tally.replica_partitions += record->replica_partitions.size();
    if (model.presentation.judge_findings && !record->replica_partitions.empty())
      judged.push_back(record);
  }
  if (judged.empty()) return;
  const PartitionPlaces under_replicated = under_replicated_places(model.findings);
  for (const TableHealthRecord* table : finding_tables(facts, judged, model))
    judge_replica_table(*table, facts.replica, model.thresholds, under_replicated, model.findings);
}

std::string listing_name(const Problem& problem) {
  if (problem.database.empty()) return "the database listing";
  return "the table listing of database '" + problem.database + "'";
}

using ProblemKey = std::tuple<Problem::Kind, std::string_view, std::string_view, std::string_view>;

// What makes a problem the same problem: a missing database its name, an
// unreadable table its name, a failed statement its subject and message.
ProblemKey problem_key(const Problem& problem) {
  const bool statement = problem.kind == Problem::Kind::statement_failed;
  return {problem.kind, problem.database, problem.table,
          statement ? std::string_view(problem.message) : std::string_view()};
}

// The first problem of its key among the model's problems, judged and
// counted when it concerns the configured databases.
void take_problem(const Problem& problem, const ScopeOfJudgement& scope, ReportModel& model) {
  model.problems.push_back(&problem);
  if (!scope.covers(problem.database)) return;
  model.judged_problems.push_back(&problem);
  Tally& tally = model.tally;
  switch (problem.kind) {
    case Problem::Kind::database_not_found:
      ++tally.missing_databases;
      break;
    case Problem::Kind::table_unreadable:
      ++tally.unreadable_tables;
      break;
    case Problem::Kind::statement_failed:
      ++tally.failed_statements;
      break;
    case Problem::Kind::history_unusable:
    case Problem::Kind::backend_listed_twice:
      break;
  }
}

// Each problem once, in the order they were printed.
void view_problems(const RunReport& facts, const ScopeOfJudgement& scope, ReportModel& model) {
  std::set<ProblemKey> seen;
  std::set<std::string> failed_listings;
  Tally& tally = model.tally;
  for (const Problem& problem : facts.problems) {
    const bool statement = problem.kind == Problem::Kind::statement_failed;
    if (statement && problem.catalog_statement) {
      tally.catalog_failed = true;
      if (failed_listings.insert(listing_name(problem)).second)
        model.failed_listings.push_back(listing_name(problem));
    }
    tally.connection_lost = tally.connection_lost || problem.connection_lost;
    if (seen.insert(problem_key(problem)).second) take_problem(problem, scope, model);
  }
}

RunStatus run_status(const ReportModel& model) {
  if (!model.facts->database_listing_read) return RunStatus::failed;
  if (!model.problems.empty()) return RunStatus::partial;
  return RunStatus::complete;
}

std::string quoted(std::string_view text) { return fmt::format("'{}'", text); }

VerdictInput verdict_input(const ReportModel& model) {
  VerdictInput input;
  input.tally = &model.tally;
  input.counts = &model.finding_counts;
  input.findings = model.findings;
  if (model.history && model.history->new_only) {
    input.new_findings = &model.history->finding_is_new;
    input.new_finding_count = model.history->new_finding_count();
    input.new_within_hours = model.history->new_within_hours;
  }
  input.problems = model.judged_problems;
  input.thresholds = model.thresholds;
  input.replica = model.facts->replica;
  if (model.filters_matched_nothing) input.unmatched_filter = filter_text(*model.facts);
  return input;
}

// The first acknowledgement that holds on `day` and covers `finding`, or
// null.
const Acknowledgement* covering(std::span<const Acknowledgement> acknowledgements,
                                const Finding& finding, std::chrono::sys_days day) {
  for (const Acknowledgement& acknowledgement : acknowledgements) {
    if (holds_on(acknowledgement, day) && matches(acknowledgement, finding))
      return &acknowledgement;
  }
  return nullptr;
}

// Moves the findings an acknowledgement covers from `findings` to
// `acknowledged`, each keeping its order. The history's first sightings
// follow them (the findings, then the acknowledged ones); only the findings
// left are marked new or not.
void set_apart_acknowledged(std::span<const Acknowledgement> acknowledgements,
                            std::chrono::sys_days day, ReportModel& model) {
  if (acknowledgements.empty()) return;
  HistoryView* view = model.history ? &*model.history : nullptr;
  const size_t judged = model.findings.size();
  const bool sighted = view && view->first_seen.size() == judged + model.acknowledged.size() &&
                       view->finding_is_new.size() >= judged;
  std::vector<Finding> kept;
  std::vector<AcknowledgedFinding> covered;
  std::vector<history::Seconds> kept_seen;
  std::vector<history::Seconds> covered_seen;
  std::vector<bool> kept_new;
  kept.reserve(judged);
  for (size_t i = 0; i < judged; ++i) {
    const Finding& finding = model.findings[i];
    const Acknowledgement* acknowledgement = covering(acknowledgements, finding, day);
    if (acknowledgement) {
      covered.push_back({finding, acknowledgement});
      if (sighted) covered_seen.push_back(view->first_seen[i]);
      continue;
    }
    kept.push_back(finding);
    if (sighted) {
      kept_seen.push_back(view->first_seen[i]);
      kept_new.push_back(view->finding_is_new[i]);
    }
  }
  if (view) {
    if (sighted && !covered.empty()) {
      kept_seen.insert(kept_seen.end(),
                       view->first_seen.begin() + static_cast<std::ptrdiff_t>(judged),
                       view->first_seen.end());
      kept_seen.insert(kept_seen.end(), covered_seen.begin(), covered_seen.end());
      view->first_seen = std::move(kept_seen);
      view->finding_is_new = std::move(kept_new);
    }
    view->finding_is_new.resize(kept.size());
  }
  if (covered.empty()) return;
  model.findings = std::move(kept);
  model.acknowledged.insert(model.acknowledged.end(), covered.begin(), covered.end());
}

// A skewed table whose finding is acknowledged is not counted as skewed.
void uncount_acknowledged_skew(ReportModel& model) {
  for (const AcknowledgedFinding& acknowledged : model.acknowledged) {
    if (acknowledged.finding.kind == FindingKind::skewed && model.tally.skewed_tables > 0)
      --model.tally.skewed_tables;
  }
}

// The acknowledgements past their date, and, when findings were judged, those
// that hold and cover none of the run's findings (a finding two of them
// cover is set apart by the first, and covered by both).
void sort_out_acknowledgements(std::span<const Acknowledgement> acknowledgements,
                               std::chrono::sys_days day, ReportModel& model) {
  model.acknowledges = !acknowledgements.empty();
  for (const AcknowledgedFinding& acknowledged : model.acknowledged)
    model.acknowledged_counts.add(acknowledged.finding);
  for (const Acknowledgement& acknowledgement : acknowledgements) {
    if (!holds_on(acknowledgement, day)) {
      model.expired_acknowledgements.push_back(&acknowledgement);
      continue;
    }
    if (!model.findings_judged) continue;
    const bool used = std::any_of(
        model.acknowledged.begin(), model.acknowledged.end(),
        [&](const AcknowledgedFinding& found) { return matches(acknowledgement, found.finding); });
    if (!used) model.unmatched_acknowledgements.push_back(&acknowledgement);
  }
}

}  // namespace

std::vector<const TableHealthRecord*> overview_order(
    const std::vector<TableHealthRecord>& records) {
  return in_order(
      records, [](const TableHealthRecord&) { return true; }, overview_before);
}

std::vector<const TableHealthRecord*> name_order(const std::vector<TableHealthRecord>& records) {
  return in_order(
      records, [](const TableHealthRecord&) { return true; }, name_before<TableHealthRecord>);
}

std::vector<const ReplicaTableRecord*> name_order(const std::vector<ReplicaTableRecord>& records) {
  return in_order(
      records, [](const ReplicaTableRecord&) { return true; }, name_before<ReplicaTableRecord>);
}

void overview_sorted(std::vector<const TableHealthRecord*>& rows, OverviewSort key) {
  const auto sort = [&](auto before) { std::stable_sort(rows.begin(), rows.end(), before); };
  switch (key) {
    case OverviewSort::cv:
      sort(spread_before);
      return;
    case OverviewSort::size:
      sort([](const TableHealthRecord* a, const TableHealthRecord* b) {
        return a->data_size_bytes > b->data_size_bytes;
      });
      return;
    case OverviewSort::replicas:
      sort([](const TableHealthRecord* a, const TableHealthRecord* b) {
        return a->replica_counts > b->replica_counts;
      });
      return;
    case OverviewSort::name:
      sort([](const TableHealthRecord* a, const TableHealthRecord* b) {
        return std::tie(a->db_name, a->tb_name) < std::tie(b->db_name, b->tb_name);
      });
      return;
  }
}

std::string filter_text(const RunReport& facts) {
  std::string text;
  const auto add = [&](std::string_view option, const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns)
      text += fmt::format("{}{} {}", text.empty() ? "" : " ", option, quoted(pattern));
  };
  add("--include", facts.include);
  add("--exclude", facts.exclude);
  return text;
}

namespace {

const BackendView* find_backend(const std::vector<BackendView>& backends, std::string_view id) {
  auto it = std::lower_bound(backends.begin(), backends.end(), id,
                             [](const BackendView& backend, std::string_view key) {
                               return backend_id_less(backend.id, key);
                             });
  // Ids that read as the same number ("7", "007") sort as equals.
  for (; it != backends.end() && !backend_id_less(id, it->id); ++it) {
    if (it->id == id) return &*it;
  }
  return nullptr;
}

}  // namespace

std::string ReportModel::backend_name(std::string_view id) const {
  const BackendView* backend = find_backend(backends, id);
  return backend ? backend->name : std::string(id);
}

const std::string* ReportModel::backend_host(std::string_view id) const {
  const BackendView* backend = find_backend(backends, id);
  if (!backend || !backend->listed || !backend->listed->host || backend->listed->host->empty())
    return nullptr;
  return &*backend->listed->host;
}

ReportModel build_report_model(const RunReport& facts, const CheckThresholds& thresholds,
                               const Presentation& presentation, const HistoryInput* history,
                               std::span<const Acknowledgement> acknowledgements) {
  ReportModel model;
  const auto day = std::chrono::floor<std::chrono::days>(facts.generated_at);
  model.facts = &facts;
  model.thresholds = thresholds;
  model.presentation = presentation;
  model.findings_judged = presentation.judge_findings;
  const ScopeOfJudgement scope(facts.configured_databases);
  view_first_pass(facts, scope, model);
  judge_first_pass(facts, model);
  present_overview(model);
  view_backends(facts, model);
  pick_most_skewed(model);
  view_second_pass(facts, scope, model);
  if (facts.backends && presentation.judge_findings)
    judge_backends(*facts.backends, model.thresholds, model.findings);
  order_worst_first(model.findings);
  set_apart_acknowledged(acknowledgements, day, model);
  pick_detail_tables(model);
  view_problems(facts, scope, model);
  model.status = run_status(model);
  if (history) view_history(*history, model);
  // The forecast's findings are judged with the history.
  set_apart_acknowledged(acknowledgements, day, model);
  uncount_acknowledged_skew(model);
  sort_out_acknowledgements(acknowledgements, day, model);
  const bool filtered = !facts.include.empty() || !facts.exclude.empty();
  model.filters_matched_nothing = filtered && model.catalog_read() && model.tables.empty() &&
                                  model.tally.unreadable_tables == 0;
  model.finding_counts = count_findings(model.findings);
  if (presentation.verdict) model.verdict = judge_verdict(verdict_input(model));
  return model;
}

// A late problem is the history's, never a catalog listing's: only what
// take_problem counts changes, then the status and what depends on it.
ReportModel with_late_problem(ReportModel model, Problem problem) {
  const ProblemKey key = problem_key(problem);
  for (const Problem* held : model.problems) {
    if (problem_key(*held) == key) return model;
  }
  model.late_problem = std::make_shared<const Problem>(std::move(problem));
  model.tally.connection_lost = model.tally.connection_lost || model.late_problem->connection_lost;
  take_problem(*model.late_problem, ScopeOfJudgement(model.facts->configured_databases), model);
  model.status = run_status(model);
  restate_run_status(model);
  if (model.presentation.verdict) model.verdict = judge_verdict(verdict_input(model));
  return model;
}
