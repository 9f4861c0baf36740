#pragma once
// A run history held in memory for the model's tests: what the recorded runs
// give the model while it is built, each part answered by what the test
// gives, nothing where it gives nothing.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/comparison.h"
#include "history/run_record.h"
#include "history/run_source.h"
#include "report/model.h"
#include "report/recorded_runs.h"

class HeldRuns final : public RecordedRuns {
 public:
  // A table's recorded series (RecordedRuns::table_series).
  std::function<std::vector<history::SeriesPoint>(const std::string&, const std::string&)> series;
  // A table's partitions that grew (RecordedRuns::growing_partitions).
  std::function<std::vector<PartitionSeries>(const TableHealthRecord&)> partitions;
  // The first sightings of a run's findings (RecordedRuns::first_seen).
  std::function<std::vector<history::Seconds>(const history::RunSource&)> seen;
  // The compared run; absent: there is none.
  std::optional<history::RunRecord> earlier;
  // Set to make the history fail: every answer read before is given up.
  bool broken = false;

  // The model's input reading this history.
  HistoryInput input() {
    HistoryInput input;
    input.runs = this;
    return input;
  }

  bool readable() const override { return !broken; }
  std::vector<history::SeriesPoint> table_series(const std::string& database,
                                                 const std::string& table) override {
    return series ? series(database, table) : std::vector<history::SeriesPoint>{};
  }
  std::vector<PartitionSeries> growing_partitions(const TableHealthRecord& record) override {
    return partitions ? partitions(record) : std::vector<PartitionSeries>{};
  }
  std::vector<history::Seconds> first_seen(const history::RunSource& run) override {
    return seen ? seen(run) : std::vector<history::Seconds>{};
  }
  history::EarlierRun* compared_run() override {
    if (!earlier) return nullptr;
    compared_.emplace(*earlier);
    return &*compared_;
  }

 private:
  std::optional<history::RecordedRun> compared_;
};
