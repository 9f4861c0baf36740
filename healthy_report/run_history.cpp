#include "healthy_report/run_history.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "history/forecast.h"
#include "report/model.h"
#include "utils/text.h"

namespace {

// A recorded run dated more than a day after this run started is never
// compared with it: its clock was wrong, or this one's is.
history::Seconds latest_comparable(const RunReport& facts) {
  return std::chrono::floor<std::chrono::seconds>(facts.generated_at) +
         std::chrono::seconds(history::kFutureRunSeconds);
}

}  // namespace

// The compared run, read row by row from the file. A read that fails gives
// the history up (and hands nothing more), so that the model uses nothing
// read from it.
class RunHistory::ComparedRun final : public history::EarlierRun {
 public:
  ComparedRun(RunHistory& history, const history::RunSummary& run)
      : history_(history), run_(*history.file_, run) {}

  const history::RunHeader& header() const override { return run_.header(); }
  void each_table(const std::function<void(const history::TableFiguresView&)>& take) override {
    guarded([&] { run_.each_table(take); });
  }
  void each_partition(const std::function<void(const history::TableRef&,
                                               const history::PartitionView&)>& take) override {
    guarded([&] { run_.each_partition(take); });
  }
  void each_finding(const std::function<void(const history::RecordedFinding&)>& take) override {
    guarded([&] { run_.each_finding(take); });
  }

 private:
  template <class Read>
  void guarded(const Read& read) {
    if (!history_.readable()) return;
    try {
      read();
    } catch (const history::HistoryError& error) {
      history_.fail(error);
    }
  }

  RunHistory& history_;
  history::FileRun run_;
};

RunHistory::RunHistory(const std::string& path, const RunReport& facts) {
  try {
    file_ = std::make_unique<history::HistoryFile>(path, history::HistoryFile::Access::record);
    snapshot_ = file_->snapshot();
    look_for_future_runs(path, facts);
    key_ = run_key(facts);
    earlier_ = file_->previous_complete_run(key_, latest_comparable(facts));
    series_runs_ =
        file_->series_runs(key_, std::chrono::floor<std::chrono::seconds>(facts.generated_at));
    read_grown_partitions(facts);
  } catch (const history::HistoryError& error) {
    fail(error);
  }
}

RunHistory::~RunHistory() = default;

// A run dated ahead of this one was recorded by a clock that was wrong, or
// this run's clock is: either way the operator should know.
void RunHistory::look_for_future_runs(const std::string& path, const RunReport& facts) {
  const history::Seconds started = std::chrono::floor<std::chrono::seconds>(facts.generated_at);
  const auto future =
      file_->runs_dated_after(started + std::chrono::seconds(history::kFutureRunSeconds));
  if (!future) return;
  notice_ = printable_line(fmt::format(
      "History file {} holds {} dated more than a day after this run started (the latest "
      "{:%Y-%m-%d %H:%M:%S} UTC): a clock was wrong",
      path, future->count == 1 ? std::string("1 run") : fmt::format("{} runs", future->count),
      future->latest));
}

std::vector<history::SeriesPoint> RunHistory::table_series(const std::string& database,
                                                           const std::string& table) {
  if (!readable()) return {};
  try {
    const std::optional<int64_t> id = file_->table_id(database, table);
    if (!id) return {};
    // This run is the last point of each series.
    return file_->table_series(series_runs_, *id, kHistoryPoints - 1);
  } catch (const history::HistoryError& error) {
    fail(error);
    return {};
  }
}

std::vector<PartitionSeries> RunHistory::growing_partitions(const TableHealthRecord& record) {
  if (!readable()) return {};
  const auto grown = grown_.find(&record);
  return grown == grown_.end() ? std::vector<PartitionSeries>{} : grown->second;
}

namespace {

// The recorded size of the partition of `name`, which most often holds the
// same place as it did in the recorded run.
std::optional<double> recorded_size(const std::vector<history::PartitionFigures>& recorded,
                                    size_t place, std::string_view name) {
  if (place < recorded.size() && recorded[place].name == name)
    return recorded[place].data_size_bytes;
  for (const history::PartitionFigures& partition : recorded) {
    if (partition.name == name) return partition.data_size_bytes;
  }
  return std::nullopt;
}

bool name_less(const TableHealthRecord* a, const TableHealthRecord* b) {
  return std::tie(a->db_name, a->tb_name) < std::tie(b->db_name, b->tb_name);
}

}  // namespace

// Only a partition that grew since the table was last recorded can be
// forecast. The partitions of the newest recorded run are read in one walk
// over the file, in name order beside the tables in name order; a table that
// run did not record is looked up on its own. Then the series of the
// partitions that grew, table by table.
void RunHistory::read_grown_partitions(const RunReport& facts) {
  if (series_runs_.newest_first.empty() || facts.tables.empty()) return;
  std::vector<const TableHealthRecord*> by_name;
  by_name.reserve(facts.tables.size());
  for (const TableHealthRecord& record : facts.tables) by_name.push_back(&record);
  std::stable_sort(by_name.begin(), by_name.end(), name_less);
  std::vector<bool> found(by_name.size(), false);
  // The tables whose partitions grew, with the partitions the run recorded.
  std::vector<std::pair<const TableHealthRecord*, std::vector<history::PartitionFigures>>> grew;

  std::vector<history::PartitionFigures> recorded;
  std::string database, table;
  const auto take_table = [&] {
    if (recorded.empty()) return;
    TableHealthRecord key;
    key.db_name = database;
    key.tb_name = table;
    const auto [first, last] = std::equal_range(by_name.begin(), by_name.end(), &key, name_less);
    for (auto at = first; at != last; ++at) {
      found[static_cast<size_t>(at - by_name.begin())] = true;
      const TableHealthRecord& record = **at;
      for (size_t i = 0; i < record.partitions.size(); ++i) {
        const PartitionFacts partition = record.partitions[i];
        if (history::grew_since(recorded_size(recorded, i, partition.name), partition.data_bytes)) {
          grew.emplace_back(&record, recorded);
          break;
        }
      }
    }
    recorded.clear();
  };
  file_->each_partition(
      series_runs_.newest_first.front().first,
      [&](const history::TableRef& name, const history::PartitionView& partition) {
        if (name.database != database || name.table != table) {
          take_table();
          database = name.database;
          table = name.table;
        }
        recorded.push_back({std::string(partition.name), partition.replication_num,
                            partition.data_size_bytes, partition.buckets});
      });
  take_table();

  for (size_t i = 0; i < by_name.size(); ++i) {
    if (!found[i]) read_grown_partitions_of(*by_name[i]);
  }
  for (const auto& [record, partitions] : grew) {
    if (const std::optional<int64_t> id = file_->table_id(record->db_name, record->tb_name))
      note_growth(*record, partitions, *id);
  }
}

// A table the newest recorded run did not record: its partitions as the
// newest run that recorded any holds them.
void RunHistory::read_grown_partitions_of(const TableHealthRecord& record) {
  const std::optional<int64_t> id = file_->table_id(record.db_name, record.tb_name);
  if (!id) return;
  const std::vector<history::PartitionFigures> recorded =
      file_->newest_partitions(series_runs_, *id);
  if (!recorded.empty()) note_growth(record, recorded, *id);
}

// Keeps the recorded series of the partitions of `record` that grew since
// `recorded`.
void RunHistory::note_growth(const TableHealthRecord& record,
                             const std::vector<history::PartitionFigures>& recorded,
                             int64_t table_id) {
  std::vector<std::string> names;
  std::vector<size_t> places;
  // A table with many partitions holds their names in a map once.
  std::unordered_map<std::string_view, std::optional<double>> by_name;
  if (recorded.size() > 16) {
    for (const history::PartitionFigures& partition : recorded)
      by_name.emplace(partition.name, partition.data_size_bytes);
  }
  for (size_t i = 0; i < record.partitions.size(); ++i) {
    const PartitionFacts partition = record.partitions[i];
    std::optional<double> before;
    if (by_name.empty()) {
      before = recorded_size(recorded, i, partition.name);
    } else if (const auto found = by_name.find(partition.name); found != by_name.end()) {
      before = found->second;
    }
    if (!history::grew_since(before, partition.data_bytes)) continue;
    names.emplace_back(partition.name);
    places.push_back(i);
  }
  if (names.empty()) return;
  // This run is the last point of each series.
  std::vector<std::vector<history::SeriesPoint>> series =
      file_->partition_series(series_runs_, table_id, names, kHistoryPoints - 1);
  std::vector<PartitionSeries>& growing = grown_[&record];
  growing.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) growing.push_back({places[i], std::move(series[i])});
}

// Reads only the runs each finding's chain needs: one run per kind as a
// rule, the findings of the kinds still open and, for a partial run, its
// tables.
std::vector<history::Seconds> RunHistory::first_seen(const history::RunSource& run) {
  const history::Seconds started = run.header().started_at;
  const auto unseen = [&] { return std::vector<history::Seconds>(run.finding_count(), started); };
  if (!readable() || run.finding_count() == 0) return unseen();
  try {
    const auto earlier = file_->scope_runs(key_, started + std::chrono::days(1));
    history::EarlierRunReader read;
    read.findings = [this](int64_t id, const std::vector<std::string>& kinds,
                           const std::function<void(const history::RecordedFinding&)>& take) {
      file_->each_finding(id, kinds, take);
    };
    read.tables = [this](int64_t id) { return file_->run_tables(id); };
    return history::first_seen_times(run, earlier, read);
  } catch (const history::HistoryError& error) {
    fail(error);
    return unseen();
  }
}

// The compared run is read row by row beside the run at hand.
history::EarlierRun* RunHistory::compared_run() {
  if (!readable() || !earlier_) return nullptr;
  if (!compared_) compared_ = std::make_unique<ComparedRun>(*this, *earlier_);
  return compared_.get();
}

void RunHistory::record(const history::RunSource& run, int64_t keep_days) {
  if (!readable() || problem_) return;
  try {
    snapshot_.reset();
    const int64_t run_id = file_->record(run);
    file_->prune(run.header().started_at, keep_days, run_id);
  } catch (const history::HistoryError& error) {
    problem_ = problem_of(error);
  }
}

Problem RunHistory::problem_of(const history::HistoryError& error) {
  return Problem{Problem::Kind::history_unusable, "", "", printable_line(error.what())};
}

// Reading failed: nothing read from the file is used. The compared run's
// reader stays (it may be the caller) and reads nothing more.
void RunHistory::fail(const history::HistoryError& error) {
  snapshot_.reset();
  file_.reset();
  earlier_.reset();
  grown_.clear();
  read_failed_ = true;
  if (!problem_) problem_ = problem_of(error);
}
