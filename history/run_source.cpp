/*
 * Adapts a run held in memory to the one-item-at-a-time reading interface, and converts findings
 * between owning and viewing forms. Reads give views into the record's strings, while the
 * finding_of functions copy them into a Finding that stands by itself.
 */
#include "history/run_source.h"

namespace history {

namespace {

// The result points into `text`, so it must not be given a temporary that dies before the view is
// used.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

// The header is copied here, while tables and findings are read from the record at each call.
RecordSource::RecordSource(const RunRecord& run)
    : run_(run), header_{run.started_at, run.key, run.status, run.duration_seconds, run.judged} {}

TableFiguresView RecordSource::table(size_t index) const {
  const TableFigures& table = run_.tables[index];
  return {table.database,      table.table,        table.data_size_bytes,
          table.replica_count, table.tablet_count, table.mean_bytes,
          table.spread_bytes,  table.cv,           table.max_to_mean};
}

PartitionView RecordSource::partition(size_t table, size_t index) const {
  const PartitionFigures& partition = run_.tables[table].partitions[index];
  return {partition.name, partition.replication_num, partition.data_size_bytes, partition.buckets};
}

FindingView RecordSource::finding(size_t index) const {
  // Returning part of a temporary is fine here: its views point into the run's own finding.
  return recorded_view(run_.findings[index]).where;
}

RecordedFinding recorded_view(const Finding& finding) {
  return {{finding.kind, finding.severity, finding.database, finding.table,
           view_of(finding.partition), finding.value, finding.threshold, view_of(finding.backend)},
          finding.text,
          finding.first_seen};
}

Finding finding_of(const RecordedFinding& recorded) {
  const FindingView& where = recorded.where;
  Finding finding;
  finding.kind = where.kind;
  finding.severity = where.severity;
  finding.database = where.database;
  finding.table = where.table;
  if (where.partition) finding.partition = std::string(*where.partition);
  finding.value = where.value;
  finding.threshold = where.threshold;
  finding.text = recorded.text;
  if (where.backend) finding.backend = std::string(*where.backend);
  finding.first_seen = recorded.first_seen;
  return finding;
}

Finding finding_of(const RunSource& run, size_t index) {
  // Holds the returned string in a local, because RecordedFinding only views it until the copy is
  // made.
  const std::string text = run.finding_text(index);
  return finding_of(RecordedFinding{run.finding(index), text, run.first_seen(index)});
}

}  // namespace history
