#include "healthy_report/report_needs.h"

#include "render/formats.h"

ReportNeeds report_needs(const RunOptions& options) {
  const FormatNeeds& format = format_row(options.format).needs;
  // The findings at the terminal and the verdict read the backends too.
  const bool shows_findings = format.findings || options.presentation.findings || options.check;
  ReportNeeds needs;
  needs.backends = format.backends || shows_findings;
  // The history keeps the findings of every run.
  needs.findings = shows_findings || options.history.has_value();
  needs.partitions = format.table_details || needs.findings;
  needs.table_details = format.table_details;
  needs.size_profiles = format.size_profiles;
  needs.table_series = format.table_series;
  needs.changes = format.changes;
  needs.table_changes = format.table_changes;
  needs.verdict = options.check;
  return needs;
}

RecordDetail first_pass_detail(const ReportNeeds& needs) {
  if (needs.size_profiles) return RecordDetail::figures;
  if (!needs.partitions) return RecordDetail::overview;
  // The findings alone read the partitions.
  if (!needs.table_details) return RecordDetail::judged;
  return RecordDetail::figures_without_size_profile;
}

Presentation model_presentation(const RunOptions& options, const ReportNeeds& needs) {
  Presentation presentation = options.presentation;
  presentation.verdict = needs.verdict;
  presentation.judge_findings = needs.findings;
  presentation.table_series = needs.table_series;
  presentation.changes = needs.changes;
  presentation.table_changes = needs.table_changes;
  return presentation;
}
