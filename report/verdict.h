#pragma once
// The verdict: the run judged as one state, with a summary, performance
// figures and one line per subject (a table, a database, the frontend or the
// filters), worst first. Monitoring reads it as the check text
// (render/check_text.h); the other formats read the state and the findings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class CheckState { ok, warning, critical, unknown };

struct Finding;

// Why a line has its state: a finding, a table's partitions carrying the
// replication number (one reason for all of them), or a problem's words.
// A finding's sentence is made when the line is shown: a run judges every
// table, and shows a few lines.
struct VerdictReason {
  // The finding, or the first of the table's replica_partitions findings.
  const Finding* finding = nullptr;
  // With `finding` of kind replica_partitions: how many partitions.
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

struct ReportModel;

// The verdict of a model whose view, tallies and findings are complete.
Verdict judge_verdict(const ReportModel& model);
