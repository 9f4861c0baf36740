#pragma once
// The HTTP server of the service: hands out the documents of the last run
// from a DocumentStore, with the web configuration's TLS, basic
// authentication and headers. The server runs on its own threads from
// construction to stop(); a run, the cluster or a slow client never make an
// answer wait.
//
// Endpoints (GET and HEAD; any other method 405 with Allow, any other path
// 404; no path names a file):
//   /metrics      the Prometheus document, gzip when the client accepts it,
//                 then the service's own series; before any run finished,
//                 healthy_report_up 0 and the own series
//   /             the HTML page
//   /report.json  the JSON document
//   /check        the check text: 200 for OK and WARNING, 503 for CRITICAL
//                 and UNKNOWN (and before any run finished)
//   /healthz      200 while the server runs
//   /ready        503 until the folder holds the documents of a run, then 200
// With basic_auth_users every endpoint asks for a login.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "service/document_store.h"
#include "service/web_config.h"

namespace service {

class ServiceError : public RunError {
 public:
  using RunError::RunError;
};

struct ServiceLimits {
  // Open connections in all, and from one client address. Idle keep-alive
  // connections cost a descriptor and a little memory each, not a thread.
  unsigned connections = 512;
  unsigned connections_per_address = 256;
  // A connection that sends or accepts nothing for this long is closed, so
  // that a client that stops halfway cannot keep it.
  unsigned idle_seconds = 30;
  // A request must arrive whole within this long of the connection's start
  // or of the end of the previous answer on it, so that a client that sends
  // a byte now and then cannot keep a connection either.
  unsigned request_seconds = 30;
  // Memory for one connection's request line and headers (and the buffer
  // its answer is sent through): a larger request is refused.
  size_t request_bytes = 32 * 1024;
  // Threads that serve connections, each many at once.
  unsigned threads = 2;
};

struct HttpServiceOptions {
  // A numeric IPv4 or IPv6 address; port 0 picks a free port (see port()).
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  // Empty: plain HTTP, no login, no extra headers.
  std::string web_config_path;
  // The service's own series, appended to /metrics as exposition text ending
  // with a line break (build info, runs, next run, delay). Called on the
  // server's threads, possibly at once from several: it must be thread-safe.
  std::function<std::string()> own_series;
  ServiceLimits limits;
};

struct ReloadOutcome {
  // The configuration read is now in use.
  bool applied = false;
  // Its TLS settings or files differed, so the listener was restarted.
  bool listener_restarted = false;
  // Why the file was refused (the previous configuration stays); empty
  // when applied.
  std::string error;
};

class HttpService {
 public:
  // Reads the web configuration, binds the address and starts serving.
  // Throws WebConfigError for a web configuration that cannot be used and
  // ServiceError when the address cannot be bound or the server not started.
  HttpService(HttpServiceOptions options, DocumentStore store);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // The port listened on (the one picked when 0 was asked for).
  uint16_t port() const;

  // Whether the web configuration file, or a file it names (certificate,
  // key, client CA), changed since it was read: cheap (a stat each), for a
  // caller that polls.
  bool web_config_changed() const;

  // Reads the web configuration again. A file that cannot be used leaves
  // the one in use as it is and says why. A change of TLS settings or
  // files starts a new listener on the same socket (the server library
  // cannot swap certificates); the old one finishes its connections for up
  // to a second. Logins accepted earlier are asked again. Without a web
  // configuration file, nothing happens.
  ReloadOutcome reload_web_config();

  // Stops serving and closes every connection; returns within two seconds.
  // Called by the destructor too.
  void stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::mutex reload_mutex_;
};

}  // namespace service
