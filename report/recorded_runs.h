#pragma once
// What the model reads of the run history (--history), through an interface
// of its own: the command's history implements it and hands it to
// build_report_model, which asks it one table at a time while the model is
// built and keeps nothing of it but the view it makes.

#include <string>
#include <vector>

#include "history/comparison.h"
#include "history/run_record.h"
#include "history/run_source.h"
#include "inspection/records.h"
#include "report/findings.h"

class RecordedRuns {
 public:
  virtual ~RecordedRuns() = default;

  // False once a read failed: nothing read from the history is used then,
  // and the model views the run as it views a run whose history holds
  // nothing.
  virtual bool readable() const = 0;
  // A table's figures over the recorded runs (database, table), oldest
  // first; the model keeps the newest kHistoryPoints - 1 of them. Asked only
  // for the tables with a finding, when the presentation charts them.
  virtual std::vector<history::SeriesPoint> table_series(const std::string& database,
                                                         const std::string& table) = 0;
  // The recorded sizes of the table's partitions that grew since the table
  // was last recorded, each oldest first: what the forecast reads.
  virtual std::vector<PartitionSeries> growing_partitions(const TableHealthRecord& record) = 0;
  // When each finding of `run` (the run at hand as the history would keep
  // it) was first seen, in its order (see history::first_seen_times); a
  // finding left out is seen for the first time.
  virtual std::vector<history::Seconds> first_seen(const history::RunSource& run) = 0;
  // The newest earlier run of the same scope (cluster, configured databases
  // and table patterns) whose status was complete, read row by row while the
  // model compares the run at hand with it; null when there is none.
  virtual history::EarlierRun* compared_run() = 0;
};
