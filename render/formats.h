#pragma once
// The report formats, one row each: the name --format takes, the renderer,
// what the format needs a run to gather and judge, what it carries over from
// the file it replaces and the document a failed run leaves in that file,
// and how --history-show prints in it. The command reads this table alone;
// no code outside a row and its renderer names a format.

#include <chrono>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/run_record.h"
#include "render/history_tables.h"
#include "render/report_format.h"
#include "report/model.h"

// What a format reads of a run beyond what the options ask for.
struct FormatNeeds {
  // The backend listing, and so bytes per backend.
  bool backends = false;
  // The findings, judged.
  bool findings = false;
  // Every partition of each table and its bytes per backend, beyond the
  // overview's figures.
  bool table_details = false;
  // Each table's size profile.
  bool size_profiles = false;
  // The figures over the recorded runs of each table with a finding (with
  // --history).
  bool table_series = false;
  // What changed since the compared run (with --history), and each table's
  // figures compared.
  bool changes = false;
  bool table_changes = false;
  // The verdict, judged as --check judges it.
  bool verdict = false;
};

// What a report file about to be replaced holds that the next document
// carries over.
struct CarriedOver {
  // The time of the last run that logged in and read the database listing.
  std::optional<double> last_success;
};

// A run that could not log in, could not read the catalog or was cut by
// --max-time: it has nothing of the cluster to report.
struct FailedRun {
  std::chrono::system_clock::time_point at;
  CarriedOver previous;
  // The constant labels (--label).
  std::vector<std::pair<std::string, std::string>> labels;
};

struct FormatRow {
  ReportFormat format = kDefaultFormat;
  // The value of --format.
  std::string_view name{};
  // How the refusal of --history-show names what it prints in this format.
  std::string_view history_noun{};
  void (*render)(const ReportModel& model, const CarriedOver& previous,
                 std::ostream& out) = nullptr;
  FormatNeeds needs{};
  // Written for a person at a terminal: the progress lines share standard
  // output with it, and with --check it needs no --output (it is then left
  // out); every other format keeps standard output to itself.
  bool for_terminal = false;
  // Reads what the document about to be replaced carries over; none: nothing.
  CarriedOver (*read_previous)(std::istream& previous) = nullptr;
  // The document a failed run (see FailedRun, and a run whose model says
  // `failed`) writes in place of the report; none: the file is left as it
  // was.
  void (*render_failed_run)(const FailedRun& run, std::ostream& out) = nullptr;
  // What --history-show prints in this format; none: it refuses the format.
  void (*render_recorded_runs)(const std::vector<history::RunSummary>& runs,
                               std::ostream& out) = nullptr;
  void (*render_recorded_table)(const std::string& database, const std::string& table,
                                const std::vector<RecordedTablePoint>& points,
                                std::ostream& out) = nullptr;
};

// Every format, in the order --format lists them.
const std::vector<FormatRow>& report_formats();
const FormatRow& format_row(ReportFormat format);

// What the file at `path` carries over into the next document in `format`;
// nothing when the format carries nothing over or the file cannot be read.
CarriedOver carried_over(const FormatRow& format, const std::string& path);
