#include "render/prometheus.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <istream>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "report/vocabulary.h"
#include "utils/text.h"
#include "utils/whole_number.h"

namespace {

struct Label {
  std::string_view name;
  std::string_view value;
};
using Labels = std::initializer_list<Label>;

// `text` as a label value, escaped, appended to `line`. Bytes that are not
// UTF-8 are written visibly (escaped_utf8), so that two tables whose names
// differ only in such bytes stay two series.
void append_label_value(fmt::memory_buffer& line, std::string_view text) {
  for (char c : escaped_utf8(text)) {
    switch (c) {
      case '\\':
        line.append(std::string_view("\\\\"));
        break;
      case '"':
        line.append(std::string_view("\\\""));
        break;
      case '\n':
        line.append(std::string_view("\\n"));
        break;
      default:
        line.push_back(c);
    }
  }
}

// One metric family: its HELP and TYPE lines, then its samples. Each sample
// is composed in one buffer that the family reuses and written at once: a
// large cluster has tens of thousands of them.
class Family {
 public:
  Family(std::ostream& out, std::string_view name, std::string_view help) : out_(out), name_(name) {
    fmt::print(out_, "# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
  }

  void sample(Labels labels, double value) {
    if (!std::isfinite(value)) return;
    line_.clear();
    line_.append(name_);
    if (labels.size() != 0) {
      line_.push_back('{');
      bool first = true;
      for (const Label& label : labels) {
        if (!first) line_.push_back(',');
        first = false;
        line_.append(label.name);
        line_.append(std::string_view("=\""));
        append_label_value(line_, label.value);
        line_.push_back('"');
      }
      line_.push_back('}');
    }
    // Shortest text that reads back as the same value.
    fmt::format_to(std::back_inserter(line_), " {}\n", value);
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  }

  void sample(Labels labels, const std::optional<double>& value) {
    if (value) sample(labels, *value);
  }

 private:
  std::ostream& out_;
  std::string_view name_;
  fmt::memory_buffer line_;
};

void table_families(std::ostream& out, const std::vector<TableView>& tables) {
  struct Figure {
    std::string_view name;
    std::string_view help;
    std::optional<double> (*value)(const TableHealthRecord&);
  };
  static const Figure kFigures[] = {
      {"healthy_report_table_data_bytes", "Data of the table in bytes, summed over its partitions.",
       [](const TableHealthRecord& r) -> std::optional<double> { return r.data_size_bytes; }},
      {"healthy_report_table_tablet_replicas",
       "Tablet replicas of the table: replication number times buckets.",
       [](const TableHealthRecord& r) -> std::optional<double> {
         return static_cast<double>(r.replica_counts);
       }},
      {"healthy_report_table_tablets", "Rows of the table's tablet listing.",
       [](const TableHealthRecord& r) -> std::optional<double> {
         return static_cast<double>(r.figures.tablet_count);
       }},
      {"healthy_report_table_tablet_size_mean_bytes", "Mean tablet size in bytes.",
       [](const TableHealthRecord& r) -> std::optional<double> { return r.figures.mean_bytes; }},
      {"healthy_report_table_tablet_size_stddev_bytes",
       "Standard deviation of the tablet sizes in bytes.",
       [](const TableHealthRecord& r) -> std::optional<double> { return r.figures.stddev_bytes; }},
      {"healthy_report_table_tablet_size_cv",
       "Standard deviation of the tablet sizes over their mean.",
       [](const TableHealthRecord& r) { return r.figures.cv; }},
  };
  for (const Figure& figure : kFigures) {
    Family family(out, figure.name, figure.help);
    for (const TableView& table : tables)
      family.sample({{"database", table.record->db_name}, {"table", table.record->tb_name}},
                    figure.value(*table.record));
  }

  Family backends(out, "healthy_report_table_backend_bytes",
                  "Bytes of the table's tablets on each backend.");
  for (const TableView& table : tables) {
    const TableHealthRecord* record = table.record;
    for (const auto& [backend, bytes] : record->figures.backend_bytes) {
      backends.sample(
          {{"database", record->db_name}, {"table", record->tb_name}, {"backend", backend}}, bytes);
    }
  }
}

void replica_family(std::ostream& out, const ReportModel& model) {
  Family family(out, "healthy_report_table_partitions_with_replication_number",
                "Partitions of the table whose replication number is the requested one.");
  const std::string number = number_or_none(model.facts->replica);
  for (const TableHealthRecord* record : model.replica_tables) {
    family.sample(
        {{"database", record->db_name}, {"table", record->tb_name}, {"replication_number", number}},
        static_cast<double>(record->replica_partitions.size()));
  }
}

void finding_families(std::ostream& out, const ReportModel& model) {
  Family each(out, "healthy_report_finding",
              "One series per finding of the run, of value 1; partition empty where it does not "
              "apply.");
  std::map<std::pair<FindingKind, Severity>, double> counts;
  for (const Finding& finding : model.findings) {
    ++counts[{finding.kind, finding.severity}];
    each.sample({{"kind", finding_kind_name(finding.kind)},
                 {"severity", severity_name(finding.severity)},
                 {"database", finding.database},
                 {"table", finding.table},
                 {"partition", finding.partition.value_or("")}},
                1.0);
  }
  Family totals(out, "healthy_report_findings", "Findings of the run, by kind and severity.");
  for (FindingKind kind : kFindingKinds) {
    // The forecast's kind has series only in runs that keep a history.
    if (kind == FindingKind::tablets_outgrowing && !model.history) continue;
    for (Severity severity : kSeverities) {
      totals.sample({{"kind", finding_kind_name(kind)}, {"severity", severity_name(severity)}},
                    counts[{kind, severity}]);
    }
  }
}

double epoch_seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

void up_family(std::ostream& out, bool up) {
  Family(out, "healthy_report_up", "1 when the run read the cluster's catalog, else 0.")
      .sample({}, up ? 1.0 : 0.0);
}

void last_run_family(std::ostream& out, std::chrono::system_clock::time_point time) {
  Family(out, "healthy_report_last_run_timestamp_seconds",
         "When the run finished, in seconds since the epoch.")
      .sample({}, epoch_seconds(time));
}

void last_success_family(std::ostream& out, double seconds) {
  Family(out, std::string_view(kLastSuccessMetric),
         "When a run last read the whole catalog, in seconds since the epoch.")
      .sample({}, seconds);
}

void run_families(std::ostream& out, const ReportModel& model) {
  const RunReport& report = *model.facts;
  Family(out, "healthy_report_tables", "Tables measured by the first pass.")
      .sample({}, static_cast<double>(model.tally.tables));

  Family problems(out, "healthy_report_problems", "Warnings printed during the run, by kind.");
  for (Problem::Kind kind : {Problem::Kind::database_not_found, Problem::Kind::table_unreadable,
                             Problem::Kind::statement_failed}) {
    double count = 0;
    for (const Problem* problem : model.problems) count += problem->kind == kind ? 1 : 0;
    problems.sample({{"kind", problem_kind_name(kind)}}, count);
  }

  last_run_family(out, report.generated_at);
  Family(out, "healthy_report_run_duration_seconds", "How long the run took.")
      .sample({}, report.duration_seconds);
  up_family(out, true);
  last_success_family(out, epoch_seconds(report.generated_at));
}

}  // namespace

std::string prometheus_label_value(std::string_view text) {
  fmt::memory_buffer line;
  append_label_value(line, text);
  return fmt::to_string(line);
}

void render_prometheus(const ReportModel& model, std::ostream& out,
                       std::optional<double> last_success) {
  if (!model.catalog_read()) {
    render_prometheus_down(model.facts->generated_at, last_success, out);
    return;
  }
  table_families(out, model.tables);
  replica_family(out, model);
  finding_families(out, model);
  run_families(out, model);
}

void render_prometheus_down(std::chrono::system_clock::time_point run_at,
                            std::optional<double> last_success, std::ostream& out) {
  up_family(out, false);
  last_run_family(out, run_at);
  if (last_success) last_success_family(out, *last_success);
}

std::optional<double> read_last_success(std::istream& previous) {
  const std::string prefix = std::string(kLastSuccessMetric) + " ";
  std::optional<double> found;
  for (std::string line; std::getline(previous, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const std::optional<double> value = parse_decimal(std::string_view(line).substr(prefix.size()));
    if (value && std::isfinite(*value)) found = value;
  }
  return found;
}
