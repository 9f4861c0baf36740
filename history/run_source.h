#pragma once
// A run as the history records and compares it: read one table, one
// partition and one finding at a time from wherever the run's values live,
// so that a run of hundreds of thousands of tables is never copied whole.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/run_record.h"

namespace history {

struct PartitionView {
  std::string_view name;
  int64_t replication_num = 0;
  std::optional<double> data_size_bytes;
  int64_t buckets = 0;
};

// One table's figures; the names are views that stay valid while the run
// does.
struct TableFiguresView {
  std::string_view database;
  std::string_view table;
  std::optional<double> data_size_bytes;
  // Below: absent or 0 where only the names and sizes were read back.
  int64_t replica_count = 0;
  int64_t tablet_count = 0;
  std::optional<double> mean_bytes;
  std::optional<double> spread_bytes;
  std::optional<double> cv;
  std::optional<double> max_to_mean;
};

// Where a finding is and what it judged, without its text; the names are
// views that stay valid while the run does.
struct FindingView {
  std::string_view kind;
  std::string_view severity;
  std::string_view database;
  std::string_view table;
  std::optional<std::string_view> partition;
  std::optional<double> value;
  std::optional<double> threshold;
  std::optional<std::string_view> backend;
};

// A recorded finding as it is read back, one row at a time: the views stay
// valid for the call that hands it over.
struct RecordedFinding {
  FindingView where;
  std::string_view text;
  std::optional<Seconds> first_seen;
};

// The same view of a finding held whole.
RecordedFinding recorded_view(const Finding& finding);

// What a run says of itself, besides its tables and findings.
struct RunHeader {
  Seconds started_at{};
  RunKey key;
  std::string status;
  double duration_seconds = 0;
  std::optional<std::vector<JudgedKind>> judged;
};

class RunSource {
 public:
  virtual ~RunSource() = default;

  virtual const RunHeader& header() const = 0;
  // Each distinct table once, in the run's order.
  virtual size_t table_count() const = 0;
  virtual TableFiguresView table(size_t index) const = 0;
  virtual TableRef table_name(size_t index) const = 0;
  // A table's partitions in listing order; the last is the newest.
  virtual size_t partition_count(size_t table) const = 0;
  virtual PartitionView partition(size_t table, size_t index) const = 0;
  // The findings in the run's order.
  virtual size_t finding_count() const = 0;
  virtual FindingView finding(size_t index) const = 0;
  // Its line for people, made when asked.
  virtual std::string finding_text(size_t index) const = 0;
  // When it was first seen; absent when not known.
  virtual std::optional<Seconds> first_seen(size_t index) const = 0;
};

// A RunRecord read as a source: the record must outlive it.
class RecordSource final : public RunSource {
 public:
  explicit RecordSource(const RunRecord& run);

  const RunHeader& header() const override { return header_; }
  size_t table_count() const override { return run_.tables.size(); }
  TableFiguresView table(size_t index) const override;
  TableRef table_name(size_t index) const override {
    return {run_.tables[index].database, run_.tables[index].table};
  }
  size_t partition_count(size_t table) const override {
    return run_.tables[table].partitions.size();
  }
  PartitionView partition(size_t table, size_t index) const override;
  size_t finding_count() const override { return run_.findings.size(); }
  FindingView finding(size_t index) const override;
  std::string finding_text(size_t index) const override { return run_.findings[index].text; }
  std::optional<Seconds> first_seen(size_t index) const override {
    return run_.findings[index].first_seen;
  }

 private:
  const RunRecord& run_;
  RunHeader header_;
};

// A finding held whole, copied from a view of it: for the few a
// comparison keeps.
Finding finding_of(const RecordedFinding& recorded);
Finding finding_of(const RunSource& run, size_t index);

}  // namespace history
