#include "service/http_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "service/basic_auth.h"
#include "service/gzip.h"
#include "service/login_gate.h"

namespace service {

namespace {

constexpr const char* kRealm = "healthy_report";
constexpr const char* kAllowed = "GET, HEAD";
constexpr const char* kPrometheusType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
// Said by /metrics while the folder holds no document: the help is the run
// document's own for this series.
constexpr std::string_view kNotUp =
    "# HELP healthy_report_up 1 when the run read the cluster's catalog, else 0.\n"
    "# TYPE healthy_report_up gauge\n"
    "healthy_report_up 0\n";
constexpr std::string_view kNoRunCheck = "HEALTHY_REPORT UNKNOWN - no run has finished yet\n";
// How long a replaced listener may finish the requests it has.
constexpr auto kRetireWait = std::chrono::seconds(1);

// The configuration requests are answered with; a request keeps the one it
// started with.
struct ActiveConfig {
  WebConfig web;
  std::shared_ptr<BasicAuth> auth;
};

enum class Login { unchecked, waiting, accepted, refused };

struct Listener;

struct Request {
  // Where the request came in: logins waiting for an answer are released
  // with it.
  const Listener* listener = nullptr;
  std::shared_ptr<const ActiveConfig> config;
  // Set by the login gate's thread while the server's threads may look at
  // it (the library can call again for a suspended connection).
  std::atomic<Login> login = Login::unchecked;
};

void log_line(const std::string& line) {
  std::fprintf(stderr, "healthy_report: http: %s\n", line.c_str());
}

// The library's messages. While a listener starts they say why it could not
// (a certificate that does not parse) and go into the error; after that
// they are about single connections (a client that went away, a plain
// request to the TLS port), which the journal need not hold.
struct LibraryLog {
  std::mutex mutex;
  bool starting = true;
  std::string messages;
};

void log_library(void* closure, const char* format, va_list arguments) {
  auto* log = static_cast<LibraryLog*>(closure);
  std::array<char, 512> text{};
  std::vsnprintf(text.data(), text.size(), format, arguments);
  std::string line(text.data());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::lock_guard lock(log->mutex);
  if (!log->starting) return;
  if (!log->messages.empty()) log->messages += "; ";
  log->messages += line;
}

// One libmicrohttpd server on the shared listening socket, with the TLS
// material it was started with (kept for as long as the server runs).
// Holds each connection to a time for its request: from the connection's
// start, or from the end of its previous answer, the next request must
// arrive whole within the limit, or the connection is shut down (the server
// then closes it). The idle time-out alone would let a client that sends a
// byte now and then keep a connection for ever. A connection being
// answered is not timed: a slow reader of a large document is held by the
// idle time-out only.
class RequestDeadlines {
 public:
  explicit RequestDeadlines(unsigned limit_seconds)
      : limit_(std::chrono::seconds(limit_seconds)), sweeper_([this] { sweep(); }) {}
  ~RequestDeadlines() { stop(); }
  RequestDeadlines(const RequestDeadlines&) = delete;
  RequestDeadlines& operator=(const RequestDeadlines&) = delete;

  void opened(MHD_Connection* connection, int fd) {
    std::lock_guard lock(mutex_);
    open_[connection] = Timed{fd, Clock::now() + limit_, false};
  }
  void answering(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    if (const auto found = open_.find(connection); found != open_.end())
      found->second.answering = true;
  }
  void answered(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    if (const auto found = open_.find(connection); found != open_.end())
      found->second = Timed{found->second.fd, Clock::now() + limit_, false};
  }
  // Called by the server before it closes the connection's socket, so that
  // the sweep never shuts down a descriptor that another file took over.
  void closed(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    open_.erase(connection);
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timed {
    int fd = -1;
    Clock::time_point deadline;
    bool answering = false;
  };

  void sweep() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) {
      const auto now = Clock::now();
      for (auto& [connection, timed] : open_) {
        if (timed.answering || now < timed.deadline) continue;
        ::shutdown(timed.fd, SHUT_RDWR);
        timed.deadline = Clock::time_point::max();
      }
    }
  }

  const Clock::duration limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<MHD_Connection*, Timed> open_;
  std::thread sweeper_;
};

struct Listener {
  HttpService::State* state = nullptr;
  MHD_Daemon* daemon = nullptr;
  LibraryLog log;
  std::optional<TlsSettings> tls;
  std::string priorities;
};

std::string address_text(const sockaddr* address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address == nullptr) return "?";
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text.data(),
              text.size());
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text.data(),
              text.size());
  return text.data();
}

// A bound, listening socket for `host` and `port`.
int listen_on(const std::string& host, uint16_t port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    throw ServiceError(fmt::format("{:?} is not an IPv4 or IPv6 address", host));
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw ServiceError(fmt::format("cannot open a socket: {}", std::strerror(errno)));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0) {
    const int error = errno;
    ::close(fd);
    throw ServiceError(
        fmt::format("cannot listen on {} port {}: {}", host, port, std::strerror(error)));
  }
  return fd;
}

uint16_t bound_port(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// A body read from a file from its start up to `file_bytes`, then `tail`.
struct FileThenText {
  FileHandle file;
  uint64_t file_bytes = 0;
  std::string tail;
};

ssize_t read_file_then_text(void* closure, uint64_t position, char* buffer, size_t max) {
  auto* body = static_cast<FileThenText*>(closure);
  if (position < body->file_bytes) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(max, body->file_bytes - position));
    ssize_t got = 0;
    do {
      got = ::pread(body->file.get(), buffer, wanted, static_cast<off_t>(position));
    } while (got < 0 && errno == EINTR);
    // The file is never shortened in place (a run renames a new one over
    // its name), so an early end is a fault.
    if (got <= 0) return MHD_CONTENT_READER_END_WITH_ERROR;
    return got;
  }
  const uint64_t offset = position - body->file_bytes;
  if (offset >= body->tail.size()) return MHD_CONTENT_READER_END_OF_STREAM;
  const size_t count = std::min<size_t>(max, body->tail.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, body->tail.data() + offset, count);
  return static_cast<ssize_t>(count);
}

void free_file_then_text(void* closure) { delete static_cast<FileThenText*>(closure); }

MHD_Response* text_response(std::string_view text, const char* type) {
  MHD_Response* response = MHD_create_response_from_buffer(
      text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
  if (response != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  return response;
}

MHD_Response* file_response(OpenedDocument document, const char* type) {
  MHD_Response* response = MHD_create_response_from_fd64(document.size, document.file.get());
  if (response == nullptr) return nullptr;
  document.file.release();  // the response closes it
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  return response;
}

// The body goes out in blocks of 64 KiB, one buffer per answer in flight:
// 16 KiB blocks made a 2 MB document take four times as long to send as the
// same bytes sent from the file by the kernel.
MHD_Response* file_then_text_response(FileHandle file, uint64_t file_bytes, std::string tail) {
  auto* body = new FileThenText{std::move(file), file_bytes, std::move(tail)};
  MHD_Response* response =
      MHD_create_response_from_callback(body->file_bytes + body->tail.size(), 64 * 1024,
                                        &read_file_then_text, body, &free_file_then_text);
  if (response == nullptr) delete body;
  return response;
}

bool client_certificate_accepted(MHD_Connection* connection, ClientAuth policy) {
  if (policy == ClientAuth::no_client_cert || policy == ClientAuth::request_client_cert)
    return true;
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (info == nullptr) return false;
  auto* session = static_cast<gnutls_session_t>(info->tls_session);
  unsigned int count = 0;
  const bool given = gnutls_certificate_get_peers(session, &count) != nullptr && count > 0;
  if (policy == ClientAuth::require_any_client_cert) return given;
  if (!given) return policy == ClientAuth::verify_client_cert_if_given;
  unsigned int status = 0;
  return gnutls_certificate_verify_peers2(session, &status) == 0 && status == 0;
}

}  // namespace

struct HttpService::State {
  HttpServiceOptions options;
  DocumentStore store;
  int socket = -1;
  uint16_t port = 0;
  LoginGate gate;
  RequestDeadlines deadlines;

  mutable std::mutex config_mutex;
  std::shared_ptr<const ActiveConfig> config;
  // Changed only under HttpService::reload_mutex_.
  std::unique_ptr<Listener> listener;
  bool stopped = false;

  State(HttpServiceOptions given_options, DocumentStore given_store)
      : options(std::move(given_options)),
        store(std::move(given_store)),
        deadlines(options.limits.request_seconds) {}

  std::shared_ptr<const ActiveConfig> current_config() const {
    std::lock_guard lock(config_mutex);
    return config;
  }

  std::unique_ptr<Listener> start_listener(const std::optional<TlsSettings>& tls);
  void retire(std::unique_ptr<Listener> old);

  MHD_Result answer(MHD_Connection* connection, const char* url, const char* method,
                    Request& request);
  MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response,
                   const Request& request);
  MHD_Result queue_login_refusal(MHD_Connection* connection, const Request& request);
  MHD_Result serve_metrics(MHD_Connection* connection, const Request& request);
  MHD_Result serve_document(MHD_Connection* connection, const Request& request, Document document,
                            const char* type);
  MHD_Result serve_check(MHD_Connection* connection, const Request& request);
  MHD_Result serve_ready(MHD_Connection* connection, const Request& request);
  bool start_login(MHD_Connection* connection, Request& request);
};

namespace {

bool announces_body(MHD_Connection* connection) {
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  const bool chunked = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                   MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
  return chunked || (length != nullptr && std::string_view(length) != "0");
}

MHD_Result on_request(void* closure, MHD_Connection* connection, const char* url,
                      const char* method, const char*, const char*, size_t* upload_data_size,
                      void** request_closure) {
  const auto* listener = static_cast<const Listener*>(closure);
  HttpService::State* state = listener->state;
  if (*request_closure == nullptr) {
    state->deadlines.answering(connection);
    *request_closure = new Request{
        .listener = listener, .config = state->current_config(), .login = Login::unchecked};
    // An answer queued now, before the request is read whole, closes the
    // connection after it; so a request without a body is answered on the
    // next call, and the connection can serve the next request.
    if (!announces_body(connection)) return MHD_YES;
  }
  auto* request = static_cast<Request*>(*request_closure);
  // A body is never read: a request with one is answered before it comes,
  // and the connection is closed after the answer.
  *upload_data_size = 0;
  return state->answer(connection, url, method, *request);
}

void on_completed(void* closure, MHD_Connection* connection, void** request_closure,
                  MHD_RequestTerminationCode) {
  delete static_cast<Request*>(*request_closure);
  *request_closure = nullptr;
  static_cast<const Listener*>(closure)->state->deadlines.answered(connection);
}

void on_connection(void* closure, MHD_Connection* connection, void**,
                   MHD_ConnectionNotificationCode code) {
  RequestDeadlines& deadlines = static_cast<const Listener*>(closure)->state->deadlines;
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    deadlines.closed(connection);
    return;
  }
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info != nullptr) deadlines.opened(connection, info->connect_fd);
}

}  // namespace

MHD_Result HttpService::State::queue(MHD_Connection* connection, unsigned status,
                                     MHD_Response* response, const Request& request) {
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : request.config->web.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result HttpService::State::queue_login_refusal(MHD_Connection* connection,
                                                   const Request& request) {
  MHD_Response* response = text_response("a login is needed\n", kTextType);
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : request.config->web.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result result = MHD_queue_basic_auth_fail_response(connection, kRealm, response);
  MHD_destroy_response(response);
  return result;
}

// Suspends the connection while the gate checks its login. Returns false
// when the request carries no login at all (refused at once: nothing was
// guessed, so nothing is slowed).
bool HttpService::State::start_login(MHD_Connection* connection, Request& request) {
  char* password = nullptr;
  char* user = MHD_basic_auth_get_username_password(connection, &password);
  if (user == nullptr) {
    if (password != nullptr) MHD_free(password);
    return false;
  }
  std::string user_text(user);
  std::string password_text(password == nullptr ? "" : password);
  MHD_free(user);
  if (password != nullptr) {
    std::memset(password, 0, std::strlen(password));
    MHD_free(password);
  }
  if (request.config->auth->known_good(user_text, password_text)) {
    request.login = Login::accepted;
    return true;
  }
  const MHD_ConnectionInfo* client =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  request.login = Login::waiting;
  MHD_suspend_connection(connection);
  gate.submit(LoginGate::Login{
      .auth = request.config->auth,
      .address = address_text(client == nullptr ? nullptr : client->client_addr),
      .user = std::move(user_text),
      .password = std::move(password_text),
      .owner = request.listener,
      // The connection stays suspended, and its request alive, until this
      // resumes it.
      .done =
          [connection, &request](bool accepted) {
            request.login = accepted ? Login::accepted : Login::refused;
            MHD_resume_connection(connection);
          },
  });
  return true;
}

MHD_Result HttpService::State::answer(MHD_Connection* connection, const char* url,
                                      const char* method, Request& request) {
  if (request.login == Login::waiting) return MHD_YES;
  const ActiveConfig& config = *request.config;
  if (config.web.tls && !client_certificate_accepted(connection, config.web.tls->client_auth))
    return queue(connection, MHD_HTTP_FORBIDDEN,
                 text_response("the client certificate is missing or not trusted\n", kTextType),
                 request);
  if (config.auth->enabled()) {
    if (request.login == Login::unchecked && !start_login(connection, request))
      return queue_login_refusal(connection, request);
    if (request.login == Login::waiting) return MHD_YES;
    if (request.login == Login::refused) return queue_login_refusal(connection, request);
  }

  const std::string_view path(url);
  constexpr std::array<std::string_view, 6> kPaths{"/metrics", "/",        "/report.json",
                                                   "/check",   "/healthz", "/ready"};
  if (std::find(kPaths.begin(), kPaths.end(), path) == kPaths.end())
    return queue(connection, MHD_HTTP_NOT_FOUND, text_response("not found\n", kTextType), request);
  const std::string_view verb(method);
  if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
    MHD_Response* response = text_response("only GET and HEAD\n", kTextType);
    if (response != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, kAllowed);
    return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response, request);
  }
  try {
    if (path == "/metrics") return serve_metrics(connection, request);
    if (path == "/")
      return serve_document(connection, request, Document::html, "text/html; charset=utf-8");
    if (path == "/report.json")
      return serve_document(connection, request, Document::json, "application/json");
    if (path == "/check") return serve_check(connection, request);
    if (path == "/ready") return serve_ready(connection, request);
    return queue(connection, MHD_HTTP_OK, text_response("OK\n", kTextType), request);
  } catch (const std::exception& e) {
    log_line(e.what());
    return queue(connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
                 text_response("the document cannot be read\n", kTextType), request);
  }
}

MHD_Result HttpService::State::serve_metrics(MHD_Connection* connection, const Request& request) {
  const std::string own = options.own_series ? options.own_series() : std::string();
  const char* accept =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  bool gzip = accept != nullptr && accepts_gzip(accept);
  std::optional<OpenedDocument> document =
      store.open(gzip ? Document::prometheus_gzip : Document::prometheus);
  // A folder written without the copy still serves its document.
  if (gzip && !document) {
    document = store.open(Document::prometheus);
    gzip = !document;
  }
  MHD_Response* response = nullptr;
  if (document && gzip) {
    const int fd = document->file.get();
    if (std::optional<GzipContinuation> continued = gzip_continuation(fd, document->size, own))
      response = file_then_text_response(std::move(document->file), continued->kept_bytes,
                                         std::move(continued->tail));
    else
      response =
          file_then_text_response(std::move(document->file), document->size, gzip_member(own));
  } else if (document) {
    response = file_then_text_response(std::move(document->file), document->size, own);
  } else {
    const std::string text = std::string(kNotUp) + own;
    response = file_then_text_response(FileHandle(), 0, gzip ? gzip_member(text) : text);
  }
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kPrometheusType);
  MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  if (gzip) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
  return queue(connection, MHD_HTTP_OK, response, request);
}

MHD_Result HttpService::State::serve_document(MHD_Connection* connection, const Request& request,
                                              Document document, const char* type) {
  std::optional<OpenedDocument> opened = store.open(document);
  if (!opened)
    return queue(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                 text_response("no run has finished yet\n", kTextType), request);
  return queue(connection, MHD_HTTP_OK, file_response(std::move(*opened), type), request);
}

MHD_Result HttpService::State::serve_check(MHD_Connection* connection, const Request& request) {
  std::optional<OpenedDocument> opened = store.open(Document::check);
  if (!opened)
    return queue(connection, MHD_HTTP_SERVICE_UNAVAILABLE, text_response(kNoRunCheck, kTextType),
                 request);
  const CheckOutcome outcome = DocumentStore::check_outcome(*opened);
  const bool passes = outcome == CheckOutcome::ok || outcome == CheckOutcome::warning;
  return queue(connection, passes ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE,
               file_response(std::move(*opened), kTextType), request);
}

MHD_Result HttpService::State::serve_ready(MHD_Connection* connection, const Request& request) {
  // The check text is the last document a run puts in place.
  if (store.open(Document::check))
    return queue(connection, MHD_HTTP_OK, text_response("ready\n", kTextType), request);
  return queue(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
               text_response("no run has finished yet\n", kTextType), request);
}

namespace {

// Closes `copy`, a duplicate of `socket` handed to a server that failed to
// start, unless that server closed it already: some of the library's failure
// paths close the listening socket they were given. By then another thread
// may hold the same number for a file of its own, which must stay open.
void close_if_still_the_socket(int copy, int socket) {
  struct stat copy_status {};
  struct stat socket_status {};
  if (::fstat(copy, &copy_status) != 0 || ::fstat(socket, &socket_status) != 0) return;
  if (copy_status.st_dev == socket_status.st_dev && copy_status.st_ino == socket_status.st_ino)
    ::close(copy);
}

}  // namespace

std::unique_ptr<Listener> HttpService::State::start_listener(
    const std::optional<TlsSettings>& tls) {
  auto listener = std::make_unique<Listener>();
  listener->state = this;
  listener->tls = tls;
  const int fd = ::dup(socket);
  if (fd < 0) throw ServiceError(fmt::format("cannot share the socket: {}", std::strerror(errno)));
  const ServiceLimits& limits = options.limits;
  std::vector<MHD_OptionItem> items{
      // The library's own messages go to the logger only when it comes first.
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&log_library), &listener->log},
      {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, limits.connections, nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.connections_per_address, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, limits.idle_seconds, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits.request_bytes), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&on_completed), listener.get()},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&on_connection), listener.get()},
  };
  if (limits.threads > 1) items.push_back({MHD_OPTION_THREAD_POOL_SIZE, limits.threads, nullptr});
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                   MHD_USE_ITC | MHD_USE_ERROR_LOG;
  if (tls) {
    flags |= MHD_USE_TLS;
    listener->priorities = tls_priorities(tls->min_version);
    items.push_back(
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(listener->tls->cert_pem.c_str())});
    items.push_back(
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(listener->tls->key_pem.c_str())});
    items.push_back(
        {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(listener->priorities.c_str())});
    if (!tls->client_ca_pem.empty())
      items.push_back(
          {MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(listener->tls->client_ca_pem.c_str())});
  }
  items.push_back({MHD_OPTION_END, 0, nullptr});
  listener->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &on_request, listener.get(),
                                      MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
  std::lock_guard lock(listener->log.mutex);
  listener->log.starting = false;
  if (listener->daemon == nullptr) {
    close_if_still_the_socket(fd, socket);
    throw ServiceError(fmt::format(
        "cannot start the {} server: {}", tls ? "HTTPS" : "HTTP",
        listener->log.messages.empty() ? "the library gave no reason" : listener->log.messages));
  }
  return listener;
}

// Stops `old` after letting it finish what it serves for up to a second.
void HttpService::State::retire(std::unique_ptr<Listener> old) {
  const MHD_socket fd = MHD_quiesce_daemon(old->daemon);
  gate.release(old.get());
  const auto until = std::chrono::steady_clock::now() + kRetireWait;
  while (std::chrono::steady_clock::now() < until) {
    const MHD_DaemonInfo* info =
        MHD_get_daemon_info(old->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    if (info == nullptr || info->num_connections == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  MHD_stop_daemon(old->daemon);
  gate.forget(old.get());
  if (fd != MHD_INVALID_SOCKET) ::close(fd);
}

HttpService::HttpService(HttpServiceOptions options, DocumentStore store)
    : state_(std::make_unique<State>(std::move(options), std::move(store))) {
  auto config = std::make_shared<ActiveConfig>();
  if (!state_->options.web_config_path.empty())
    config->web = load_web_config(state_->options.web_config_path);
  config->auth = std::make_shared<BasicAuth>(config->web.basic_auth_users);
  state_->config = config;
  state_->socket = listen_on(state_->options.host, state_->options.port);
  state_->port = bound_port(state_->socket);
  try {
    state_->listener = state_->start_listener(config->web.tls);
  } catch (...) {
    ::close(state_->socket);
    throw;
  }
}

HttpService::~HttpService() { stop(); }

uint16_t HttpService::port() const { return state_->port; }

bool HttpService::web_config_changed() const {
  if (state_->options.web_config_path.empty()) return false;
  return web_config_sources_changed(state_->current_config()->web.sources);
}

ReloadOutcome HttpService::reload_web_config() {
  std::lock_guard lock(reload_mutex_);
  ReloadOutcome outcome;
  if (state_->options.web_config_path.empty() || state_->stopped) return outcome;
  auto config = std::make_shared<ActiveConfig>();
  try {
    config->web = load_web_config(state_->options.web_config_path);
    config->auth = std::make_shared<BasicAuth>(config->web.basic_auth_users);
    std::unique_ptr<Listener> replaced;
    if (!(config->web.tls == state_->current_config()->web.tls)) {
      replaced = state_->start_listener(config->web.tls);
      std::swap(replaced, state_->listener);
      outcome.listener_restarted = true;
    }
    {
      std::lock_guard config_lock(state_->config_mutex);
      state_->config = config;
    }
    if (replaced) state_->retire(std::move(replaced));
    outcome.applied = true;
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

void HttpService::stop() {
  std::lock_guard lock(reload_mutex_);
  if (state_->stopped) return;
  state_->stopped = true;
  state_->gate.stop();
  if (state_->listener) {
    MHD_stop_daemon(state_->listener->daemon);
    state_->listener.reset();
  }
  state_->deadlines.stop();
  ::close(state_->socket);
}

}  // namespace service
