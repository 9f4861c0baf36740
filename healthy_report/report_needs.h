#pragma once
// What a run needs to gather and judge, decided once from the format's row
// and the options, and handed down: the passes read only what it asks for,
// the model judges only what some output shows.

#include "healthy_report/options.h"
#include "inspection/records.h"
#include "report/presentation.h"

struct ReportNeeds {
  // The first pass reads the backend listing.
  bool backends = false;
  // The findings are judged.
  bool findings = false;
  // Each table's partitions are kept.
  bool partitions = false;
  // And its bytes per backend.
  bool table_details = false;
  // Each table's size profile is kept.
  bool size_profiles = false;
  // With --history: each table's figures over the recorded runs are read.
  bool table_series = false;
  // With --history: what changed since the compared run is worked out, and
  // each table's figures compared.
  bool changes = false;
  bool table_changes = false;
  // The verdict is judged.
  bool verdict = false;
};

// The one place that decides: the format's needs, the findings that
// --findings, --check and --history show or keep, and the verdict that
// --check and the formats that carry it show.
ReportNeeds report_needs(const RunOptions& options);

// What the first pass keeps of each record for `needs`.
KeptDetail first_pass_detail(const ReportNeeds& needs);

// The options' presentation, with what the model judges and reads for `needs`.
Presentation model_presentation(const RunOptions& options, const ReportNeeds& needs);
