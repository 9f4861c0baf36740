// The HTTP server over loopback: every endpoint and method, /check and /ready
// by the state of the documents, gzip negotiation, the exposition format as
// promtool reads it, the limits (a huge header, idle and slow connections,
// connections per address), TLS with basic authentication and client
// certificates, reloading the web configuration, and a prompt stop.

#include "service/http_service.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "service/own_series.h"
#include "support/process.h"

namespace {

using service::Document;
using service::DocumentStore;
using service::HttpService;
using service::HttpServiceOptions;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kDocument =
    "# HELP healthy_report_up 1 when the run read the cluster's catalog, else 0.\n"
    "# TYPE healthy_report_up gauge\n"
    "healthy_report_up 1\n"
    "# HELP healthy_report_tables Tables inspected.\n"
    "# TYPE healthy_report_tables gauge\n"
    "healthy_report_tables 12\n";

// What the caller of the server adds to /metrics.
std::string own_series() {
  return service::own_series_text({.version = "1.0.0",
                                   .labels = {},
                                   .runs_by_status = {{"ok", 3}},
                                   .next_run_seconds = 1800000900,
                                   .run_delay_seconds = 0});
}

std::string bcrypt(const std::string& password) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  EXPECT_NE(crypt_gensalt_rn("$2y$", 4, nullptr, 0, salt.data(), salt.size()), nullptr);
  crypt_data data{};
  return crypt_rn(password.c_str(), salt.data(), &data, sizeof data);
}

void write_run(const std::string& folder, const std::string& check_state,
               const std::string& prometheus = kDocument) {
  service::write_documents(
      folder, {.prometheus = [&](std::ostream& out) { out << prometheus; },
               .html = [](std::ostream& out) { out << "<!DOCTYPE html><title>report</title>\n"; },
               .json = [](std::ostream& out) { out << "{\"tables\":12}\n"; },
               .check =
                   [&](std::ostream& out) {
                     out << "HEALTHY_REPORT " << check_state << " - 12 tables | tables=12\n";
                   }});
}

// A self-signed certificate for 127.0.0.1 and its key, made by openssl.
struct Certificate {
  std::string cert;
  std::string key;
};
Certificate make_certificate(const TempDir& dir, const std::string& name) {
  Certificate made{dir.path() + "/" + name + ".crt", dir.path() + "/" + name + ".key"};
  const ProcessResult result =
      run_program("/usr/bin/openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", made.key, "-out", made.cert, "-days", "2", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  EXPECT_EQ(result.status, 0) << result.err;
  chmod(made.key.c_str(), 0600);
  return made;
}

class HttpServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpService> start(HttpServiceOptions options = {}) {
    if (!options.own_series) options.own_series = own_series;
    return std::make_unique<HttpService>(std::move(options), DocumentStore(state.path()));
  }

  std::string write_web_config(const std::string& text) {
    const std::string path = config_dir.write("web.yml.new", text);
    chmod(path.c_str(), 0600);
    const std::string target = config_dir.path() + "/web.yml";
    EXPECT_EQ(rename(path.c_str(), target.c_str()), 0);
    return target;
  }

  TempDir state;
  TempDir config_dir;
};

TEST_F(HttpServiceTest, EveryEndpointWithDocuments) {
  write_run(state.path(), "OK");
  const auto server = start();
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string body_start;
  };
  const std::vector<Case> cases{
      {"/metrics", 200, "text/plain; version=0.0.4; charset=utf-8", "# HELP healthy_report_up"},
      {"/", 200, "text/html; charset=utf-8", "<!DOCTYPE html>"},
      {"/report.json", 200, "application/json", "{\"tables\":12}"},
      {"/check", 200, "text/plain; charset=utf-8", "HEALTHY_REPORT OK - 12 tables"},
      {"/healthz", 200, "text/plain; charset=utf-8", "OK"},
      {"/ready", 200, "text/plain; charset=utf-8", "ready"},
  };
  for (const Case& c : cases) {
    const HttpAnswer get = fetch({local_url(server->port(), c.path)});
    EXPECT_EQ(get.status, c.status) << c.path;
    EXPECT_EQ(get.header("content-type"), c.type) << c.path;
    EXPECT_EQ(get.body.rfind(c.body_start, 0), 0u) << c.path << ": " << get.body;
    EXPECT_EQ(get.header("content-length"), std::to_string(get.body.size())) << c.path;

    // HEAD: the same status and headers, and nothing after them.
    RawConnection connection(server->port());
    connection.send("HEAD " + c.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string head = connection.receive_all(5);
    EXPECT_EQ(head.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(get.body.size()) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4) << head;
  }
  const HttpAnswer metrics = fetch({local_url(server->port(), "/metrics")});
  EXPECT_EQ(metrics.body, kDocument + own_series());
  const PromtoolResult checked = promtool_check(metrics.body);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(HttpServiceTest, OtherMethodsAndPathsAreRefused) {
  write_run(state.path(), "OK");
  const auto server = start();
  for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    for (const std::string path : {"/metrics", "/", "/check", "/healthz"}) {
      const HttpAnswer answer =
          fetch({"--request", method, "--data", "x=1", local_url(server->port(), path)});
      EXPECT_EQ(answer.status, 405) << method << " " << path;
      EXPECT_EQ(answer.header("allow"), "GET, HEAD") << method << " " << path;
    }
  }
  for (const std::string path :
       {"/metrics/", "/metrics.prom", "/check.txt", "/report.html", "/report.json/", "/index.html",
        "/%2e%2e/etc/passwd", "/healthz/x", "//metrics"}) {
    const HttpAnswer answer = fetch({"--path-as-is", local_url(server->port(), path)});
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body.find("healthy_report_up"), std::string::npos) << path;
  }
  // A query string does not change the path.
  EXPECT_EQ(fetch({local_url(server->port(), "/metrics?x=y")}).status, 200);
}

TEST_F(HttpServiceTest, CheckStatusFollowsTheCheckState) {
  const auto server = start();
  const HttpAnswer before = fetch({local_url(server->port(), "/check")});
  EXPECT_EQ(before.status, 503);
  EXPECT_EQ(before.body, "HEALTHY_REPORT UNKNOWN - no run has finished yet\n");
  const std::vector<std::pair<std::string, int>> cases{
      {"OK", 200}, {"WARNING", 200}, {"CRITICAL", 503}, {"UNKNOWN", 503}};
  for (const auto& [state_word, status] : cases) {
    write_run(state.path(), state_word);
    const HttpAnswer answer = fetch({local_url(server->port(), "/check")});
    EXPECT_EQ(answer.status, status) << state_word;
    EXPECT_EQ(answer.body.rfind("HEALTHY_REPORT " + state_word + " - ", 0), 0u) << answer.body;
  }
}

TEST_F(HttpServiceTest, ReadyAndMetricsBeforeAndAfterTheFirstRun) {
  const auto server = start();
  EXPECT_EQ(fetch({local_url(server->port(), "/ready")}).status, 503);
  EXPECT_EQ(fetch({local_url(server->port(), "/healthz")}).status, 200);
  EXPECT_EQ(fetch({local_url(server->port(), "/")}).status, 503);
  const HttpAnswer empty = fetch({local_url(server->port(), "/metrics")});
  EXPECT_EQ(empty.status, 200);
  EXPECT_NE(empty.body.find("\nhealthy_report_up 0\n"), std::string::npos) << empty.body;
  EXPECT_NE(empty.body.find(own_series()), std::string::npos) << empty.body;
  EXPECT_EQ(promtool_check(empty.body).status, 0) << promtool_check(empty.body).output;
  const HttpAnswer empty_gzip =
      fetch({"--header", "Accept-Encoding: gzip", local_url(server->port(), "/metrics")});
  EXPECT_EQ(gunzip(empty_gzip.body).text, empty.body);

  write_run(state.path(), "CRITICAL");
  EXPECT_EQ(fetch({local_url(server->port(), "/ready")}).status, 200);
  EXPECT_NE(fetch({local_url(server->port(), "/metrics")}).body.find("healthy_report_up 1\n"),
            std::string::npos);
}

TEST_F(HttpServiceTest, GzipWhenTheScraperAcceptsIt) {
  std::string document = kDocument;
  document +=
      "# HELP healthy_report_table_bytes Bytes of a table.\n"
      "# TYPE healthy_report_table_bytes gauge\n";
  for (int i = 0; i < 5000; ++i)
    document += "healthy_report_table_bytes{table=\"t" + std::to_string(i) + "\"} " +
                std::to_string(i * 104729) + "\n";
  write_run(state.path(), "OK", document);
  const auto server = start();
  const std::string url = local_url(server->port(), "/metrics");
  const std::string plain = document + own_series();

  const HttpAnswer gzip = fetch({"--header", "Accept-Encoding: gzip", url});
  EXPECT_EQ(gzip.header("content-encoding"), "gzip");
  EXPECT_EQ(gzip.header("vary"), "Accept-Encoding");
  EXPECT_LT(gzip.body.size(), plain.size() / 4);
  const Gunzipped decoded = gunzip(gzip.body);
  EXPECT_TRUE(decoded.complete);
  // One gzip stream: a decoder that stops after the first member gets all.
  EXPECT_EQ(decoded.members, 1);
  EXPECT_TRUE(decoded.text == plain);
  const PromtoolResult checked = promtool_check(decoded.text);
  EXPECT_EQ(checked.status, 0) << checked.output;

  const HttpAnswer compressed = fetch({"--compressed", url});
  EXPECT_EQ(compressed.header("content-encoding"), "gzip");
  EXPECT_TRUE(compressed.body == plain);

  for (const std::string refused : {"identity", "gzip;q=0", "br"}) {
    const HttpAnswer answer = fetch({"--header", "Accept-Encoding: " + refused, url});
    EXPECT_EQ(answer.headers.count("content-encoding"), 0u) << refused;
    EXPECT_TRUE(answer.body == plain) << refused;
  }

  // A folder without the gzip copy still serves its document, uncompressed.
  ASSERT_EQ(unlink((state.path() + "/metrics.prom.gz").c_str()), 0);
  const HttpAnswer without_copy = fetch({"--header", "Accept-Encoding: gzip", url});
  EXPECT_EQ(without_copy.header("content-encoding"), "");
  EXPECT_TRUE(without_copy.body == plain);
}

TEST_F(HttpServiceTest, AnAnswerStartedBeforeARunReplacedTheDocumentsEndsWithTheOldOnes) {
  std::string document = kDocument;
  for (int i = 0; i < 200000; ++i) document += "# padding line " + std::to_string(i) + "\n";
  write_run(state.path(), "OK", document);
  const auto server = start();
  RawConnection slow(server->port());
  ASSERT_TRUE(slow.send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::this_thread::sleep_for(milliseconds(100));
  write_run(state.path(), "CRITICAL", std::string(kDocument) + "# new\n");
  const std::string received = slow.receive_all(10);
  EXPECT_NE(received.find("# padding line 199999\n" + own_series()), std::string::npos);
  EXPECT_EQ(received.find("# new\n"), std::string::npos);
  EXPECT_NE(fetch({local_url(server->port(), "/metrics")}).body.find("# new\n"), std::string::npos);
}

TEST_F(HttpServiceTest, AHugeHeaderIsRefused) {
  write_run(state.path(), "OK");
  const auto server = start();
  RawConnection connection(server->port());
  connection.send("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') +
                  "\r\n\r\n");
  const std::string answer = connection.receive_all(5);
  EXPECT_EQ(answer.find("healthy_report_up"), std::string::npos);
  if (!answer.empty()) {
    EXPECT_TRUE(answer.rfind("HTTP/1.1 431", 0) == 0 || answer.rfind("HTTP/1.1 413", 0) == 0)
        << answer.substr(0, 100);
  }
  EXPECT_EQ(fetch({local_url(server->port(), "/metrics")}).status, 200);
}

TEST_F(HttpServiceTest, IdleConnectionsDoNotStarveScrapes) {
  write_run(state.path(), "OK");
  HttpServiceOptions options;
  options.limits.threads = 2;
  const auto server = start(options);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server->port()));
    // Half of them halfway through a request.
    if (i % 2 == 0) idle.back()->send("GET /metrics HTTP/1.1\r\nHost: x\r\n");
  }
  std::this_thread::sleep_for(milliseconds(200));
  for (int i = 0; i < 5; ++i) {
    const auto start_time = Clock::now();
    const HttpAnswer answer = fetch({local_url(server->port(), "/metrics")});
    EXPECT_EQ(answer.status, 200);
    EXPECT_LT(Clock::now() - start_time, milliseconds(1000));
  }
  // Every idle connection is still open.
  int open = 0;
  for (const auto& connection : idle) open += connection->closed_within(0.001) ? 0 : 1;
  EXPECT_EQ(open, 200);
}

TEST_F(HttpServiceTest, LimitsConnectionsPerAddressAndClosesIdleOnes) {
  write_run(state.path(), "OK");
  HttpServiceOptions options;
  options.limits.connections_per_address = 3;
  options.limits.idle_seconds = 1;
  const auto server = start(options);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawConnection>(server->port()));
  RawConnection fourth(server->port());
  EXPECT_TRUE(fourth.closed_within(1.0));
  // A client that stops halfway through its request loses the connection.
  held[0]->send("GET /metrics HTTP/1.1\r\nHo");
  const auto start_time = Clock::now();
  EXPECT_TRUE(held[0]->closed_within(4.0));
  EXPECT_GE(Clock::now() - start_time, milliseconds(500));
}

// A client that sends its request a byte at a time, never idle for long,
// loses the connection once the request's time is up; one that sends whole
// requests keeps its connection from one to the next.
TEST_F(HttpServiceTest, ARequestMustArriveWithinItsTime) {
  write_run(state.path(), "OK");
  HttpServiceOptions options;
  options.limits.request_seconds = 1;
  const auto server = start(options);

  RawConnection slow(server->port());
  const auto connected = Clock::now();
  for (const char byte : std::string("GET /metr")) {
    ASSERT_TRUE(slow.send(std::string(1, byte)));
    std::this_thread::sleep_for(milliseconds(70));
  }
  EXPECT_TRUE(slow.closed_within(2.0));
  EXPECT_GE(Clock::now() - connected, milliseconds(900));

  RawConnection steady(server->port());
  const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(steady.send(request)) << "request " << i;
    EXPECT_EQ(steady.receive_all(0.6).rfind("HTTP/1.1 200", 0), 0u) << "request " << i;
  }
  EXPECT_TRUE(steady.closed_within(2.0)) << "idle past the request's time after an answer";
}

TEST_F(HttpServiceTest, HeadersOfTheWebConfigurationOnEveryAnswer) {
  write_run(state.path(), "OK");
  HttpServiceOptions options;
  options.web_config_path = write_web_config(
      "http_server_config:\n  headers:\n"
      "    Content-Security-Policy: \"default-src 'none'; style-src 'sha256-abc='\"\n"
      "    X-Frame-Options: DENY\n");
  const auto server = start(options);
  for (const std::string path : {"/", "/metrics", "/nothing"}) {
    const HttpAnswer answer = fetch({local_url(server->port(), path)});
    EXPECT_EQ(answer.header("content-security-policy"),
              "default-src 'none'; style-src 'sha256-abc='")
        << path;
    EXPECT_EQ(answer.header("x-frame-options"), "DENY") << path;
  }
}

TEST_F(HttpServiceTest, TlsWithBasicAuthentication) {
  write_run(state.path(), "OK");
  const Certificate certificate = make_certificate(config_dir, "server");
  HttpServiceOptions options;
  options.web_config_path = write_web_config(
      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
      "basic_auth_users:\n  prometheus: " +
      bcrypt("s3cret") + "\n");
  const auto server = start(options);
  const std::string url = local_url(server->port(), "/metrics", true);
  const std::vector<std::string> trust{"--cacert", certificate.cert};
  const auto with = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), trust.begin(), trust.end());
    return fetch(arguments);
  };

  const HttpAnswer right = with({"--user", "prometheus:s3cret", url});
  EXPECT_EQ(right.status, 200) << right.curl_error;
  EXPECT_EQ(right.body, kDocument + own_series());
  for (const std::vector<std::string>& login :
       {std::vector<std::string>{"--user", "prometheus:wrong"},
        std::vector<std::string>{"--user", "nobody:s3cret"}, std::vector<std::string>{}}) {
    std::vector<std::string> arguments = login;
    arguments.push_back(local_url(server->port(), "/healthz", true));
    const HttpAnswer refused = with(arguments);
    EXPECT_EQ(refused.status, 401) << refused.curl_error;
    EXPECT_EQ(refused.header("www-authenticate"), "Basic realm=\"healthy_report\"");
    EXPECT_EQ(refused.body.find("healthy_report_up"), std::string::npos);
  }
  // Plain HTTP to the TLS port gets no document.
  const HttpAnswer plain =
      fetch({"--user", "prometheus:s3cret", local_url(server->port(), "/metrics")});
  EXPECT_NE(plain.status, 200);
  EXPECT_EQ(plain.body.find("healthy_report_up"), std::string::npos);
  // A TLS version below the minimum is refused.
  const HttpAnswer old = with({"--tls-max", "1.1", "--user", "prometheus:s3cret", url});
  EXPECT_NE(old.curl_status, 0);
  EXPECT_NE(old.status, 200);
}

TEST_F(HttpServiceTest, FailedLoginsWaitWithoutHoldingTheServer) {
  write_run(state.path(), "OK");
  HttpServiceOptions options;
  options.limits.threads = 1;
  options.web_config_path =
      write_web_config("basic_auth_users:\n  prometheus: " + bcrypt("s3cret") + "\n");
  const auto server = start(options);
  const std::string url = local_url(server->port(), "/metrics");
  std::vector<Clock::duration> waits;
  for (int i = 0; i < 3; ++i) {
    const auto start_time = Clock::now();
    EXPECT_EQ(fetch({"--user", "prometheus:wrong", url}).status, 401);
    waits.push_back(Clock::now() - start_time);
  }
  EXPECT_GE(waits[0], milliseconds(250));
  EXPECT_GE(waits[1], milliseconds(500));
  EXPECT_GE(waits[2], milliseconds(1000));
  // The fourth failure waits two seconds; meanwhile the one server thread
  // answers a right login from another address at once. (One from the same
  // address would wait for that answer before it is checked.)
  auto waiting = std::async(std::launch::async, [&] {
    return fetch({"--user", "prometheus:wrong", url});
  });
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(fetch({"--interface", "127.0.0.2", "--user", "prometheus:s3cret", url}).status, 200);
  EXPECT_EQ(waiting.wait_for(milliseconds(0)), std::future_status::timeout)
      << "the right login was answered only after the failed one";
  EXPECT_EQ(waiting.get().status, 401);
}

TEST_F(HttpServiceTest, ClientCertificatesWhenRequired) {
  write_run(state.path(), "OK");
  make_certificate(config_dir, "server");
  const Certificate client = make_certificate(config_dir, "client");
  const Certificate stranger = make_certificate(config_dir, "stranger");
  HttpServiceOptions options;
  options.web_config_path = write_web_config(
      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: client.crt\n");
  const auto server = start(options);
  const std::string url = local_url(server->port(), "/healthz", true);
  const std::string ca = config_dir.path() + "/server.crt";
  EXPECT_EQ(fetch({"--cacert", ca, "--cert", client.cert, "--key", client.key, url}).status, 200);
  EXPECT_NE(fetch({"--cacert", ca, url}).status, 200);
  EXPECT_NE(fetch({"--cacert", ca, "--cert", stranger.cert, "--key", stranger.key, url}).status,
            200);
}

TEST_F(HttpServiceTest, ReloadKeepsTheOldConfigurationWhenTheNewOneIsBroken) {
  write_run(state.path(), "OK");
  HttpServiceOptions options;
  options.web_config_path =
      write_web_config("basic_auth_users:\n  prometheus: " + bcrypt("first") + "\n");
  const auto server = start(options);
  const std::string url = local_url(server->port(), "/healthz");
  EXPECT_EQ(fetch({"--user", "prometheus:first", url}).status, 200);
  EXPECT_FALSE(server->web_config_changed());

  write_web_config("basic_auth_users:\n  prometheus: " + bcrypt("second") + "\n  foo: [\n");
  EXPECT_TRUE(server->web_config_changed());
  const service::ReloadOutcome broken = server->reload_web_config();
  EXPECT_FALSE(broken.applied);
  EXPECT_NE(broken.error.find("not YAML"), std::string::npos) << broken.error;
  EXPECT_EQ(fetch({"--user", "prometheus:first", url}).status, 200);

  write_web_config("basic_auth_users:\n  prometheus: " + bcrypt("second") + "\n");
  const service::ReloadOutcome fixed = server->reload_web_config();
  EXPECT_TRUE(fixed.applied) << fixed.error;
  EXPECT_FALSE(fixed.listener_restarted);
  EXPECT_EQ(fetch({"--user", "prometheus:second", url}).status, 200);
  // The login remembered under the old configuration is asked again.
  EXPECT_EQ(fetch({"--user", "prometheus:first", url}).status, 401);

  // A file others may write is refused as at start.
  chmod((config_dir.path() + "/web.yml").c_str(), 0666);
  EXPECT_NE(server->reload_web_config().error.find("can be written by other users"),
            std::string::npos);
  EXPECT_EQ(fetch({"--user", "prometheus:second", url}).status, 200);
}

TEST_F(HttpServiceTest, ARenewedCertificateRestartsTheListenerOnTheSamePort) {
  write_run(state.path(), "OK");
  const Certificate first = make_certificate(config_dir, "server");
  HttpServiceOptions options;
  options.web_config_path = write_web_config(
      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
      "basic_auth_users:\n  prometheus: " +
      bcrypt("s3cret") + "\n");
  const auto server = start(options);
  const std::string url = local_url(server->port(), "/healthz", true);
  const std::string first_copy = config_dir.write("first.crt", read_file(first.cert));
  const auto with = [&](const std::string& ca, const std::string& credentials) {
    return fetch({"--cacert", ca, "--user", credentials, url});
  };
  EXPECT_EQ(with(first_copy, "prometheus:s3cret").status, 200);
  // A failed login waiting for its answer (two seconds after three
  // failures) when the listener it came in on is replaced.
  for (int i = 0; i < 3; ++i) with(first_copy, "prometheus:wrong");
  auto waiting = std::async(std::launch::async, [&] { return with(first_copy, "prometheus:x"); });
  std::this_thread::sleep_for(milliseconds(300));

  const Certificate renewed = make_certificate(config_dir, "server");
  EXPECT_TRUE(server->web_config_changed());
  const auto reload_start = Clock::now();
  const service::ReloadOutcome outcome = server->reload_web_config();
  EXPECT_LT(Clock::now() - reload_start, milliseconds(1500));
  EXPECT_TRUE(outcome.applied) << outcome.error;
  EXPECT_TRUE(outcome.listener_restarted);
  EXPECT_EQ(waiting.get().status, 401);
  EXPECT_EQ(with(renewed.cert, "prometheus:s3cret").status, 200);
  EXPECT_NE(with(first_copy, "prometheus:s3cret").status, 200);

  // A key that does not go with the certificate keeps the listener as it is.
  config_dir.write("server.key",
                   "-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n");
  const service::ReloadOutcome broken = server->reload_web_config();
  EXPECT_FALSE(broken.applied);
  EXPECT_NE(broken.error.find("cannot start the HTTPS server"), std::string::npos) << broken.error;
  EXPECT_EQ(with(renewed.cert, "prometheus:s3cret").status, 200);
}

TEST_F(HttpServiceTest, StopsWithinTwoSecondsWhateverItServes) {
  write_run(state.path(), "OK");
  HttpServiceOptions options;
  options.web_config_path =
      write_web_config("basic_auth_users:\n  prometheus: " + bcrypt("s3cret") + "\n");
  auto server = start(options);
  const int port = server->port();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<RawConnection>(port));
  for (int i = 0; i < 3; ++i) fetch({"--user", "prometheus:wrong", local_url(port, "/metrics")});
  // A failed login now waiting for its answer.
  auto waiting = std::async(std::launch::async, [&] {
    return fetch({"--user", "prometheus:wrong", local_url(port, "/metrics")});
  });
  std::this_thread::sleep_for(milliseconds(300));
  const auto start_time = Clock::now();
  server->stop();
  EXPECT_LT(Clock::now() - start_time, milliseconds(2000));
  EXPECT_TRUE(idle.front()->closed_within(1.0));
  EXPECT_NE(waiting.get().status, 200);
  EXPECT_NE(fetch({local_url(port, "/healthz")}).curl_status, 0);
  server.reset();
}

TEST_F(HttpServiceTest, ABrokenWebConfigurationStopsTheStart) {
  HttpServiceOptions options;
  options.web_config_path = write_web_config("tls_server_config:\n  certfile: x\n");
  EXPECT_THROW(start(options), service::WebConfigError);
  options.web_config_path = config_dir.path() + "/absent.yml";
  EXPECT_THROW(start(options), service::WebConfigError);
  HttpServiceOptions bad_host;
  bad_host.host = "localhost";
  EXPECT_THROW(start(bad_host), service::ServiceError);
}

}  // namespace
