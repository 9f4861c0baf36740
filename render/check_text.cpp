#include "healthy_report/check.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "utils/text.h"
#include "utils/whole_number.h"

namespace {

constexpr std::string_view kPrefix = "HEALTHY_REPORT";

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

// The verdict is text read line by line, and a '|' starts performance data:
// names and messages from the cluster must not break either.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : valid_utf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '|') {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string plural(size_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

// Everything found about one table (or one database, or the run), judged by
// its worst reason.
struct Finding {
  std::string database;
  std::string table;
  CheckState state = CheckState::ok;
  std::vector<std::string> reasons;

  std::string subject() const {
    if (!table.empty()) return one_line(database) + "." + one_line(table);
    if (!database.empty()) return "database " + one_line(database);
    return "frontend";
  }
};

CheckState worse(CheckState a, CheckState b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

CheckState level_state(CheckThresholds::Level level) {
  switch (level) {
    case CheckThresholds::Level::ok:
      return CheckState::ok;
    case CheckThresholds::Level::warn:
      return CheckState::warning;
    case CheckThresholds::Level::crit:
      return CheckState::critical;
  }
  return CheckState::warning;
}

class Findings {
 public:
  void add(const std::string& database, const std::string& table, CheckState state,
           std::string reason) {
    auto found = std::find_if(findings_.begin(), findings_.end(), [&](const Finding& f) {
      return f.database == database && f.table == table;
    });
    if (found == findings_.end()) {
      findings_.push_back(Finding{database, table, CheckState::ok, {}});
      found = std::prev(findings_.end());
    }
    found->state = worse(found->state, state);
    // A failure both passes meet is one reason.
    if (std::find(found->reasons.begin(), found->reasons.end(), reason) == found->reasons.end()) {
      found->reasons.push_back(std::move(reason));
    }
  }

  CheckState worst() const {
    CheckState state = CheckState::ok;
    for (const Finding& finding : findings_) state = worse(state, finding.state);
    return state;
  }

  // Worst first; equal states keep the order they were found in.
  std::string lines() const {
    std::vector<const Finding*> sorted;
    for (const Finding& finding : findings_) sorted.push_back(&finding);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Finding* a, const Finding* b) {
      return static_cast<int>(a->state) > static_cast<int>(b->state);
    });
    std::string out;
    for (size_t i = 0; i < sorted.size() && i < kShownFindings; ++i) {
      std::string reasons;
      for (const std::string& reason : sorted[i]->reasons)
        reasons += (reasons.empty() ? "" : "; ") + reason;
      out +=
          fmt::format("{} {}: {}\n", state_name(sorted[i]->state), sorted[i]->subject(), reasons);
    }
    if (sorted.size() > kShownFindings)
      out += fmt::format("... and {} more\n", sorted.size() - kShownFindings);
    return out;
  }

 private:
  std::vector<Finding> findings_;
};

// Counts behind the summary and the performance data.
struct Tally {
  size_t tables = 0;
  size_t skewed_tables = 0;
  size_t replica_partitions = 0;
  size_t unreadable_tables = 0;
  size_t failed_statements = 0;
  size_t missing_databases = 0;
  std::optional<double> max_tablet_cv;
  bool connection_lost = false;
  bool catalog_failed = false;
};

using TableKey = std::pair<std::string, std::string>;

void judge_skew(const RunReport& report, const CheckThresholds& thresholds, Findings& findings,
                Tally& tally) {
  std::set<TableKey> seen;
  for (const TableHealthRecord& record : report.tables) {
    if (!seen.emplace(record.db_name, record.tb_name).second) continue;
    ++tally.tables;
    const auto level = skew_level(record, thresholds);
    if (!level) continue;
    const double cv = *record.figures.cv;
    tally.max_tablet_cv = std::max(tally.max_tablet_cv.value_or(cv), cv);
    if (*level == CheckThresholds::Level::ok) continue;
    ++tally.skewed_tables;
    const double limit =
        *level == CheckThresholds::Level::crit ? thresholds.skew_crit : thresholds.skew_warn;
    findings.add(record.db_name, record.tb_name, level_state(*level),
                 fmt::format("tablet sizes skewed, tablet_cv {:.3g} (threshold {:g})", cv, limit));
  }
}

void judge_replica_partitions(const RunReport& report, const CheckThresholds& thresholds,
                              Findings& findings, Tally& tally) {
  std::set<TableKey> seen;
  const CheckState state = level_state(thresholds.replica_partitions);
  for (const TableHealthRecord& record : report.replica_tables) {
    if (record.replica_partitions.empty() || !seen.emplace(record.db_name, record.tb_name).second)
      continue;
    tally.replica_partitions += record.replica_partitions.size();
    if (state == CheckState::ok) continue;
    findings.add(record.db_name, record.tb_name, state,
                 fmt::format("{} with replication number {}",
                             plural(record.replica_partitions.size(), "partition", "partitions"),
                             number_or_none(report.replica)));
  }
}

void judge_problems(const RunReport& report, Findings& findings, Tally& tally) {
  std::set<TableKey> unreadable;
  std::set<std::string> missing;
  for (const Problem& problem : report.problems) {
    switch (problem.kind) {
      case Problem::Kind::database_not_found:
        if (missing.insert(problem.database).second) ++tally.missing_databases;
        findings.add(problem.database, "", CheckState::warning, "database not found");
        break;
      case Problem::Kind::table_unreadable:
        if (unreadable.emplace(problem.database, problem.table).second) ++tally.unreadable_tables;
        findings.add(problem.database, problem.table, CheckState::warning, "could not be measured");
        break;
      case Problem::Kind::statement_failed: {
        ++tally.failed_statements;
        tally.connection_lost = tally.connection_lost || problem.connection_lost;
        tally.catalog_failed = tally.catalog_failed || problem.catalog_statement;
        const bool undetermined = problem.connection_lost || problem.catalog_statement;
        findings.add(problem.database, problem.table,
                     undetermined ? CheckState::unknown : CheckState::warning,
                     "statement failed: " + one_line(problem.message));
        break;
      }
    }
  }
}

std::string summary(const Tally& tally, const RunReport& report,
                    const CheckThresholds& thresholds) {
  std::vector<std::string> parts;
  if (tally.connection_lost) parts.push_back("connection to the frontend lost");
  if (tally.catalog_failed) parts.push_back("catalog listing failed");
  parts.push_back(plural(tally.tables, "table", "tables"));
  if (tally.skewed_tables)
    parts.push_back(plural(tally.skewed_tables, "skewed table", "skewed tables"));
  if (tally.replica_partitions && thresholds.replica_partitions != CheckThresholds::Level::ok) {
    parts.push_back(fmt::format("{} with replication number {}",
                                plural(tally.replica_partitions, "partition", "partitions"),
                                number_or_none(report.replica)));
  }
  if (tally.unreadable_tables)
    parts.push_back(plural(tally.unreadable_tables, "unreadable table", "unreadable tables"));
  if (tally.failed_statements)
    parts.push_back(plural(tally.failed_statements, "failed statement", "failed statements"));
  if (tally.missing_databases)
    parts.push_back(plural(tally.missing_databases, "database not found", "databases not found"));
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::string performance_data(const Tally& tally, const CheckThresholds& thresholds) {
  const std::string cv = tally.max_tablet_cv ? fmt::format("{}", *tally.max_tablet_cv) : "U";
  return fmt::format(
      "'tables'={} 'skewed_tables'={} 'replica_partitions'={} 'unreadable_tables'={} "
      "'failed_statements'={} "
      "'max_tablet_cv'={};{};{}",
      tally.tables, tally.skewed_tables, tally.replica_partitions, tally.unreadable_tables,
      tally.failed_statements, cv, thresholds.skew_warn, thresholds.skew_crit);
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

CheckVerdict judge_run(const RunReport& report, const CheckThresholds& thresholds) {
  Findings findings;
  Tally tally;
  judge_skew(report, thresholds, findings, tally);
  judge_replica_partitions(report, thresholds, findings, tally);
  judge_problems(report, findings, tally);

  CheckVerdict verdict;
  verdict.state = findings.worst();
  verdict.text =
      fmt::format("{} {} - {} | {}\n", kPrefix, state_name(verdict.state),
                  summary(tally, report, thresholds), performance_data(tally, thresholds)) +
      findings.lines();
  return verdict;
}

std::string unknown_status_line(std::string_view reason) {
  return fmt::format("{} UNKNOWN - {}\n", kPrefix, one_line(reason));
}
