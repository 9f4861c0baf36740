#include "healthy_report/service_mode.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "healthy_report/check_section.h"
#include "healthy_report/process.h"
#include "healthy_report/report_needs.h"
#include "healthy_report/run_steps.h"
#include "healthy_report/version.h"
#include "history/history_path.h"
#include "history/sqlite_db.h"
#include "inspection/passes.h"
#include "render/check_text.h"
#include "render/formats.h"
#include "report/vocabulary.h"
#include "service/document_store.h"
#include "service/http_service.h"
#include "service/own_series.h"
#include "utils/errors.h"
#include "utils/ini_reader.h"
#include "utils/regular_file.h"
#include "utils/text.h"
#include "utils/time_limit.h"
#include "utils/time_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::system_clock;

// How often the web configuration's files are looked at for a change (a
// renewed certificate), besides SIGHUP.
constexpr auto kWebConfigPoll = std::chrono::seconds(5);

// How long the end of the service waits for the run in progress to stop.
constexpr auto kRunStopWait = std::chrono::milliseconds(750);

// What runs_total counts, every word written from the start.
constexpr const char* kRunStatuses[] = {"complete", "partial", "failed"};

// A stream that drops what it is given: the run's progress lines, which a
// service does not print.
class DiscardedLines : public std::ostream {
 public:
  DiscardedLines() : std::ostream(&buffer_) {}

 private:
  class Buffer : public std::streambuf {
   protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  };
  Buffer buffer_;
};

// The folder of the documents: --state-dir, else the history's folder.
std::string state_folder(const RunOptions& options) {
  return options.state_dir ? *options.state_dir : folder_of(*options.history);
}

// The folder is made when it is missing (its parent must exist), private to
// the service; then it and the documents in it are held to the history's
// rules: nothing in it another user could change or swap.
void prepare_state_folder(const service::DocumentStore& store) {
  if (::mkdir(store.folder().c_str(), 0700) != 0 && errno != EEXIST)
    throw RunError(
        fmt::format("cannot create the state folder {}: {}", store.folder(), std::strerror(errno)));
  using service::Document;
  for (Document document : {Document::prometheus, Document::prometheus_gzip, Document::html,
                            Document::json, Document::check}) {
    try {
      history::check_history_path(store.path_of(document), history::PathUse::record);
    } catch (const history::HistoryError& error) {
      throw RunError(error.what());
    }
  }
}

// What a run is made with: the command line's options with the file's
// [check] section applied, and the file as read for them, which both passes
// use.
struct Configuration {
  RunOptions options;
  std::shared_ptr<const IniConfig> file;
};

// The configuration file read once and checked whole: [common] as the
// passes need it, [check] applied to the command line's options. Throws
// ConfigError (a missing file included) and CommandLineRefusal.
// `warnings`: the file's keys that [common] does not know.
Configuration read_configuration(const ParsedCommandLine& command_line,
                                 std::vector<std::string>& warnings) {
  const RunOptions& given = command_line.options;
  if (!given.config) throw ConfigError("no configuration file given: use --config FILE");
  Configuration read{given, std::make_shared<const IniConfig>(Parser(*given.config))};
  warnings = check_pass_configuration(*read.file, *given.config);
  apply_check_section(read.options, *read.file, *given.config, command_line.given, run_date());
  return read;
}

// The end of one run: its status word and what the journal line adds.
struct RunEnd {
  std::string status;
  std::string detail;
};

// Every document of a run that produced a model.
void write_model_documents(const ReportModel& model, const service::DocumentStore& store) {
  const FormatRow& prometheus = format_row(ReportFormat::prometheus);
  const CarriedOver previous =
      model.status == RunStatus::failed
          ? carried_over(prometheus, store.path_of(service::Document::prometheus))
          : CarriedOver{};
  const auto renderer = [&model](ReportFormat format) {
    return [&model, format](std::ostream& out) { format_row(format).render(model, {}, out); };
  };
  service::write_documents(
      store.folder(),
      service::DocumentWriters{
          .prometheus = [&](std::ostream& out) { prometheus.render(model, previous, out); },
          .html = renderer(ReportFormat::html),
          .json = renderer(ReportFormat::json),
          .check = [&model](std::ostream& out) { out << check_text(model); }});
}

// A run that ended without a model: the check says UNKNOWN and why; the
// Prometheus document says the run is down (the last success carried over)
// when the run could not reach the cluster's catalog; the page and the JSON
// document stay those of the last run that had them.
void write_failed_documents(const RunOptions& options, const service::DocumentStore& store,
                            const std::string& reason, bool unable_to_report) {
  service::DocumentWriters writers;
  writers.check = [&reason](std::ostream& out) { out << unknown_status_line(reason); };
  if (unable_to_report) {
    const FormatRow& prometheus = format_row(ReportFormat::prometheus);
    const FailedRun run{system_clock::now(),
                        carried_over(prometheus, store.path_of(service::Document::prometheus)),
                        options.presentation.labels};
    writers.prometheus = [&prometheus, run](std::ostream& out) {
      prometheus.render_failed_run(run, out);
    };
  }
  service::write_documents(store.folder(), writers);
}

class Service {
 public:
  Service(const ParsedCommandLine& command_line, Configuration configuration,
          BetweenRuns between_runs)
      : command_line_(command_line),
        configuration_(std::move(configuration)),
        between_runs_(std::move(between_runs)),
        store_(state_folder(configuration_.options)),
        series_(initial_figures()) {}

  const service::DocumentStore& store() const { return store_; }
  service::ServiceSeries& series() { return series_; }

  // Runs at start and then every interval until stop(). A run still going
  // at the next start makes that start wait for it: the wait is the delay
  // shown; when it went on past several starts, the latest is the one that
  // waited.
  void schedule() {
    const auto interval = std::chrono::seconds(command_line_.options.interval_seconds);
    Clock::time_point planned = Clock::now();
    double delay = 0;
    uint64_t finished_runs = 0;
    while (true) {
      update_figures(std::nullopt, delay, nullptr);
      time_limit::reset();
      if (stopping_) return;
      const RunEnd end = run_once();
      // What the run allocated and freed goes back to the system: otherwise
      // the service would hold its largest run's memory for good.
      ::malloc_trim(0);
      planned += interval;
      const auto now = Clock::now();
      delay = 0;
      if (now > planned) {
        planned += (now - planned) / interval * interval;
        delay = std::chrono::duration<double>(now - planned).count();
      }
      update_figures(system_clock::now() + std::chrono::duration_cast<system_clock::duration>(
                                               std::max(planned - now, Clock::duration::zero())),
                     delay, &end.status);
      if (between_runs_) {
        between_runs_(++finished_runs);
        continue;
      }
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, planned, [this] { return stopping_.load(); })) return;
    }
  }

  // Ends the run in progress (its connections interrupted, its history
  // write rolled back) and the schedule.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    time_limit::expire();
  }

  // SIGHUP: the configuration is read again now, so that a broken file is
  // said at once; each run reads it again anyway, and one that cannot be
  // used keeps the last that could.
  void reread_configuration() {
    std::lock_guard lock(configuration_mutex_);
    if (reread_file()) std::cerr << "healthy_report: configuration read again\n";
  }

 private:
  // The configuration as the file says now; a file that cannot be used
  // keeps the last configuration that could, and says so. Its unknown keys
  // are warned of when the file changed. Called with configuration_mutex_
  // held.
  bool reread_file() {
    try {
      std::vector<std::string> warnings;
      Configuration read = read_configuration(command_line_, warnings);
      if (!(*read.file == *configuration_.file)) warn_unknown_keys(warnings, std::cout);
      configuration_ = std::move(read);
      return true;
    } catch (const CommandLineRefusal& refusal) {
      std::cerr << "healthy_report: the configuration cannot be used, the previous one stays: "
                << refusal.error << '\n';
    } catch (const RunError& error) {
      std::cerr << "healthy_report: the configuration cannot be used, the previous one stays: "
                << printable_line(error.what()) << '\n';
    }
    return false;
  }

  service::ServiceFigures initial_figures() const {
    service::ServiceFigures figures;
    figures.version = std::string(kProgramVersion);
    figures.labels = configuration_.options.presentation.labels;
    for (const char* status : kRunStatuses) figures.runs_by_status[status] = 0;
    return figures;
  }

  void update_figures(std::optional<system_clock::time_point> next_run, double delay,
                      const std::string* finished_status) {
    service::ServiceFigures figures = series_.figures();
    if (finished_status) ++figures.runs_by_status[*finished_status];
    figures.next_run_seconds.reset();
    if (next_run)
      figures.next_run_seconds =
          std::chrono::duration<double>(next_run->time_since_epoch()).count();
    figures.run_delay_seconds = delay;
    series_.set(std::move(figures));
  }

  // The configuration of this run: as the file says now, or as it last
  // could be used.
  Configuration run_configuration() {
    std::lock_guard lock(configuration_mutex_);
    reread_file();
    return configuration_;
  }

  RunEnd run_once() {
    const Configuration configuration = run_configuration();
    // The own series carry the labels the run's documents will carry, which
    // the configuration's [check] section may have changed.
    service::ServiceFigures figures = series_.figures();
    figures.labels = configuration.options.presentation.labels;
    series_.set(std::move(figures));
    const auto started_at = system_clock::now();
    const auto started = Clock::now();
    RunEnd end = run_and_write(configuration);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::cerr << fmt::format("healthy_report: run started {}, ended {} after {:.1f} s: {}{}\n",
                             utc_timestamp(started_at), utc_timestamp(system_clock::now()), seconds,
                             end.status, end.detail);
    return end;
  }

  RunEnd run_and_write(const Configuration& configuration) {
    const RunOptions& options = configuration.options;
    const time_limit::Watcher time_limit_watcher(options.max_time_seconds);
    DiscardedLines lines;
    try {
      const ReportNeeds needs = report_needs(options);
      const RunReport gathered = gather_report(options, needs, lines, false, configuration.file);
      // A run that did not end in time reports nothing of what it measured.
      time_limit::check();
      std::optional<std::string> history_notice;
      const ReportModel model = judged_model(options, needs, gathered, history_notice);
      if (stopping_) return {"failed", ", stopped: nothing written"};
      write_model_documents(model, store_);
      say_new_faults(run_fault_lines(model));
      std::string detail = fmt::format(", {}", state_name(model.verdict.state));
      if (history_notice) detail += "; " + *history_notice;
      return {std::string(run_status_name(model.status)), detail};
    } catch (const RunAborted&) {
      return failed(options, "the run ended: a partition listing could not be read", false);
    } catch (const RunError& error) {
      return failed(options, printable_line(error.what()), ended_unable_to_report(error));
    } catch (const std::exception& error) {
      return failed(options, printable_line(std::string("unexpected failure: ") + error.what()),
                    false);
    }
  }

  // What a run has to say beyond its journal line (filters that match
  // nothing, an acknowledgement past its date, ...), said when it begins to
  // hold rather than at every run while it does.
  void say_new_faults(const std::vector<std::string>& lines) {
    std::set<std::string> now;
    for (const std::string& line : lines) {
      if (now.insert(line).second && !said_faults_.contains(line))
        std::cerr << "healthy_report: " << line << '\n';
    }
    said_faults_ = std::move(now);
  }

  // A run cut by the service's own end leaves the documents as they were:
  // the cluster was not found down.
  RunEnd failed(const RunOptions& options, const std::string& reason, bool unable_to_report) {
    if (stopping_) return {"failed", ", stopped: nothing written"};
    try {
      write_failed_documents(options, store_, reason, unable_to_report);
    } catch (const RunError& error) {
      return {"failed", ": " + reason + "; " + printable_line(error.what())};
    }
    return {"failed", ": " + reason};
  }

  const ParsedCommandLine& command_line_;
  std::mutex configuration_mutex_;
  Configuration configuration_;
  const BetweenRuns between_runs_;
  service::DocumentStore store_;
  service::ServiceSeries series_;
  // The lines say_new_faults said of the last run that had a model.
  std::set<std::string> said_faults_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
};

sigset_t service_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

void say_reload(const service::ReloadOutcome& outcome) {
  if (!outcome.applied) {
    std::cerr << "healthy_report: the web configuration cannot be used, the previous one stays: "
              << printable_line(outcome.error) << '\n';
  } else {
    std::cerr << "healthy_report: web configuration read again"
              << (outcome.listener_restarted ? " (listener restarted)" : "") << '\n';
  }
}

// "127.0.0.1:9100", "[::1]:9100".
std::string listened_address(const ServeAddress& address, uint16_t port) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return fmt::format("{}{}{}:{}", ipv6 ? "[" : "", address.host, ipv6 ? "]" : "", port);
}

// Waits for the signals that steer the service, looking at the web
// configuration's files meanwhile; returns once SIGTERM or SIGINT came. A
// file that stays broken is tried at every look, since any of the files it
// names may be the one being fixed, but its fault is said once, not every
// few seconds; SIGHUP always gets its answer.
void steer(Service& service, service::HttpService& server, bool web_config) {
  const sigset_t signals = service_signals();
  auto next_poll = Clock::now() + kWebConfigPoll;
  std::string fault_said;
  while (true) {
    const timespec second{1, 0};
    const int signal_number = ::sigtimedwait(&signals, nullptr, &second);
    if (signal_number == SIGTERM || signal_number == SIGINT) return;
    if (signal_number == SIGHUP) {
      service.reread_configuration();
      if (web_config) {
        const service::ReloadOutcome outcome = server.reload_web_config();
        say_reload(outcome);
        fault_said = outcome.applied ? "" : outcome.error;
      }
      continue;
    }
    if (web_config && Clock::now() >= next_poll) {
      next_poll = Clock::now() + kWebConfigPoll;
      if (!server.web_config_changed()) continue;
      const service::ReloadOutcome outcome = server.reload_web_config();
      if (outcome.applied || outcome.error != fault_said) say_reload(outcome);
      fault_said = outcome.applied ? "" : outcome.error;
    }
  }
}

// Waits for the scheduler's thread after stop() and joins it; false when
// the run did not end within kRunStopWait. stop() interrupts every
// statement and history write at once, but not a login in progress, which
// the client library does not let another thread cut: such a run, which has
// written nothing yet, is left to the end of the process, so that the
// service still ends within two seconds.
bool finish_runs(std::thread& scheduler, std::future<void> done) {
  if (done.wait_for(kRunStopWait) != std::future_status::ready) {
    scheduler.detach();
    return false;
  }
  scheduler.join();
  return true;
}

}  // namespace

ServiceEnd serve(const ParsedCommandLine& command_line, const BetweenRuns& between_runs) {
  Configuration configuration;
  try {
    std::vector<std::string> warnings;
    configuration = read_configuration(command_line, warnings);
    warn_unknown_keys(warnings, std::cout);
  } catch (const CommandLineRefusal& refusal) {
    std::cerr << refusal.message;
    return ServiceEnd::refused;
  } catch (const RunError& error) {
    std::cerr << "healthy_report: " << printable_line(error.what()) << '\n';
    return ServiceEnd::not_started;
  }
  // The signals that steer the service are taken by sigtimedwait alone: held
  // in every thread, which the server's and the scheduler's inherit.
  const sigset_t signals = service_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A scraper that goes away must not end the service.
  fail_writes_to_a_vanished_reader();
  const RunOptions options = configuration.options;
  // Shared with the scheduler's thread, which may outlive this function (see
  // finish_runs).
  const auto service =
      std::make_shared<Service>(command_line, std::move(configuration), between_runs);
  const ServeAddress& address = *options.serve;
  const bool web_config = options.web_config.has_value();
  bool run_left = false;
  try {
    prepare_state_folder(service->store());
    service::HttpService server(
        service::HttpServiceOptions{.host = address.host,
                                    .port = address.port,
                                    .web_config_path = options.web_config.value_or(""),
                                    .own_series = [&service] { return service->series().text(); },
                                    .limits = {}},
        service->store());
    std::cerr << "healthy_report: listening on " << listened_address(address, server.port())
              << ", a run every " << options.interval_seconds << " s, documents in "
              << service->store().folder() << '\n';
    auto scheduler_done = std::make_shared<std::promise<void>>();
    std::thread scheduler([service, scheduler_done] {
      service->schedule();
      scheduler_done->set_value();
    });
    steer(*service, server, web_config);
    service->stop();
    run_left = !finish_runs(scheduler, scheduler_done->get_future());
    server.stop();
  } catch (const RunError& error) {
    std::cerr << "healthy_report: " << printable_line(error.what()) << '\n';
    return ServiceEnd::not_started;
  }
  if (run_left) {
    std::cerr << "healthy_report: stopped; the run in progress did not stop in time (a "
                 "login waiting on the frontend) and is left unfinished, having written nothing\n";
    return ServiceEnd::stopped;
  }
  std::cerr << "healthy_report: stopped\n";
  return ServiceEnd::stopped;
}
