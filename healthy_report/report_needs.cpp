#include "healthy_report/report_needs.h"

#include "render/formats.h"

namespace {

// The service writes every format's document, and the check text.
FormatNeeds every_format_needs() {
  FormatNeeds all;
  for (const FormatRow& row : report_formats()) {
    all.backends = all.backends || row.needs.backends;
    all.findings = all.findings || row.needs.findings;
    all.table_details = all.table_details || row.needs.table_details;
    all.size_profiles = all.size_profiles || row.needs.size_profiles;
    all.table_series = all.table_series || row.needs.table_series;
    all.changes = all.changes || row.needs.changes;
    all.table_changes = all.table_changes || row.needs.table_changes;
    all.verdict = all.verdict || row.needs.verdict;
  }
  return all;
}

}  // namespace

ReportNeeds report_needs(const RunOptions& options) {
  const bool serving = options.serve.has_value();
  const FormatNeeds format = serving ? every_format_needs() : format_row(options.format).needs;
  const bool verdict = options.check || serving;
  // The findings at the terminal and the verdict read the backends too.
  const bool shows_findings = format.findings || options.presentation.findings || verdict;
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
  needs.verdict = format.verdict || verdict;
  return needs;
}

KeptDetail first_pass_detail(const ReportNeeds& needs) {
  // The second pass's records carry the partitions with the replication
  // number, and its findings point at a first-pass record that names the
  // same ones where there is one (a few names, instead of a record made for
  // them); the findings and the detailed formats read every partition, the
  // detailed formats the bytes per backend, the HTML page the size profiles.
  return KeptDetail{.replica_partitions = needs.findings,
                    .partitions = needs.partitions || needs.size_profiles,
                    .backend_bytes = needs.table_details || needs.size_profiles,
                    .size_profile = needs.size_profiles};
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
