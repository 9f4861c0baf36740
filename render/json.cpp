#include "render/json.h"

#include "render/check_text.h"
#include "render/json_writer.h"
#include "report/table_figures.h"
#include "report/vocabulary.h"
#include "utils/text.h"
#include "utils/time_text.h"

namespace {

constexpr int kSchemaVersion = 2;

void number_or_null(JsonWriter& w, const std::optional<double>& value) {
  if (value) {
    w.number(*value);
  } else {
    w.null();
  }
}

void text_or_null(JsonWriter& w, const std::optional<std::string>& value) {
  if (value) {
    w.text(*value);
  } else {
    w.null();
  }
}

void figure_member(JsonWriter& w, const TableFigureRow& figure, const TableHealthRecord& record) {
  w.key(figure.json_key);
  if (figure.whole) {
    w.integer(figure.whole(record));
  } else {
    number_or_null(w, figure.value(record));
  }
}

// The figures of the table's tablets, its bytes on each backend, then the
// figures of their spread over the backends.
void table_entry(JsonWriter& w, const TableHealthRecord& record) {
  w.begin_object();
  w.key("database");
  w.text(record.db_name);
  w.key("table");
  w.text(record.tb_name);
  for (const TableFigureRow& figure : table_figure_rows()) {
    if (figure.subject == FigureSubject::tablets) figure_member(w, figure, record);
  }
  w.key("backends");
  w.begin_object();
  for (const auto& [backend, bytes] : record.figures.backend_bytes) {
    w.key(escaped_utf8(backend));
    w.number(bytes);
  }
  w.end_object();
  for (const TableFigureRow& figure : table_figure_rows()) {
    if (figure.subject == FigureSubject::backends) figure_member(w, figure, record);
  }
  w.end_object();
}

// "acknowledged": {"until": "YYYY-MM-DD", "reason": "..."}.
void acknowledgement_member(JsonWriter& w, const Acknowledgement& acknowledgement) {
  w.key("acknowledged");
  w.begin_object();
  w.key("until");
  w.string(until_text(acknowledgement));
  w.key("reason");
  w.text(acknowledgement.reason);
  w.end_object();
}

// `first_seen` with --history: when the history first saw the finding;
// `acknowledgement`: the one that covers it.
void finding_entry(JsonWriter& w, const Finding& finding,
                   std::optional<history::Seconds> first_seen = std::nullopt,
                   const Acknowledgement* acknowledgement = nullptr) {
  w.begin_object();
  w.key("kind");
  w.string(finding_kind_name(finding.kind));
  w.key("severity");
  w.string(severity_name(finding.severity));
  w.key("database");
  w.text(finding.database());
  w.key("table");
  w.text(finding.table());
  w.key("partition");
  if (finding.partition()) {
    w.text(*finding.partition());
  } else {
    w.null();
  }
  w.key("value");
  w.number(finding.value);
  w.key("threshold");
  w.number(finding.threshold);
  w.key("text");
  w.text(finding.text());
  w.key("advice");
  w.text(finding.advice());
  if (const std::optional<int64_t> buckets = finding.suggested_buckets()) {
    w.key("suggested_buckets");
    w.integer(*buckets);
  }
  if (const std::string* backend = finding.backend()) {
    w.key("backend");
    w.text(*backend);
  }
  if (const auto expected_at = finding.expected_at()) {
    w.key("expected_at");
    w.string(utc_timestamp(*expected_at));
  }
  if (first_seen) {
    w.key("first_seen");
    w.string(utc_timestamp(*first_seen));
  }
  if (acknowledgement) acknowledgement_member(w, *acknowledgement);
  w.end_object();
}

// An acknowledged finding, after the others: the history's first sightings
// list it after them too.
void acknowledged_entry_at(JsonWriter& w, const ReportModel& model, size_t i) {
  const AcknowledgedFinding& acknowledged = model.acknowledged[i];
  std::optional<history::Seconds> first_seen;
  const size_t sighting = model.findings.size() + i;
  if (model.history && sighting < model.history->first_seen.size())
    first_seen = model.history->first_seen[sighting];
  finding_entry(w, acknowledged.finding, first_seen, acknowledged.acknowledgement);
}

// The model's findings, each with its first sighting when the history
// gave one.
void finding_entry_at(JsonWriter& w, const ReportModel& model, size_t i) {
  if (!model.history) return finding_entry(w, model.findings[i]);
  finding_entry(w, model.findings[i], model.history->first_seen[i]);
}

// A row of the backend listing; null for what the listing lacks.
void backend_entry(JsonWriter& w, const BackendFacts& backend) {
  w.begin_object();
  w.key("id");
  w.text(backend.id);
  w.key("host");
  text_or_null(w, backend.host);
  w.key("alive");
  if (backend.alive) {
    w.boolean(*backend.alive);
  } else {
    w.null();
  }
  w.key("tablets");
  if (backend.tablets) {
    w.integer(*backend.tablets);
  } else {
    w.null();
  }
  w.key("data_bytes");
  number_or_null(w, backend.data_bytes);
  w.end_object();
}

// A finding of the compared run, as it was recorded: the fields of
// `findings` that the history keeps.
void recorded_finding_entry(JsonWriter& w, const history::Finding& finding) {
  w.begin_object();
  w.key("kind");
  w.text(finding.kind);
  w.key("severity");
  w.text(finding.severity);
  w.key("database");
  w.text(finding.database);
  w.key("table");
  w.text(finding.table);
  w.key("partition");
  text_or_null(w, finding.partition);
  w.key("value");
  number_or_null(w, finding.value);
  w.key("threshold");
  number_or_null(w, finding.threshold);
  w.key("text");
  w.text(finding.text);
  if (finding.backend) {
    w.key("backend");
    w.text(*finding.backend);
  }
  // Null for a finding recorded before first sightings were kept.
  w.key("first_seen");
  if (finding.first_seen) {
    w.string(utc_timestamp(*finding.first_seen));
  } else {
    w.null();
  }
  w.end_object();
}

void table_name_entry(JsonWriter& w, const history::TableName& name) {
  w.begin_object();
  w.key("database");
  w.text(name.database);
  w.key("table");
  w.text(name.table);
  w.end_object();
}

void table_change_entry(JsonWriter& w, const history::TableChange& change) {
  w.begin_object();
  w.key("database");
  w.text(change.database);
  w.key("table");
  w.text(change.table);
  w.key("data_size_bytes_change");
  number_or_null(w, change.data_size_bytes_change);
  w.key("data_size_bytes_per_day");
  number_or_null(w, change.data_size_bytes_per_day);
  w.key("tablet_cv_change");
  number_or_null(w, change.tablet_cv_change);
  w.end_object();
}

void replica_partition_entry(JsonWriter& w, const ReplicaTableRecord& record,
                             std::string_view partition) {
  w.begin_object();
  w.key("database");
  w.text(record.db_name);
  w.key("table");
  w.text(record.tb_name);
  w.key("partition");
  w.text(partition);
  w.key("declares_replica");
  w.boolean(record.is_schema);
  w.end_object();
}

void problem_entry(JsonWriter& w, const Problem& problem) {
  w.begin_object();
  w.key("kind");
  w.string(problem_kind_name(problem.kind));
  if (!problem.database.empty()) {
    w.key("database");
    w.text(problem.database);
  }
  if (!problem.table.empty()) {
    w.key("table");
    w.text(problem.table);
  }
  w.key("message");
  w.text(problem.message);
  w.end_object();
}

// The document's outer levels: one member a line, and the elements of its
// arrays one a line, indented; every element itself compact.
class DocumentLayout {
 public:
  DocumentLayout(JsonWriter& w, std::string_view indent) : w_(w), indent_(indent) {}

  // Writes `"name": ` at this level; the caller writes the value, then
  // end_member.
  void member(std::string_view name) {
    w_.raw(indent_);
    w_.string(name);
    w_.raw(": ");
  }
  void end_member(bool last) { w_.raw(last ? "\n" : ",\n"); }

  // `"name": [` with each element on its own line, written by
  // write_elements(element) where element(writer) writes one element.
  template <typename WriteElements>
  void array_member(std::string_view name, const WriteElements& write_elements, bool last) {
    member(name);
    w_.raw("[");
    bool first = true;
    write_elements([&](const auto& write_element) {
      w_.raw(first ? "\n" : ",\n");
      w_.raw(indent_);
      w_.raw("  ");
      first = false;
      write_element(w_);
    });
    if (!first) {
      w_.raw("\n");
      w_.raw(indent_);
    }
    w_.raw("]");
    end_member(last);
  }

 private:
  JsonWriter& w_;
  std::string_view indent_;
};

// The elements of an array member: entry(writer, item) for each of `items`.
template <typename Items, typename Entry>
auto each(const Items& items, Entry entry) {
  return [&items, entry](const auto& element) {
    for (const auto& item : items) {
      element([&](JsonWriter& writer) { entry(writer, item); });
    }
  };
}

// The "changes" member (with --history): what changed since the compared
// run, null without one.
void write_changes(const ReportModel& model, JsonWriter& w) {
  DocumentLayout top(w, "  ");
  top.member("changes");
  if (!model.history->changes) {
    w.null();
    top.end_member(true);
    return;
  }
  const history::Changes& changes = *model.history->changes;
  DocumentLayout inner(w, "    ");
  w.raw("{\n");
  inner.member("since");
  w.string(utc_timestamp(changes.since));
  inner.end_member(false);
  inner.array_member("tables", each(changes.tables, table_change_entry), false);
  inner.array_member("appeared", each(changes.appeared, table_name_entry), false);
  inner.array_member("disappeared", each(changes.disappeared, table_name_entry), false);
  // The run's own findings, so that a new one reads exactly as in "findings".
  inner.array_member(
      "new_findings",
      [&](const auto& element) {
        for (size_t i = 0; i < model.findings.size(); ++i) {
          if (!model.history->finding_is_new[i]) continue;
          element([&](JsonWriter& writer) { finding_entry_at(writer, model, i); });
        }
      },
      false);
  inner.array_member("resolved_findings", each(changes.resolved_findings, recorded_finding_entry),
                     true);
  w.raw("  }\n");
}

// The --label names and their values, in the order given.
void write_labels(JsonWriter& w, const std::vector<std::pair<std::string, std::string>>& labels) {
  w.begin_object();
  for (const auto& [name, value] : labels) {
    w.key(escaped_utf8(name));
    w.text(value);
  }
  w.end_object();
}

// The state and the check's status line as --check prints it with the same
// options, without its performance data: a reader alerts on the state and
// shows the line.
void write_verdict(JsonWriter& w, const ReportModel& model) {
  w.begin_object();
  w.key("state");
  w.string(state_name(model.verdict.state));
  w.key("summary");
  w.string(check_summary_line(model));
  w.end_object();
}

}  // namespace

void render_json(const ReportModel& model, std::ostream& out) {
  const RunReport& report = *model.facts;
  // The document is written one element at a time, so that its size in
  // memory never grows with the number of tables.
  JsonWriter w(out);
  DocumentLayout top(w, "  ");

  w.raw("{\n");
  top.member("schema_version");
  w.integer(kSchemaVersion);
  top.end_member(false);
  top.member("status");
  w.string(run_status_name(model.status));
  top.end_member(false);
  top.member("generated_at");
  w.string(utc_timestamp(report.generated_at));
  top.end_member(false);
  top.member("duration_seconds");
  w.number(report.duration_seconds);
  top.end_member(false);
  top.member("frontend");
  w.begin_object();
  w.key("host");
  w.string(report.frontend_host);
  w.key("port");
  w.integer(report.frontend_port);
  w.end_object();
  top.end_member(false);
  // The cluster as the history keys it: its name, else the frontend.
  top.member("cluster");
  w.text(cluster_text(report));
  top.end_member(false);
  top.member("labels");
  write_labels(w, model.presentation.labels);
  top.end_member(false);
  top.member("verdict");
  write_verdict(w, model);
  top.end_member(false);
  top.member("replica");
  if (report.replica) {
    w.integer(*report.replica);
  } else {
    w.null();
  }
  top.end_member(false);
  top.array_member(
      "tables",
      [&](const auto& element) {
        for (const TableView& table : model.tables) {
          element([&](JsonWriter& writer) { table_entry(writer, *table.record); });
        }
      },
      false);
  top.array_member(
      "replica_partitions",
      [&](const auto& element) {
        for (const ReplicaTableRecord* record : model.replica_tables) {
          for (const ReplicaPartition partition : record->replica_partitions) {
            element([&](JsonWriter& writer) {
              replica_partition_entry(writer, *record, partition.name);
            });
          }
        }
      },
      false);
  top.array_member(
      "problems",
      [&](const auto& element) {
        for (const Problem* problem : model.problems) {
          element([&](JsonWriter& writer) { problem_entry(writer, *problem); });
        }
      },
      false);
  // Only when the backend listing was read.
  if (report.backends) top.array_member("backends", each(*report.backends, backend_entry), false);
  top.array_member(
      "findings",
      [&](const auto& element) {
        for (size_t i = 0; i < model.findings.size(); ++i)
          element([&](JsonWriter& writer) { finding_entry_at(writer, model, i); });
        for (size_t i = 0; i < model.acknowledged.size(); ++i)
          element([&](JsonWriter& writer) { acknowledged_entry_at(writer, model, i); });
      },
      !model.history);
  if (model.history) write_changes(model, w);
  w.raw("}\n");
  w.flush();
}
