#pragma once
// The service's own series, which /metrics adds after the run's document:
// what the service itself knows (its version, the runs it made, when the
// next one starts and how late the last one started), none of which the
// run's document holds.
//
//   healthy_report_build_info{version="1.0.0"} 1
//   healthy_report_service_runs_total{status="ok"} 12          (a counter)
//   healthy_report_next_run_timestamp_seconds 1.7e9
//   healthy_report_service_run_delay_seconds 0

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace service {

struct ServiceFigures {
  std::string version;
  // The constant labels of the run's documents (--label), added to every
  // sample so that the series join the run's.
  std::vector<std::pair<std::string, std::string>> labels;
  // Runs finished, by their status word; every status the caller names is
  // written, with 0 for those that have not happened yet.
  std::map<std::string, uint64_t> runs_by_status;
  // When the next run starts (seconds since the epoch); not written while a
  // run is in progress or none is planned.
  std::optional<double> next_run_seconds;
  // How much later than planned the last run started, because the one
  // before was still going.
  double run_delay_seconds = 0;
};

// The exposition text of the figures, families with HELP and TYPE lines,
// ending with a line break.
std::string own_series_text(const ServiceFigures& figures);

// The figures as the scheduler updates them and the server reads them, from
// different threads: set() replaces them, text() renders the last set.
class ServiceSeries {
 public:
  explicit ServiceSeries(ServiceFigures figures) : figures_(std::move(figures)) {}

  void set(ServiceFigures figures);
  ServiceFigures figures() const;
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  ServiceFigures figures_;
};

}  // namespace service
