// The command as a service (--serve), run as a program against the simulated
// frontend: the documents of its first run served, the states of /ready and
// /check, scrapes answered from the previous run while a run hangs, a run cut
// by --max-time (the run down, its last success carried), a restart serving
// the last documents at once, SIGTERM during a run, SIGHUP with a broken web
// configuration, a state folder that others can write, and a real
// Prometheus server scraping it over TLS with a login.

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tool_run.h"
#include "http_client.h"
#include "support/process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using tool_run::json;
using tool_run::olap;
using tool_run::partition;
using tool_run::tablet;

// One table whose tablets are even (OK) or far apart (CRITICAL).
json one_table_cluster(bool skewed, json overrides = json::array()) {
  const std::vector<std::string> sizes = skewed ? std::vector<std::string>{"100 MB", "3 GB"}
                                                : std::vector<std::string>{"1 GB", "1 GB"};
  std::vector<json> tablets;
  for (size_t i = 0; i < sizes.size(); ++i)
    tablets.push_back(tablet(sizes[i], std::to_string(i + 1)));
  return json{
      {"databases",
       {{{"name", "db"}, {"tables", {olap("big", {partition("p1", 3, 2, "2 GB")}, tablets)}}}}},
      {"overrides", overrides}};
}

// A frontend that answers nothing after the login: every run against it
// hangs until --max-time cuts it.
json hung_cluster() {
  return one_table_cluster(false, json::array({{{"sql", "SHOW PROC '/dbs';"}, {"stall", true}}}));
}

// The first listing answered late, so that the first run is still going
// for a moment after the service starts.
json slow_first_run_cluster(bool skewed) {
  return one_table_cluster(
      skewed, json::array({{{"sql", "SHOW PROC '/dbs';"}, {"delay_ms", 1500}, {"times", 1}}}));
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Waits up to `seconds` for `done`, looking every 50 ms.
bool eventually(double seconds, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return done();
}

// Starts `program` with `args`, standard input from /dev/null and both
// output streams appended to `log`; -1 when it cannot be started.
pid_t spawn_logged(const std::string& program, const std::vector<std::string>& args,
                   const std::string& log) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// The service as a child process; standard error goes to a file that the
// test reads as it grows. Killed on destruction if still running.
class ServiceProcess {
 public:
  ServiceProcess(const TempDir& dir, const std::vector<std::string>& args)
      : err_path_(dir.path() + "/service.err." + std::to_string(++started_)) {
    pid_ = spawn_logged(built_program("healthy_report"), args, err_path_);
    if (pid_ < 0) {
      ADD_FAILURE() << "cannot start healthy_report";
      return;
    }
    eventually(10, [&] { return port_of_line() != 0 || exited(); });
    port_ = port_of_line();
  }
  ~ServiceProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int raw = 0;
      ::waitpid(pid_, &raw, 0);
    }
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  std::string err() const { return read_file(err_path_); }
  std::string url(const std::string& path) const { return local_url(port_, path); }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit status, once the process ended within `seconds`.
  std::optional<int> wait_exit(double seconds) {
    eventually(seconds, [&] { return exited(); });
    return status_;
  }

  // How many lines of standard error hold `part`.
  int lines_with(const std::string& part) const {
    int count = 0;
    for (const std::string& line : tool_run::lines(err())) count += contains(line, part) ? 1 : 0;
    return count;
  }

 private:
  bool exited() {
    if (status_) return true;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }

  int port_of_line() const {
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch match;
    const std::string text = err();
    return std::regex_search(text, match, listening) ? std::stoi(match[1]) : 0;
  }

  static inline int started_ = 0;
  std::string err_path_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::optional<int> status_;
};

// The value of the sample `series` (name and labels as written) in an
// exposition text; nothing when it is absent.
std::optional<std::string> sample(const std::string& text, const std::string& series) {
  for (const std::string& line : tool_run::lines(text)) {
    if (line.rfind(series + " ", 0) == 0) return line.substr(series.size() + 1);
  }
  return std::nullopt;
}

// A configuration for `frontend`, written where the service reads it; a
// later call for another frontend replaces it, and the next run reads that.
std::string configure(const TempDir& dir, const FrontendProcess& frontend) {
  const std::string path = frontend.write_config(dir, "db");
  ::chmod(path.c_str(), 0600);
  return path;
}

// YYYY-MM-DD, `days` after today (UTC).
std::string date_in_days(int days) {
  const std::chrono::year_month_day date{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) +
      std::chrono::days(days)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string state_folder(const TempDir& dir) {
  const std::string path = dir.path() + "/state";
  ::mkdir(path.c_str(), 0700);
  return path;
}

constexpr const char* kTableSeries =
    "healthy_report_table_data_bytes{database=\"db\",table=\"big\"}";

TEST(ServeMode, ServesTheFirstRunThenTheLastWhileARunHangs) {
  TempDir dir;
  FrontendProcess first(slow_first_run_cluster(/*skewed=*/true));
  FrontendProcess hung(hung_cluster());
  const std::string config = configure(dir, first);
  ServiceProcess service(dir, {"--config", config, "--serve", "0", "--interval", "10", "--max-time",
                               "3", "--state-dir", state_folder(dir)});
  ASSERT_NE(service.port(), 0) << service.err();

  // Before the first run has finished: down, not ready, UNKNOWN.
  const HttpAnswer early_metrics = fetch({service.url("/metrics")});
  EXPECT_EQ(early_metrics.status, 200);
  EXPECT_EQ(sample(early_metrics.body, "healthy_report_up"), "0");
  EXPECT_EQ(sample(early_metrics.body, "healthy_report_build_info{version=\"1.0.0\"}"), "1");
  EXPECT_EQ(sample(early_metrics.body, "healthy_report_service_runs_total{status=\"complete\"}"),
            "0");
  EXPECT_FALSE(sample(early_metrics.body, "healthy_report_next_run_timestamp_seconds"))
      << "no next run is planned while the first is going";
  EXPECT_EQ(fetch({service.url("/ready")}).status, 503);
  EXPECT_EQ(fetch({service.url("/check")}).status, 503);

  // The first run's documents.
  ASSERT_TRUE(eventually(10, [&] { return fetch({service.url("/ready")}).status == 200; }))
      << service.err();
  const HttpAnswer metrics = fetch({service.url("/metrics")});
  EXPECT_EQ(sample(metrics.body, "healthy_report_up"), "1");
  EXPECT_TRUE(sample(metrics.body, kTableSeries)) << metrics.body;
  EXPECT_EQ(sample(metrics.body, "healthy_report_service_runs_total{status=\"complete\"}"), "1");
  EXPECT_EQ(sample(metrics.body, "healthy_report_service_runs_total{status=\"failed\"}"), "0");
  EXPECT_EQ(sample(metrics.body, "healthy_report_service_run_delay_seconds"), "0");
  const auto next_run = sample(metrics.body, "healthy_report_next_run_timestamp_seconds");
  ASSERT_TRUE(next_run);
  const double seconds_to_next = std::stod(*next_run) - static_cast<double>(std::time(nullptr));
  EXPECT_GT(seconds_to_next, 3);
  EXPECT_LT(seconds_to_next, 10.5);
  const auto last_success = sample(metrics.body, "healthy_report_last_success_timestamp_seconds");
  ASSERT_TRUE(last_success) << metrics.body;
  const HttpAnswer check = fetch({service.url("/check")});
  EXPECT_EQ(check.status, 503);
  EXPECT_EQ(check.body.rfind("HEALTHY_REPORT CRITICAL", 0), 0u) << check.body;
  EXPECT_TRUE(contains(fetch({service.url("/")}).body, "<html"));
  EXPECT_TRUE(contains(fetch({service.url("/report.json")}).body, "\"big\""));
  EXPECT_EQ(service.lines_with("complete, CRITICAL"), 1) << service.err();

  // The next run reaches a frontend that never answers.
  configure(dir, hung);
  ASSERT_TRUE(eventually(12, [&] {
    return !sample(fetch({service.url("/metrics")}).body,
                   "healthy_report_next_run_timestamp_seconds");
  })) << "the second run did not start";
  for (int i = 0; i < 20; ++i) {
    const auto asked = Clock::now();
    const HttpAnswer during = fetch({service.url("/metrics")});
    EXPECT_LT(Clock::now() - asked, milliseconds(500));
    EXPECT_EQ(sample(during.body, "healthy_report_up"), "1");
    EXPECT_TRUE(sample(during.body, kTableSeries));
  }
  EXPECT_EQ(fetch({service.url("/check")}).body, check.body);

  // Cut by --max-time: down, the last success carried, UNKNOWN.
  ASSERT_TRUE(eventually(5, [&] { return service.lines_with("failed: the run did not end") == 1; }))
      << service.err();
  const HttpAnswer down = fetch({service.url("/metrics")});
  EXPECT_EQ(sample(down.body, "healthy_report_up"), "0");
  EXPECT_EQ(sample(down.body, "healthy_report_last_success_timestamp_seconds"), last_success);
  EXPECT_FALSE(sample(down.body, kTableSeries));
  EXPECT_EQ(sample(down.body, "healthy_report_service_runs_total{status=\"failed\"}"), "1");
  const HttpAnswer unknown = fetch({service.url("/check")});
  EXPECT_EQ(unknown.status, 503);
  EXPECT_EQ(unknown.body.rfind("HEALTHY_REPORT UNKNOWN", 0), 0u) << unknown.body;
  EXPECT_EQ(fetch({service.url("/ready")}).status, 200);

  service.signal(SIGTERM);
  EXPECT_EQ(service.wait_exit(2), 0);
}

// A run longer than the interval makes the next start wait for it: that
// start comes as soon as the run ends, and the wait is shown while the
// next run goes on.
TEST(ServeMode, ARunLongerThanTheIntervalDelaysTheNextStart) {
  TempDir dir;
  // Each of the first two runs waits 11 s for the table's tablets, listed
  // once by each pass.
  FrontendProcess frontend(one_table_cluster(
      false,
      json::array({{{"sql", "show tablet from `db`.`big`;"}, {"delay_ms", 5500}, {"times", 4}}})));
  ServiceProcess service(dir, {"--config", configure(dir, frontend), "--serve", "0", "--interval",
                               "10", "--max-time", "0", "--state-dir", state_folder(dir)});
  ASSERT_NE(service.port(), 0) << service.err();
  ASSERT_TRUE(eventually(20, [&] { return service.lines_with("run started") == 1; }))
      << service.err();
  const std::string metrics = fetch({service.url("/metrics")}).body;
  EXPECT_EQ(sample(metrics, kTableSeries), "2147483648") << "the first run's document is served";
  const std::optional<std::string> delay =
      sample(metrics, "healthy_report_service_run_delay_seconds");
  ASSERT_TRUE(delay) << metrics;
  EXPECT_GT(std::stod(*delay), 0.5);
  EXPECT_LT(std::stod(*delay), 5);
  EXPECT_FALSE(sample(metrics, "healthy_report_next_run_timestamp_seconds"))
      << "the delayed run is going";
}

TEST(ServeMode, CheckAnswersByTheVerdict) {
  struct CheckCase {
    const char* name;
    bool skewed;
    int status;
    const char* first_words;
  };
  for (const CheckCase& c : {CheckCase{"even tablets", false, 200, "HEALTHY_REPORT OK"},
                             CheckCase{"skewed tablets", true, 503, "HEALTHY_REPORT CRITICAL"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FrontendProcess frontend(one_table_cluster(c.skewed));
    ServiceProcess service(dir, {"--config", configure(dir, frontend), "--serve", "0",
                                 "--state-dir", state_folder(dir)});
    ASSERT_TRUE(eventually(10, [&] { return fetch({service.url("/ready")}).status == 200; }))
        << service.err();
    const HttpAnswer check = fetch({service.url("/check")});
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.body.rfind(c.first_words, 0), 0u) << check.body;
    EXPECT_EQ(fetch({service.url("/healthz")}).status, 200);
    EXPECT_EQ(fetch({"-X", "POST", service.url("/check")}).status, 405);
    service.signal(SIGINT);
    EXPECT_EQ(service.wait_exit(2), 0);
  }
}

TEST(ServeMode, ARestartServesTheLastDocumentsAndSigtermCutsARun) {
  TempDir dir;
  const std::string state = state_folder(dir);
  const std::string history = state + "/history.db";
  {
    FrontendProcess frontend(one_table_cluster(false));
    ServiceProcess service(
        dir, {"--config", configure(dir, frontend), "--serve", "0", "--history", history});
    ASSERT_TRUE(eventually(10, [&] { return fetch({service.url("/ready")}).status == 200; }))
        << service.err();
    service.signal(SIGTERM);
    ASSERT_EQ(service.wait_exit(2), 0);
  }
  const std::string served = read_file(state + "/metrics.prom");
  ASSERT_TRUE(contains(served, kTableSeries));

  // Restarted against a frontend that never answers: the last documents at
  // once, while the first run hangs.
  FrontendProcess hung(hung_cluster());
  ServiceProcess service(dir, {"--config", configure(dir, hung), "--serve", "0", "--history",
                               history, "--max-time", "0"});
  ASSERT_NE(service.port(), 0) << service.err();
  EXPECT_EQ(fetch({service.url("/ready")}).status, 200);
  const HttpAnswer metrics = fetch({service.url("/metrics")});
  EXPECT_EQ(sample(metrics.body, "healthy_report_up"), "1");
  EXPECT_TRUE(sample(metrics.body, kTableSeries));
  EXPECT_EQ(fetch({service.url("/check")}).status, 200);

  // SIGTERM during the run: it ends within two seconds with status 0, and
  // the cut run leaves the documents and the history as they were.
  std::this_thread::sleep_for(milliseconds(500));
  const auto signalled = Clock::now();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait_exit(2), 0) << service.err();
  EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(2));
  EXPECT_EQ(read_file(state + "/metrics.prom"), served);
  EXPECT_EQ(service.lines_with("stopped: nothing written"), 1) << service.err();
}

// A frontend that takes the connection and never greets: the run waits in
// its login, which no other thread can cut. SIGTERM still ends the service
// within two seconds, with status 0.
TEST(ServeMode, SigtermEndsTheServiceWhileARunWaitsToLogIn) {
  TempDir dir;
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string config = dir.write(
      "silent.conf",
      "[common]\nfe_host = 127.0.0.1\nfe_query_port = " + std::to_string(ntohs(address.sin_port)) +
          "\nuser = root\npassword =\ndatabases =\n");
  ::chmod(config.c_str(), 0600);
  ServiceProcess service(dir, {"--config", config, "--serve", "0", "--state-dir", state_folder(dir),
                               "--max-time", "0"});
  ASSERT_NE(service.port(), 0) << service.err();
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(service.lines_with("run started"), 0) << "the first run is waiting";
  const auto asked = Clock::now();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait_exit(2), 0) << service.err();
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
  EXPECT_EQ(service.lines_with("is left unfinished, having written nothing"), 1) << service.err();
  ::close(silent);
}

TEST(ServeMode, SighupKeepsTheConfigurationsInUseWhenTheNewOnesAreBroken) {
  TempDir dir;
  FrontendProcess frontend(one_table_cluster(false));
  const std::string web =
      dir.write("web.yml", "http_server_config:\n  headers:\n    X-Served-By: first\n");
  const std::string config = configure(dir, frontend);
  // An acknowledgement that covers nothing: said after the first run only.
  std::ofstream(config, std::ios::app)
      << "[check]\nacknowledge = skewed db.gone until " << date_in_days(30) << ": dropped\n";
  ServiceProcess service(dir, {"--config", config, "--serve", "0", "--state-dir", state_folder(dir),
                               "--web-config", web, "--interval", "10"});
  ASSERT_NE(service.port(), 0) << service.err();
  EXPECT_EQ(fetch({service.url("/healthz")}).header("x-served-by"), "first");

  dir.write("web.yml", "http_server_config:\n  headers:\n    X-Served-By: second\n");
  service.signal(SIGHUP);
  ASSERT_TRUE(eventually(3, [&] {
    return fetch({service.url("/healthz")}).header("x-served-by") == "second";
  })) << service.err();

  dir.write("web.yml", "http_server_config:\n  headers:\n    X-Served-By: third\nsurprise: 1\n");
  service.signal(SIGHUP);
  ASSERT_TRUE(eventually(3, [&] {
    return service.lines_with("the web configuration cannot be used, the previous one stays") == 1;
  })) << service.err();
  EXPECT_TRUE(contains(service.err(), "surprise")) << service.err();
  const HttpAnswer still = fetch({service.url("/healthz")});
  EXPECT_EQ(still.status, 200);
  EXPECT_EQ(still.header("x-served-by"), "second");

  // The configuration's [check] section likewise.
  std::ofstream(config, std::ios::app) << "skew_warn = lots\n";
  service.signal(SIGHUP);
  ASSERT_TRUE(eventually(3, [&] {
    return service.lines_with("the configuration cannot be used, the previous one stays") == 1;
  })) << service.err();
  EXPECT_TRUE(contains(service.err(), "skew_warn")) << service.err();
  EXPECT_EQ(fetch({service.url("/healthz")}).status, 200);

  // And its connection settings: the next run still reaches the cluster.
  std::ofstream(config, std::ios::trunc) << "[common]\nuser = root\n";
  service.signal(SIGHUP);
  ASSERT_TRUE(eventually(3, [&] {
    return service.lines_with("the configuration cannot be used, the previous one stays") == 2;
  })) << service.err();
  EXPECT_TRUE(contains(service.err(), "'fe_host'")) << service.err();
  ASSERT_TRUE(eventually(12, [&] { return service.lines_with("run started") == 2; }))
      << service.err();
  EXPECT_EQ(service.lines_with(": complete, OK"), 2) << service.err();
  EXPECT_EQ(service.lines_with("db.gone"), 1) << service.err();
  // The broken web configuration was answered at each SIGHUP; the looks for
  // a change every few seconds since did not say it again.
  EXPECT_EQ(service.lines_with("the web configuration cannot be used"), 3) << service.err();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait_exit(2), 0);
}

TEST(ServeMode, RefusesToStart) {
  TempDir dir;
  FrontendProcess frontend(one_table_cluster(false));
  const std::string config = configure(dir, frontend);
  const std::string open_folder = dir.path() + "/open";
  ::mkdir(open_folder.c_str(), 0700);
  ::chmod(open_folder.c_str(), 0777);
  const std::string bad_web = dir.write("bad.yml", "tls_server_config:\n  cert_fil: x\n");
  struct StartCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* said;
  };
  const std::vector<StartCase> cases = {
      {"a state folder others can write", {"--state-dir", open_folder}, 1, open_folder.c_str()},
      {"a web configuration with an unknown key",
       {"--state-dir", state_folder(dir), "--web-config", bad_web},
       1,
       "cert_fil"},
      {"a format", {"--state-dir", state_folder(dir), "--format", "json"}, 2, "not with --serve"},
      {"a configuration without the connection",
       {"--state-dir", state_folder(dir), "--config", dir.write("empty.ini", "[check]\n")},
       1,
       "[common]"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--config", config, "--serve", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult result = run_program(built_program("healthy_report"), args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(contains(result.err, c.said)) << result.err;
  }
}

// A self-signed certificate for 127.0.0.1 and its key, made by openssl.
void make_certificate(const std::string& cert, const std::string& key) {
  const ProcessResult made =
      run_program("/usr/bin/openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.status, 0) << made.err;
  ::chmod(key.c_str(), 0600);
}

std::string bcrypt(const std::string& password) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  EXPECT_NE(crypt_gensalt_rn("$2y$", 4, nullptr, 0, salt.data(), salt.size()), nullptr);
  crypt_data data{};
  return crypt_rn(password.c_str(), salt.data(), &data, sizeof data);
}

// A loopback port free a moment ago.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The result of an instant query on the monitoring server's HTTP API.
json query(int port, const std::string& expression) {
  const HttpAnswer answer =
      fetch({"--get", "--data-urlencode", "query=" + expression, local_url(port, "/api/v1/query")});
  if (answer.status != 200) return json::array();
  const json parsed = json::parse(answer.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("data")) return json::array();
  return parsed["data"]["result"];
}

// The value of `up` for a scrape job, once it has one.
std::optional<std::string> up_of(int port, const std::string& job) {
  const json result = query(port, "up{job=\"" + job + "\"}");
  if (result.size() != 1) return std::nullopt;
  return result[0]["value"][1].get<std::string>();
}

// A real monitoring server scrapes the service over TLS with basic
// authentication; a wrong password and plain HTTP to the TLS port fail.
TEST(ServeMode, APrometheusServerScrapesItOverTlsWithALogin) {
  ASSERT_EQ(::access("/usr/bin/prometheus", X_OK), 0)
      << "the prometheus package (scripts/ensure_deps.sh) is not installed";
  TempDir dir;
  make_certificate(dir.path() + "/server.crt", dir.path() + "/server.key");
  const std::string web =
      dir.write("web.yml",
                "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                "basic_auth_users:\n  prometheus: " +
                    bcrypt("s3cret") + "\n");
  FrontendProcess frontend(one_table_cluster(true));
  ServiceProcess service(dir, {"--config", configure(dir, frontend), "--serve", "0", "--state-dir",
                               state_folder(dir), "--web-config", web});
  ASSERT_NE(service.port(), 0) << service.err();

  const std::string target = "127.0.0.1:" + std::to_string(service.port());
  const std::string tls =
      "    scheme: https\n    tls_config:\n      ca_file: " + dir.path() + "/server.crt\n";
  const auto job = [&](const std::string& name, const std::string& scheme_and_tls,
                       const std::string& password) {
    return "  - job_name: " + name + "\n" + scheme_and_tls +
           "    basic_auth:\n      username: prometheus\n      password: " + password +
           "\n    static_configs:\n      - targets: ['" + target + "']\n";
  };
  const std::string config = dir.write(
      "prometheus.yml", "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n" +
                            job("right", tls, "s3cret") + job("wrong", tls, "guess") +
                            job("plain", "    scheme: http\n", "s3cret"));
  const int port = free_port();
  const std::string log = dir.path() + "/prometheus.log";
  const pid_t prometheus =
      spawn_logged("/usr/bin/prometheus",
                   {"--config.file=" + config, "--storage.tsdb.path=" + dir.path() + "/tsdb",
                    "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                   log);
  ASSERT_GT(prometheus, 0);
  const auto stop_prometheus = [&] {
    ::kill(prometheus, SIGTERM);
    int raw = 0;
    ::waitpid(prometheus, &raw, 0);
  };

  const bool scraped = eventually(30, [&] {
    return up_of(port, "right") == "1" && up_of(port, "wrong") && up_of(port, "plain");
  });
  EXPECT_TRUE(scraped) << read_file(log) << service.err();
  EXPECT_EQ(up_of(port, "right"), "1");
  EXPECT_EQ(up_of(port, "wrong"), "0");
  EXPECT_EQ(up_of(port, "plain"), "0");
  const json table = query(port, "healthy_report_table_data_bytes{job=\"right\"}");
  ASSERT_EQ(table.size(), 1u) << table.dump();
  EXPECT_EQ(table[0]["metric"]["table"], "big");
  EXPECT_EQ(table[0]["value"][1], "2147483648");
  const json runs =
      query(port, "healthy_report_service_runs_total{job=\"right\",status=\"complete\"}");
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_EQ(runs[0]["value"][1], "1");
  stop_prometheus();
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait_exit(2), 0);
}

}  // namespace
