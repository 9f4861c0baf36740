#include "healthy_report/prometheus_report.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "healthy_report/json_report.h"
#include "utils/text.h"
#include "utils/whole_number.h"

namespace {

struct Label {
  std::string_view name;
  std::string_view value;
};
using Labels = std::initializer_list<Label>;

// `text` as a label value, escaped, appended to `line`. Valid UTF-8, the
// usual case, is escaped in place; other text is first made valid.
void append_label_value(fmt::memory_buffer& line, std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = valid_utf8(text);
    text = repaired;
  }
  for (char c : text) {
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

// The records of a pass, each table once (a database configured twice
// measures its tables twice, with the same figures).
std::vector<const TableHealthRecord*> distinct(const std::vector<TableHealthRecord>& records) {
  std::set<std::pair<std::string_view, std::string_view>> seen;
  std::vector<const TableHealthRecord*> tables;
  for (const TableHealthRecord& record : records) {
    if (seen.emplace(record.db_name, record.tb_name).second) tables.push_back(&record);
  }
  return tables;
}

void table_families(std::ostream& out, const std::vector<const TableHealthRecord*>& tables) {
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
    for (const TableHealthRecord* record : tables)
      family.sample({{"database", record->db_name}, {"table", record->tb_name}},
                    figure.value(*record));
  }

  Family backends(out, "healthy_report_table_backend_bytes",
                  "Bytes of the table's tablets on each backend.");
  for (const TableHealthRecord* record : tables) {
    for (const auto& [backend, bytes] : record->figures.backend_bytes) {
      backends.sample(
          {{"database", record->db_name}, {"table", record->tb_name}, {"backend", backend}}, bytes);
    }
  }
}

void replica_family(std::ostream& out, const RunReport& report) {
  Family family(out, "healthy_report_table_partitions_with_replication_number",
                "Partitions of the table whose replication number is the requested one.");
  const std::string number = number_or_none(report.replica);
  for (const TableHealthRecord* record : distinct(report.replica_tables)) {
    family.sample(
        {{"database", record->db_name}, {"table", record->tb_name}, {"replication_number", number}},
        static_cast<double>(record->replica_partitions.size()));
  }
}

void run_families(std::ostream& out, const RunReport& report, size_t table_count) {
  Family(out, "healthy_report_tables", "Tables measured by the first pass.")
      .sample({}, static_cast<double>(table_count));

  Family problems(out, "healthy_report_problems", "Warnings printed during the run, by kind.");
  for (Problem::Kind kind : {Problem::Kind::database_not_found, Problem::Kind::table_unreadable,
                             Problem::Kind::statement_failed}) {
    double count = 0;
    for (const Problem& problem : report.problems) count += problem.kind == kind ? 1 : 0;
    problems.sample({{"kind", problem_kind_name(kind)}}, count);
  }

  const double seconds =
      std::chrono::duration<double>(report.generated_at.time_since_epoch()).count();
  Family(out, "healthy_report_last_run_timestamp_seconds",
         "When the run finished, in seconds since the epoch.")
      .sample({}, seconds);
  Family(out, "healthy_report_run_duration_seconds", "How long the run took.")
      .sample({}, report.duration_seconds);
}

}  // namespace

std::string prometheus_label_value(std::string_view text) {
  fmt::memory_buffer line;
  append_label_value(line, text);
  return fmt::to_string(line);
}

void render_prometheus(const RunReport& report, std::ostream& out) {
  const std::vector<const TableHealthRecord*> tables = distinct(report.tables);
  table_families(out, tables);
  replica_family(out, report);
  run_families(out, report, tables.size());
}
