#pragma once
// The verdict: the run judged as one state, with a summary, performance
// figures and one line per subject (a table, a database, the frontend or the
// filters), worst first. Monitoring reads it as the check text
// (render/check_text.h); the other formats read the state and the findings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/records.h"
#include "report/facts.h"
#include "report/findings.h"
#include "report/tally.h"

// From best to worst, as monitoring plugins rank states: a known CRITICAL
// or WARNING outranks an UNKNOWN, which says only that part of the cluster
// could not be judged. Compare states with <; the exit statuses are mapped
// in healthy_report/run.cpp, not taken from this order.
enum class CheckState { ok, unknown, warning, critical };

// Why a line has its state: a finding, a table's partitions carrying the
// replication number (one reason for all of them), or a problem's words.
// A finding's sentence is made when the line is shown: a run judges every
// table, and shows a few lines.
struct VerdictReason {
  // The finding, or the first of the table's findings it stands for.
  const Finding* finding = nullptr;
  // With a finding whose kind's row groups a table's findings into one
  // reason: how many there are.
  size_t partitions = 0;
  // Without a finding: the reason itself.
  std::string words;

  std::string text() const;
};

// One subject and everything found about it, judged by its worst reason.
struct VerdictLine {
  CheckState state = CheckState::ok;
  // What the line is about: a table (database and table), a database (table
  // empty) or, with both empty, what `label` names ("frontend", "filters").
  // Names as the cluster gave them, pointing into the facts; the renderer
  // makes them printable.
  std::string_view database;
  std::string_view table;
  std::string_view label;
  std::vector<VerdictReason> reasons;
  // How far the worst figure is past its threshold: orders lines of one state.
  double excess = 0;
};

// One figure of the performance data, with its thresholds where it has them;
// an absent value is unknown.
struct PerformanceFigure {
  std::string name;
  std::optional<double> value;
  std::optional<double> warn;
  std::optional<double> crit;
};

struct Verdict {
  CheckState state = CheckState::ok;
  // The summary's parts, in order ("3 tables", "1 skewed table").
  std::vector<std::string> summary;
  std::vector<PerformanceFigure> performance;
  // Worst first: by state, then by how far past its threshold, then in the
  // order found.
  std::vector<VerdictLine> lines;
};

// What the verdict is judged from: the model's counts, findings and
// problems, handed over once they are complete (see build_report_model).
struct VerdictInput {
  const Tally* tally = nullptr;
  const FindingCounts* counts = nullptr;
  // Every finding of the run, worst first.
  std::span<const Finding> findings;
  // With --new-only: for each finding, whether it is new; only those are
  // judged. Null otherwise.
  const std::vector<bool>* new_findings = nullptr;
  size_t new_finding_count = 0;
  int64_t new_within_hours = 24;
  // The problems that concern the configured databases.
  std::span<const Problem* const> problems;
  CheckThresholds thresholds;
  // The requested replication number.
  std::optional<int64_t> replica;
  // A filter was given and no table passed it: the filter as given.
  std::optional<std::string> unmatched_filter;
};

Verdict judge_verdict(const VerdictInput& input);

// The name of a state as the check's status line starts it and the other
// formats show it: "OK", "WARNING", "CRITICAL", "UNKNOWN".
std::string_view state_name(CheckState state);
