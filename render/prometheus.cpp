#include "render/prometheus.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <istream>
#include <span>
#include <utility>
#include <vector>

#include "report/table_figures.h"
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
  // Names are nearly always plain ASCII that needs no escape: copied as they
  // are, without the copy escaped_utf8 returns.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '\\' && c != '"' && c != '\n';
  });
  if (plain) {
    line.append(text);
    return;
  }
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

// The shortest text that reads back as `value`, as fmt writes a double
// with "{}". Whole numbers below 10^15 (bytes and counts, most samples) have
// no exponent and no point in that form, so they are written as integers,
// which is much cheaper than the search for the shortest digits.
void append_sample_value(fmt::memory_buffer& line, double value) {
  constexpr double kLargestPlain = 1e15;
  const bool whole = std::fabs(value) < kLargestPlain && value == std::trunc(value) &&
                     !(value == 0 && std::signbit(value));
  if (whole) {
    fmt::format_to(fmt::appender(line), FMT_COMPILE("{}"), static_cast<int64_t>(value));
  } else {
    fmt::format_to(fmt::appender(line), FMT_COMPILE("{}"), value);
  }
}

// The labels the options add to every sample, in the order given.
using ConstantLabels = std::vector<std::pair<std::string, std::string>>;

// Where the families go: the text not yet handed to the stream, the stream,
// and the constant labels of every sample. A large cluster has hundreds of
// thousands of samples: they are composed in the one buffer and handed over
// in pieces of 64 KiB, at the latest by hand_over.
struct Exposition {
  fmt::memory_buffer& text;
  std::ostream& out;
  const ConstantLabels& constant;

  void hand_over() const {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
  }
  void hand_over_when_full() const {
    constexpr size_t kPiece = 64 * 1024;
    if (text.size() >= kPiece) hand_over();
  }
};

// One metric family: its HELP and TYPE lines, then its samples. The
// constant labels come first, then the sample's own.
class Family {
 public:
  Family(const Exposition& exposition, std::string_view name, std::string_view help)
      : exposition_(exposition), text_(exposition.text), name_(name) {
    fmt::format_to(fmt::appender(text_), "# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
  }

  // `more` follows `labels`: the backend's labels of a per-backend series.
  void sample(Labels labels, double value, std::span<const Label> more = {}) {
    if (!std::isfinite(value)) return;
    begin_sample();
    for (const Label& label : labels) add(label.name, label.value);
    for (const Label& label : more) add(label.name, label.value);
    end_sample(value);
  }

  void sample(Labels labels, const std::optional<double>& value, std::span<const Label> more = {}) {
    if (value) sample(labels, *value, more);
  }

 private:
  // The name and the constant labels.
  void begin_sample() {
    text_.append(name_);
    first_label_ = true;
    for (const auto& [name, text] : exposition_.constant) add(name, text);
  }
  void next_label() {
    text_.push_back(first_label_ ? '{' : ',');
    first_label_ = false;
  }
  void add(std::string_view name, std::string_view text) {
    next_label();
    text_.append(name);
    text_.append(std::string_view("=\""));
    append_label_value(text_, text);
    text_.push_back('"');
  }
  void end_sample(double value) {
    if (!first_label_) text_.push_back('}');
    text_.push_back(' ');
    append_sample_value(text_, value);
    text_.push_back('\n');
    exposition_.hand_over_when_full();
  }

  const Exposition& exposition_;
  fmt::memory_buffer& text_;
  std::string_view name_;
  bool first_label_ = true;
};

// The labels of a per-backend series: the backend's id and, when the backend
// listing gave it, its host.
class BackendLabels {
 public:
  BackendLabels(const ReportModel& model, std::string_view id)
      : labels_{Label{"backend", id}, Label{"host", ""}} {
    if (const std::string* host = model.backend_host(id)) {
      labels_[1].value = *host;
      count_ = 2;
    }
  }
  operator std::span<const Label>() const { return {labels_.data(), count_}; }

 private:
  std::array<Label, 2> labels_;
  size_t count_ = 1;
};

void table_families(const Exposition& out, const std::vector<TableView>& tables) {
  for (const TableFigureRow& figure : table_figure_rows()) {
    Family family(out, figure.metric, figure.help);
    for (const TableView& table : tables) {
      const TableHealthRecord& record = *table.record;
      family.sample({{"database", record.db_name}, {"table", record.tb_name}},
                    figure.value(record));
    }
  }
}

// Today's per table and backend series: one per table and backend.
void table_backend_family(const Exposition& out, const ReportModel& model) {
  Family backends(out, "healthy_report_table_backend_bytes",
                  "Bytes of the table's tablets on each backend.");
  for (const TableView& table : model.tables) {
    const TableHealthRecord* record = table.record;
    for (const auto& [backend, bytes] : record->figures.backend_bytes) {
      backends.sample({{"database", record->db_name}, {"table", record->tb_name}}, bytes,
                      BackendLabels(model, backend));
    }
  }
}

// The cluster's totals: the measured tables' bytes on each backend.
void cluster_backend_families(const Exposition& out, const ReportModel& model) {
  Family bytes(out, "healthy_report_backend_bytes",
               "Bytes of the measured tables' tablets on each backend.");
  for (const auto& [backend, total] : model.backend_bytes)
    bytes.sample({}, total, BackendLabels(model, backend));
  Family(out, "healthy_report_backend_bytes_max_over_mean",
         "The measured tables' bytes on the fullest backend over the mean of the backends.")
      .sample({}, model.backend_balance.measured);
}

// What the backend listing says of each backend; only when it was read.
void listed_backend_families(const Exposition& out, const ReportModel& model) {
  if (!model.facts->backends) return;
  struct Figure {
    std::string_view name;
    std::string_view help;
    std::optional<double> (*value)(const BackendFacts&);
  };
  static const Figure kFigures[] = {
      {"healthy_report_backend_alive",
       "1 when the backend listing shows the backend alive, else 0.",
       [](const BackendFacts& b) -> std::optional<double> {
         if (!b.alive) return std::nullopt;
         return *b.alive ? 1.0 : 0.0;
       }},
      {"healthy_report_backend_tablets",
       "Tablets on the backend, as the backend listing counts them.",
       [](const BackendFacts& b) -> std::optional<double> {
         if (!b.tablets) return std::nullopt;
         return static_cast<double>(*b.tablets);
       }},
      {"healthy_report_backend_data_used_bytes",
       "Data on the backend in bytes, as the backend listing gives it.",
       [](const BackendFacts& b) { return b.data_bytes; }},
  };
  for (const Figure& figure : kFigures) {
    Family family(out, figure.name, figure.help);
    for (const BackendView& backend : model.backends) {
      if (backend.listed)
        family.sample({}, figure.value(*backend.listed), BackendLabels(model, backend.id));
    }
  }
  Family(out, "healthy_report_backend_data_used_max_over_mean",
         "Data on the fullest backend over the mean of the backends, from the backend listing.")
      .sample({}, model.backend_balance.data);
  Family(out, "healthy_report_backend_tablets_max_over_mean",
         "Tablets on the fullest backend over the mean of the backends, from the backend listing.")
      .sample({}, model.backend_balance.tablets);
}

void backend_families(const Exposition& out, const ReportModel& model) {
  switch (model.presentation.backend_series) {
    case BackendSeries::cluster:
      cluster_backend_families(out, model);
      break;
    case BackendSeries::table:
      table_backend_family(out, model);
      break;
    case BackendSeries::none:
      break;
  }
  listed_backend_families(out, model);
}

void replica_family(const Exposition& out, const ReportModel& model) {
  Family family(out, "healthy_report_table_partitions_with_replication_number",
                "Partitions of the table whose replication number is the requested one.");
  const std::string number = number_or_none(model.facts->replica);
  for (const ReplicaTableRecord* record : model.replica_tables) {
    family.sample(
        {{"database", record->db_name}, {"table", record->tb_name}, {"replication_number", number}},
        static_cast<double>(record->replica_partitions.size()));
  }
}

std::string_view view_or_empty(const std::string* text) {
  return text ? std::string_view(*text) : std::string_view();
}

std::string_view view_or_empty(std::optional<std::string_view> text) {
  return text.value_or(std::string_view());
}

void finding_families(const Exposition& out, const ReportModel& model) {
  Family each(out, "healthy_report_finding",
              "One series per finding of the run, of value 1; partition and backend empty where "
              "they do not apply.");
  for (const Finding& finding : model.findings) {
    each.sample({{"kind", finding_kind_name(finding.kind)},
                 {"severity", severity_name(finding.severity)},
                 {"database", finding.database()},
                 {"table", finding.table()},
                 {"partition", view_or_empty(finding.partition())},
                 {"backend", view_or_empty(finding.backend())}},
                1.0);
  }
  Family totals(out, "healthy_report_findings", "Findings of the run, by kind and severity.");
  for (const FindingKindRow& row : finding_kind_rows()) {
    if (row.needs_history && !model.history) continue;
    for (Severity severity : kSeverities) {
      totals.sample({{"kind", row.name}, {"severity", severity_name(severity)}},
                    static_cast<double>(model.finding_counts.of(row.kind, severity)));
    }
  }
}

// Only when the configuration acknowledges something: one sample per kind,
// 0 included, so that an alert can compare it.
void acknowledged_family(const Exposition& out, const ReportModel& model) {
  if (!model.acknowledges) return;
  Family totals(out, "healthy_report_findings_acknowledged",
                "Findings of the run an acknowledgement of the configuration covers, by kind; "
                "not in healthy_report_finding or healthy_report_findings.");
  for (const FindingKindRow& row : finding_kind_rows()) {
    if (row.needs_history && !model.history) continue;
    totals.sample({{"kind", row.name}},
                  static_cast<double>(model.acknowledged_counts.of(row.kind)));
  }
}

double epoch_seconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

void up_family(const Exposition& out, bool up) {
  Family(out, "healthy_report_up",
         "1 when the run logged in and read the database listing, else 0.")
      .sample({}, up ? 1.0 : 0.0);
}

void last_run_family(const Exposition& out, std::chrono::system_clock::time_point time) {
  Family(out, "healthy_report_last_run_timestamp_seconds",
         "When the run finished, in seconds since the epoch.")
      .sample({}, epoch_seconds(time));
}

void last_success_family(const Exposition& out, double seconds) {
  Family(out, std::string_view(kLastSuccessMetric),
         "When a run last logged in and read the database listing, in seconds since the epoch.")
      .sample({}, seconds);
}

void run_families(const Exposition& out, const ReportModel& model) {
  const RunReport& report = *model.facts;
  Family(out, "healthy_report_tables", "Tables measured by the first pass.")
      .sample({}, static_cast<double>(model.tally.tables));

  Family problems(out, "healthy_report_problems", "Warnings printed during the run, by kind.");
  const auto count_of = [&](Problem::Kind kind) {
    double count = 0;
    for (const Problem* problem : model.problems) count += problem->kind == kind ? 1 : 0;
    return count;
  };
  for (Problem::Kind kind : {Problem::Kind::database_not_found, Problem::Kind::table_unreadable,
                             Problem::Kind::statement_failed})
    problems.sample({{"kind", problem_kind_name(kind)}}, count_of(kind));
  // Only when the listing repeated a backend, so that every other run's
  // document stays as it was.
  if (const double repeated = count_of(Problem::Kind::backend_listed_twice))
    problems.sample({{"kind", problem_kind_name(Problem::Kind::backend_listed_twice)}}, repeated);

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

std::string prometheus_sample_value(double value) {
  fmt::memory_buffer text;
  append_sample_value(text, value);
  return fmt::to_string(text);
}

void render_prometheus(const ReportModel& model, std::ostream& out,
                       std::optional<double> last_success) {
  if (model.status == RunStatus::failed) {
    render_prometheus_down(model.facts->generated_at, last_success, model.presentation.labels, out);
    return;
  }
  fmt::memory_buffer text;
  const Exposition exposition{text, out, model.presentation.labels};
  table_families(exposition, model.tables);
  backend_families(exposition, model);
  replica_family(exposition, model);
  finding_families(exposition, model);
  acknowledged_family(exposition, model);
  run_families(exposition, model);
  exposition.hand_over();
}

void render_prometheus_down(std::chrono::system_clock::time_point run_at,
                            std::optional<double> last_success,
                            const std::vector<std::pair<std::string, std::string>>& labels,
                            std::ostream& out) {
  fmt::memory_buffer text;
  const Exposition exposition{text, out, labels};
  up_family(exposition, false);
  last_run_family(exposition, run_at);
  if (last_success) last_success_family(exposition, *last_success);
  exposition.hand_over();
}

std::optional<double> read_last_success(std::istream& previous) {
  const std::string_view name = kLastSuccessMetric;
  std::optional<double> found;
  for (std::string line; std::getline(previous, line);) {
    // The sample may carry constant labels; its value is the line's last
    // field, as the document never writes a timestamp.
    if (line.compare(0, name.size(), name) != 0 || line.size() == name.size()) continue;
    if (line[name.size()] != ' ' && line[name.size()] != '{') continue;
    const size_t blank = line.rfind(' ');
    const std::optional<double> value = parse_decimal(std::string_view(line).substr(blank + 1));
    if (value && std::isfinite(*value)) found = value;
  }
  return found;
}
