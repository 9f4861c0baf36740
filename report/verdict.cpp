#include "report/verdict.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "report/finding_kinds.h"
#include "report/stable_order.h"
#include "utils/whole_number.h"

namespace {

std::string plural(size_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

CheckState worse(CheckState a, CheckState b) { return a < b ? b : a; }

VerdictReason words(std::string text) { return VerdictReason{nullptr, 0, std::move(text)}; }

// The state a finding gives its line; advice gives none.
std::optional<CheckState> severity_state(Severity severity) {
  switch (severity) {
    case Severity::critical:
      return CheckState::critical;
    case Severity::warning:
      return CheckState::warning;
    case Severity::advice:
      break;
  }
  return std::nullopt;
}

// Whether two reasons say the same: findings of one kind, or two problems,
// with the same words. Reasons of different sources never read alike.
bool same_reason(const VerdictReason& a, const VerdictReason& b) {
  if (!a.finding || !b.finding) return !a.finding && !b.finding && a.words == b.words;
  return a.finding->kind == b.finding->kind && a.text() == b.text();
}

// The verdict's lines, one per subject, in the order the subjects were met.
class Lines {
 public:
  void add(std::string_view database, std::string_view table, CheckState state,
           VerdictReason reason, double excess = 0) {
    auto [place, added] = index_.try_emplace({database, table}, lines_.size());
    if (added) lines_.push_back(VerdictLine{CheckState::ok, database, table, "frontend", {}, 0});
    add_to(lines_[place->second], state, std::move(reason), excess);
  }

  void add_subject(std::string_view label, CheckState state, std::string reason) {
    lines_.push_back(VerdictLine{CheckState::ok, "", "", label, {}, 0});
    add_to(lines_.back(), state, VerdictReason{nullptr, 0, std::move(reason)}, 0);
  }

  // Worst first: by state, then by how far past its threshold; equal lines
  // keep the order they were found in.
  std::vector<VerdictLine> sorted() && {
    stable_order(lines_, [](const VerdictLine& a, const VerdictLine& b) {
      if (a.state != b.state) return a.state > b.state;
      return a.excess > b.excess;
    });
    return std::move(lines_);
  }

 private:
  static void add_to(VerdictLine& line, CheckState state, VerdictReason reason, double excess) {
    // The line is ordered by its worst reasons: a milder reason's figure
    // does not move it.
    if (state > line.state) {
      line.state = state;
      line.excess = excess;
    } else if (state == line.state) {
      line.excess = std::max(line.excess, excess);
    }
    // A failure both passes meet is one reason.
    for (const VerdictReason& kept : line.reasons) {
      if (same_reason(kept, reason)) return;
    }
    line.reasons.push_back(std::move(reason));
  }

  std::vector<VerdictLine> lines_;
  std::map<std::pair<std::string_view, std::string_view>, size_t> index_;
};

// The findings the verdict judges: all of them but advice, or with
// --new-only those new since the compared run. Advice is counted in the
// summary and the performance data, and never makes a line.
std::vector<const Finding*> judged_findings(const VerdictInput& input) {
  std::vector<const Finding*> judged;
  for (size_t i = 0; i < input.findings.size(); ++i) {
    if (!severity_state(input.findings[i].severity)) continue;
    if (!input.new_findings || (*input.new_findings)[i]) judged.push_back(&input.findings[i]);
  }
  return judged;
}

// How many findings from `i` on are of the kind of findings[i] and of its
// table: the findings the verdict gives one reason when the kind's row
// groups them.
size_t run_of_table(const std::vector<const Finding*>& findings, size_t i) {
  const Finding& first = *findings[i];
  size_t count = 1;
  while (i + count < findings.size() && findings[i + count]->kind == first.kind &&
         findings[i + count]->database() == first.database() &&
         findings[i + count]->table() == first.table())
    ++count;
  return count;
}

void add_findings(const VerdictInput& input, Lines& lines) {
  const std::vector<const Finding*> findings = judged_findings(input);
  for (size_t i = 0; i < findings.size(); ++i) {
    const Finding& finding = *findings[i];
    const FindingPlace place = finding.place();
    if (!finding.kind_row().grouped_reason) {
      lines.add(place.database, place.table, *severity_state(finding.severity),
                VerdictReason{&finding, 0, {}}, finding.excess());
      continue;
    }
    // "2 partitions with replication number 1": one reason for the table's run.
    const size_t count = run_of_table(findings, i);
    lines.add(place.database, place.table, *severity_state(finding.severity),
              VerdictReason{&finding, count, {}});
    i += count - 1;
  }
}

// Problems in the configured databases: an unreadable table, a failed
// statement, a missing database or a backend listed twice is at least a
// warning; a lost connection or a failed catalog listing leaves the state
// unknown.
void add_problems(const VerdictInput& input, Lines& lines) {
  for (const Problem* problem : input.problems) {
    switch (problem->kind) {
      case Problem::Kind::database_not_found:
        lines.add(problem->database, "", CheckState::warning, words("database not found"));
        break;
      case Problem::Kind::table_unreadable:
        lines.add(problem->database, problem->table, CheckState::warning,
                  words("could not be measured"));
        break;
      case Problem::Kind::statement_failed: {
        const bool undetermined = problem->connection_lost || problem->catalog_statement;
        lines.add(problem->database, problem->table,
                  undetermined ? CheckState::unknown : CheckState::warning,
                  words("statement failed: " + problem->message));
        break;
      }
      case Problem::Kind::history_unusable:
        // Only a verdict of new findings depends on the history; otherwise
        // the cluster was judged whole and the diagnostic says the rest.
        if (input.new_findings) lines.add_subject("history", CheckState::unknown, problem->message);
        break;
      case Problem::Kind::backend_listed_twice:
        lines.add_subject("backend listing", CheckState::warning, problem->message);
        break;
    }
  }
}

// "2 new findings (first seen within 24 hours)": the same on every run
// within that time.
std::string new_findings_part(const VerdictInput& input) {
  return fmt::format("{} (first seen within {} hours)",
                     plural(input.new_finding_count, "new finding", "new findings"),
                     input.new_within_hours);
}

std::vector<std::string> summary(const VerdictInput& input) {
  const Tally& tally = *input.tally;
  std::vector<std::string> parts;
  if (tally.connection_lost) parts.push_back("connection to the frontend lost");
  if (tally.catalog_failed) parts.push_back("catalog listing failed");
  if (input.unmatched_filter) parts.push_back("no table matches the filters");
  parts.push_back(plural(tally.tables, "table", "tables"));
  if (tally.skewed_tables)
    parts.push_back(plural(tally.skewed_tables, "skewed table", "skewed tables"));
  // The findings, not the tally: a partition below --min-replicas is counted
  // as under_replicated only.
  const size_t replica_partitions = input.counts->of(FindingKind::replica_partitions);
  if (replica_partitions && input.thresholds.replica_partitions != CheckThresholds::Level::ok) {
    parts.push_back(fmt::format("{} with replication number {}",
                                plural(replica_partitions, "partition", "partitions"),
                                number_or_none(input.replica)));
  }
  if (tally.unreadable_tables)
    parts.push_back(plural(tally.unreadable_tables, "unreadable table", "unreadable tables"));
  if (tally.failed_statements)
    parts.push_back(plural(tally.failed_statements, "failed statement", "failed statements"));
  if (tally.missing_databases)
    parts.push_back(plural(tally.missing_databases, "database not found", "databases not found"));
  for (const FindingKindRow& row : finding_kind_rows()) {
    const size_t count = input.counts->of(row.kind);
    if (row.counted_by_name && count > 0) parts.push_back(fmt::format("{} {}", count, row.name));
  }
  if (input.new_findings) parts.push_back(new_findings_part(input));
  return parts;
}

std::vector<PerformanceFigure> performance(const VerdictInput& input) {
  const Tally& tally = *input.tally;
  const auto count = [](size_t n) { return std::optional<double>(static_cast<double>(n)); };
  std::vector<PerformanceFigure> figures = {
      {"tables", count(tally.tables), {}, {}},
      {"skewed_tables", count(tally.skewed_tables), {}, {}},
      {"replica_partitions", count(tally.replica_partitions), {}, {}},
      {"unreadable_tables", count(tally.unreadable_tables), {}, {}},
      {"failed_statements", count(tally.failed_statements), {}, {}},
      {"max_tablet_cv", tally.max_tablet_cv, input.thresholds.skew_warn,
       input.thresholds.skew_crit},
  };
  // Every kind, 0 included, so that a graph of each has a value on every run.
  for (const FindingKindRow& row : finding_kind_rows()) {
    if (row.counted_by_name)
      figures.push_back({std::string(row.name), count(input.counts->of(row.kind)), {}, {}});
  }
  return figures;
}

}  // namespace

std::string VerdictReason::text() const {
  if (!finding) return words;
  if (const auto grouped = finding->kind_row().grouped_reason) return grouped(*finding, partitions);
  return finding->text();
}

Verdict judge_verdict(const VerdictInput& input) {
  Lines lines;
  add_findings(input, lines);
  add_problems(input, lines);
  if (input.unmatched_filter)
    lines.add_subject("filters", CheckState::unknown,
                      "no table matches " + *input.unmatched_filter);

  Verdict verdict;
  verdict.lines = std::move(lines).sorted();
  for (const VerdictLine& line : verdict.lines) verdict.state = worse(verdict.state, line.state);
  verdict.summary = summary(input);
  verdict.performance = performance(input);
  return verdict;
}

std::string_view state_name(CheckState state) {
  switch (state) {
    case CheckState::ok:
      return "OK";
    case CheckState::warning:
      return "WARNING";
    case CheckState::critical:
      return "CRITICAL";
    case CheckState::unknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}
