#include "render/json.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "report/vocabulary.h"
#include "utils/text.h"

namespace {

using json = nlohmann::ordered_json;

// Names and messages from the cluster as JSON strings: bytes that are not
// UTF-8 are written visibly, so that names differing only in them stay apart.
json text(std::string_view value) { return json(escaped_utf8(value)); }

constexpr int kSchemaVersion = 2;

json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json number_or_null(const std::optional<double>& value) {
  return value ? number_or_null(*value) : json(nullptr);
}

json table_entry(const TableHealthRecord& record) {
  const TabletFigures& figures = record.figures;
  json backends = json::object();
  for (const auto& [backend, bytes] : figures.backend_bytes)
    backends[escaped_utf8(backend)] = number_or_null(bytes);
  return json{{"database", text(record.db_name)},
              {"table", text(record.tb_name)},
              {"data_size_bytes", number_or_null(record.data_size_bytes)},
              {"replica_count", record.replica_counts},
              {"tablet_count", figures.tablet_count},
              {"tablet_mean_bytes", number_or_null(figures.mean_bytes)},
              {"tablet_stddev_bytes", number_or_null(figures.stddev_bytes)},
              {"tablet_cv", number_or_null(figures.cv)},
              {"tablet_max_to_mean", number_or_null(figures.max_to_mean)},
              {"backends", std::move(backends)},
              {"backend_max_to_mean", number_or_null(figures.backend_max_to_mean)}};
}

json finding_entry(const Finding& finding) {
  json entry{{"kind", finding_kind_name(finding.kind)},
             {"severity", severity_name(finding.severity)},
             {"database", text(finding.database())},
             {"table", text(finding.table())},
             {"partition", finding.partition() ? text(*finding.partition()) : json(nullptr)},
             {"value", number_or_null(finding.value)},
             {"threshold", number_or_null(finding.threshold)},
             {"text", text(finding.text())},
             {"advice", text(finding.advice())}};
  if (const auto buckets = finding.suggested_buckets()) entry["suggested_buckets"] = *buckets;
  if (finding.backend()) entry["backend"] = text(*finding.backend());
  if (const auto expected = finding.expected_at()) entry["expected_at"] = utc_timestamp(*expected);
  return entry;
}

// A row of the backend listing; null for what the listing lacks.
json backend_entry(const BackendFacts& backend) {
  const auto or_null = [](const auto& value) { return value ? json(*value) : json(nullptr); };
  return json{{"id", text(backend.id)},
              {"host", backend.host ? text(*backend.host) : json(nullptr)},
              {"alive", or_null(backend.alive)},
              {"tablets", or_null(backend.tablets)},
              {"data_bytes", number_or_null(backend.data_bytes)}};
}

// A finding of the compared run, as it was recorded: the fields of
// `findings` that the history keeps.
json recorded_finding_entry(const history::Finding& finding) {
  return json{{"kind", text(finding.kind)},
              {"severity", text(finding.severity)},
              {"database", text(finding.database)},
              {"table", text(finding.table)},
              {"partition", finding.partition ? text(*finding.partition) : json(nullptr)},
              {"value", number_or_null(finding.value)},
              {"threshold", number_or_null(finding.threshold)},
              {"text", text(finding.text)}};
}

json table_name_entry(const history::TableName& name) {
  return json{{"database", text(name.database)}, {"table", text(name.table)}};
}

json table_change_entry(const history::TableChange& change) {
  return json{{"database", text(change.database)},
              {"table", text(change.table)},
              {"data_size_bytes_change", number_or_null(change.data_size_bytes_change)},
              {"data_size_bytes_per_day", number_or_null(change.data_size_bytes_per_day)},
              {"tablet_cv_change", number_or_null(change.tablet_cv_change)}};
}

// The "changes" member (with --history): what changed since the compared
// run, null without one. Written an element at a time like the rest.
void write_changes(const ReportModel& model, std::ostream& out) {
  const auto value = [&out](const json& element) {
    out << element.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  out << "  \"changes\": ";
  if (!model.history->changes) {
    out << "null\n";
    return;
  }
  const history::Changes& changes = *model.history->changes;
  const auto array = [&](std::string_view name, const auto& items, const auto& entry, bool last) {
    out << "    ";
    value(json(name));
    out << ": [";
    bool first = true;
    for (const auto& item : items) {
      out << (first ? "\n      " : ",\n      ");
      first = false;
      value(entry(item));
    }
    out << (first ? "]" : "\n    ]") << (last ? "\n" : ",\n");
  };
  out << "{\n    \"since\": ";
  value(json(utc_timestamp(changes.since)));
  out << ",\n";
  array("tables", changes.tables, table_change_entry, false);
  array("appeared", changes.appeared, table_name_entry, false);
  array("disappeared", changes.disappeared, table_name_entry, false);
  // The run's own findings, so that a new one reads exactly as in "findings".
  std::vector<const Finding*> new_findings;
  for (size_t i = 0; i < model.findings.size(); ++i) {
    if (model.history->finding_is_new[i]) new_findings.push_back(&model.findings[i]);
  }
  array(
      "new_findings", new_findings, [](const Finding* finding) { return finding_entry(*finding); },
      false);
  array("resolved_findings", changes.resolved_findings, recorded_finding_entry, true);
  out << "  }\n";
}

json problem_entry(const Problem& problem) {
  json entry{{"kind", problem_kind_name(problem.kind)}};
  if (!problem.database.empty()) entry["database"] = text(problem.database);
  if (!problem.table.empty()) entry["table"] = text(problem.table);
  entry["message"] = text(problem.message);
  return entry;
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(time));
}

void render_json(const ReportModel& model, std::ostream& out) {
  const RunReport& report = *model.facts;
  // The document is written one element at a time, so that its size in
  // memory never grows with the number of tables; each value, names
  // included, is serialised (and escaped) by the JSON library.
  const auto value = [&out](const json& element) {
    out << element.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  const auto field = [&](std::string_view name, const json& element, bool last = false) {
    out << "  ";
    value(json(name));
    out << ": ";
    value(element);
    out << (last ? "\n" : ",\n");
  };
  const auto array_field = [&](std::string_view name, const auto& write_elements, bool last) {
    out << "  ";
    value(json(name));
    out << ": [";
    bool first = true;
    write_elements([&](const json& element) {
      out << (first ? "\n    " : ",\n    ");
      first = false;
      value(element);
    });
    out << (first ? "]" : "\n  ]") << (last ? "\n" : ",\n");
  };

  out << "{\n";
  field("schema_version", kSchemaVersion);
  field("status", run_status_name(model.status));
  field("generated_at", utc_timestamp(report.generated_at));
  field("duration_seconds", report.duration_seconds);
  field("frontend", json{{"host", report.frontend_host}, {"port", report.frontend_port}});
  field("replica", report.replica ? json(*report.replica) : json(nullptr));
  array_field(
      "tables",
      [&](const auto& element) {
        for (const TableView& table : model.tables) element(table_entry(*table.record));
      },
      false);
  array_field(
      "replica_partitions",
      [&](const auto& element) {
        for (const TableHealthRecord* record : model.replica_tables) {
          for (const std::string& partition : record->replica_partitions) {
            element(json{{"database", text(record->db_name)},
                         {"table", text(record->tb_name)},
                         {"partition", text(partition)},
                         {"declares_replica", record->is_schema}});
          }
        }
      },
      false);
  array_field(
      "problems",
      [&](const auto& element) {
        for (const Problem* problem : model.problems) element(problem_entry(*problem));
      },
      false);
  // Only when the backend listing was read.
  if (report.backends) {
    array_field(
        "backends",
        [&](const auto& element) {
          for (const BackendFacts& backend : *report.backends) element(backend_entry(backend));
        },
        false);
  }
  array_field(
      "findings",
      [&](const auto& element) {
        for (const Finding& finding : model.findings) element(finding_entry(finding));
      },
      !model.history);
  if (model.history) write_changes(model, out);
  out << "}\n";
}
