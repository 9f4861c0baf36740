#include "utils/db_handler.h"

#include <errmsg.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <utility>

#include "utils/db_handler_login.h"
#include "utils/errors.h"
#include "utils/text.h"

namespace {

// Server messages may quote the statement, which can span lines; every
// printed description must stay on one line.
std::string describe(MYSQL* connection) {
  return fmt::format("error {}: {}", mysql_errno(connection),
                     printable_line(mysql_error(connection)));
}

// Login mechanisms that never reveal the password to whoever is at the
// other end of a plain connection. Where the frontend's certificate is
// verified, the connection (which must then be encrypted before the login is
// sent) protects the password, so the mechanisms that send it are accepted
// too; the clear-text one only in its guarded form, which also checks the
// encryption when it is used. `dialog` never is: it can ask the user
// questions on the terminal.
constexpr const char* kPlainConnectionMechanisms = "mysql_native_password,client_ed25519";
constexpr const char* kVerifiedTlsMechanisms =
    "mysql_native_password,client_ed25519,mysql_clear_password,caching_sha2_password,"
    "sha256_password";
constexpr const char* kVerifiedTlsMechanismsWithoutClearText =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

const char* accepted_mechanisms(const TlsSettings& tls, bool clear_text_guarded) {
  if (!verifies_frontend(tls)) return kPlainConnectionMechanisms;
  return clear_text_guarded ? kVerifiedTlsMechanisms : kVerifiedTlsMechanismsWithoutClearText;
}

const char* mode_name(SslMode mode) {
  switch (mode) {
    case SslMode::disabled:
      return "disabled";
    case SslMode::preferred:
      return "preferred";
    case SslMode::required:
      return "required";
    case SslMode::verify_ca:
      return "verify_ca";
    case SslMode::verify_identity:
      return "verify_identity";
  }
  return "?";
}

// Each wait for the frontend, while reaching it and logging in as well as
// afterwards, is bounded by the same time-out; 0 waits for ever.
void apply_timeouts(MYSQL* connection, int seconds) {
  if (seconds <= 0) return;
  const auto timeout = static_cast<unsigned int>(seconds);
  mysql_optionsv(connection, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(connection, MYSQL_OPT_READ_TIMEOUT, &timeout);
  mysql_optionsv(connection, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
}

// Reaching the frontend and logging in never outlast the run's time limit
// (--max-time) either.
void apply_time_limit(MYSQL* connection, int timeout_seconds) {
  if (!time_limit::deadline()) return;
  const unsigned int usual = timeout_seconds > 0 ? static_cast<unsigned int>(timeout_seconds)
                                                 : std::numeric_limits<unsigned int>::max();
  const unsigned int seconds = time_limit::login_seconds(usual);
  mysql_optionsv(connection, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
}

const char* file_or_null(const std::string& path) { return path.empty() ? nullptr : path.c_str(); }

void apply_tls(MYSQL* connection, const TlsSettings& tls) {
  if (tls.mode == SslMode::disabled) return;  // the library's default: no TLS
  // Asks for TLS; when a CA file is given, the library checks the frontend's
  // certificate chain against it in every mode.
  mysql_ssl_set(connection, file_or_null(tls.key), file_or_null(tls.cert), file_or_null(tls.ca),
                nullptr, nullptr);
  if (tls.mode == SslMode::preferred) return;
  const my_bool on = 1;
  mysql_optionsv(connection, MYSQL_OPT_SSL_ENFORCE, &on);
  if (tls.mode == SslMode::verify_identity) {
    mysql_optionsv(connection, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  }
}

// What the diagnostic of a failed login says after the error number.
std::string connect_failure_detail(unsigned int error, const std::string& message,
                                   const TlsSettings& tls, const LoginWatch& watch,
                                   bool clear_text_guarded) {
  if (error == CR_PLUGIN_NOT_ALLOWED) {
    // The library's own text may name the mechanism of the first login step
    // instead of the one the frontend asked for, so it is not repeated.
    const std::string& asked = watch.requested_mechanism();
    return fmt::format(
        "the frontend asked for {}, which this tool does not use, so the password was not "
        "sent (accepted: {}{})",
        asked.empty() ? std::string("a login mechanism")
                      : "the login mechanism '" + printable_line(asked) + "'",
        accepted_mechanisms(tls, clear_text_guarded),
        verifies_frontend(tls) ? ""
                               : "; the others only with ssl_mode verify_ca or verify_identity");
  }
  if (error == CR_SSL_CONNECTION_ERROR) {
    return message + " (check ssl_mode, ssl_ca and that the frontend's certificate names fe_host)";
  }
  return message;
}

// A failure the client library reports itself (as opposed to an error the
// frontend sent) leaves the connection in a state nobody knows.
bool client_side_failure(unsigned int error) {
  return (error >= CR_MIN_ERROR && error <= CR_MAX_ERROR) ||
         (error >= CER_MIN_ERROR && error <= CER_MAX_ERROR);
}

// The socket is gone, or the frontend has closed its end or reset it.
bool frontend_gone(MYSQL* connection) {
  pollfd watch{static_cast<int>(mysql_get_socket(connection)), POLLRDHUP, 0};
  if (watch.fd < 0) return true;
  return poll(&watch, 1, 0) == 1 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Collects a streamed result for `query`.
class Collector : public RowReader {
 public:
  explicit Collector(QueryResult& result) : result_(result) {}
  void columns(const std::vector<Field>& fields) override { result_.fields = fields; }
  void row(const Row& row) override { result_.data.add_row(row); }

 private:
  QueryResult& result_;
};

// A refused connection, an unknown host and a connect time-out: the frontend
// was never reached, as opposed to a login the frontend refused. The library
// reports a refused or timed-out TCP connection as CR_CONNECTION_ERROR; the
// other numbers and the time-out text are what it and other builds of the
// client give for the same situations.
bool frontend_unreachable(unsigned int error, std::string_view message) {
  return error == CR_CONNECTION_ERROR || error == CR_CONN_HOST_ERROR || error == CR_UNKNOWN_HOST ||
         message.find("Errno 10060") != std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// DbHanlder

void DbHanlder::ConnectionCloser::operator()(st_mysql* connection) const {
  mysql_close(connection);
}

void DbHanlder::ResultCloser::operator()(st_mysql_res* result) const { mysql_free_result(result); }

DbHanlder::DbHanlder(ConnectionSettings settings, std::ostream& out)
    : host(std::move(settings.host)),
      user(std::move(settings.user)),
      passwd(std::move(settings.password)),
      port(settings.port),
      dbName(std::move(settings.database)),
      tls(std::move(settings.tls)),
      timeout_seconds(settings.timeout_seconds),
      out_(&out) {}

DbHanlder::DbHanlder(std::string user, std::string passwd, std::string db, std::string host,
                     int port, std::ostream& out)
    : DbHanlder(ConnectionSettings{std::move(host), port, std::move(user), std::move(passwd),
                                   std::move(db), TlsSettings{}, kDefaultTimeoutSeconds},
                out) {}

ConnectionSettings DbHanlder::settings() const {
  return ConnectionSettings{host, port, user, passwd, dbName, tls, timeout_seconds};
}

DbHanlder::~DbHanlder() {
  time_limit_watch_.reset();
  if (interrupt_fd_ >= 0) close(interrupt_fd_);
}

void DbHanlder::interrupt() const {
  if (interrupt_fd_ >= 0) shutdown(interrupt_fd_, SHUT_RDWR);
}

void DbHanlder::take_over_connection(DbHanlder& other) {
  // Neither watch may interrupt a descriptor while it changes hands.
  time_limit_watch_.reset();
  other.time_limit_watch_.reset();
  cursor.reset();
  other.cursor.reset();
  currentConn = std::move(other.currentConn);
  connection_lost_ = std::exchange(other.connection_lost_, true);
  if (interrupt_fd_ >= 0) close(interrupt_fd_);
  interrupt_fd_ = std::exchange(other.interrupt_fd_, -1);
  if (currentConn) time_limit_watch_ = std::make_unique<time_limit::Watch>([this] { interrupt(); });
}

void DbHanlder::open(bool announce_success) {
  time_limit_watch_.reset();
  cursor.reset();
  currentConn.reset();
  time_limit::check();

  std::unique_ptr<st_mysql, ConnectionCloser> connection(mysql_init(nullptr));
  if (!connection) {
    *out_ << "connect failed\n";
    throw ConnectError(
        fmt::format("cannot connect to the frontend at {}:{}: the client library is out of memory",
                    host, port));
  }
  const bool clear_text_guarded = install_login_watch(connection.get());
  // An empty host means this machine; TCP is asked for explicitly so that the
  // library never swaps "localhost" for a local socket.
  const std::string target = host.empty() ? "localhost" : host;
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  my_bool reconnect = 0;
  unsigned int local_infile = 0;
  mysql_optionsv(connection.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(connection.get(), MYSQL_SET_CHARSET_NAME, charset.c_str());
  mysql_optionsv(connection.get(), MYSQL_OPT_RECONNECT, &reconnect);
  mysql_optionsv(connection.get(), MYSQL_OPT_LOCAL_INFILE, &local_infile);
  mysql_optionsv(connection.get(), MARIADB_OPT_RESTRICTED_AUTH,
                 accepted_mechanisms(tls, clear_text_guarded));
  apply_timeouts(connection.get(), timeout_seconds);
  apply_time_limit(connection.get(), timeout_seconds);
  apply_tls(connection.get(), tls);

  LoginWatch watch(connection.get(), requires_tls(tls));
  const bool logged_in =
      mysql_real_connect(connection.get(), target.c_str(), user.c_str(), passwd.c_str(),
                         dbName.empty() ? nullptr : dbName.c_str(), static_cast<unsigned int>(port),
                         nullptr, 0) != nullptr;
  // A login cut by the run's time limit is abandoned, not a failure.
  if (!logged_in) time_limit::check();
  if (!logged_in || requires_tls(tls)) {
    const std::string refusal = tls_refusal(connection.get(), logged_in, watch);
    if (!refusal.empty()) {
      *out_ << "connect failed\n";
      out_->flush();
      throw ConnectError(
          fmt::format("cannot connect to the frontend at {}:{}: {}", target, port, refusal));
    }
  }
  if (!logged_in) {
    const unsigned int error = mysql_errno(connection.get());
    const std::string message = printable_line(mysql_error(connection.get()));
    *out_ << "connect failed\n";
    if (frontend_unreachable(error, message)) {
      *out_ << "the frontend at " << target << ':' << port
            << " cannot be reached: check fe_host and fe_query_port in the configuration and that "
               "the frontend is up\n";
    }
    out_->flush();
    throw ConnectError(
        fmt::format("cannot connect to the frontend at {}:{}: error {}: {}", target, port, error,
                    connect_failure_detail(error, message, tls, watch, clear_text_guarded)));
  }
  if (interrupt_fd_ >= 0) close(interrupt_fd_);
  interrupt_fd_ = fcntl(static_cast<int>(mysql_get_socket(connection.get())), F_DUPFD_CLOEXEC, 0);
  connection_lost_ = false;
  currentConn = std::move(connection);
  time_limit_watch_ = std::make_unique<time_limit::Watch>([this] { interrupt(); });
  time_limit::check();
  if (announce_success) *out_ << "connect successful\n";
}

std::string DbHanlder::tls_refusal(st_mysql* connection, bool logged_in,
                                   const LoginWatch& watch) const {
  if (watch.tls_not_offered()) {
    return fmt::format(
        "the frontend did not offer TLS, which ssl_mode {} needs, so nothing was sent on the "
        "connection (no login, no password, no statement)",
        mode_name(tls.mode));
  }
  if (watch.clear_text_refused()) {
    return "the frontend asked for the password in clear (mysql_clear_password) on an "
           "unencrypted connection, so it was not sent";
  }
  // The greeting offered TLS, so the library encrypted the connection before
  // the login or failed; this holds should a frontend get past the watch.
  if (logged_in && mysql_get_ssl_cipher(connection) == nullptr) {
    return fmt::format(
        "the connection is not encrypted although ssl_mode {} requires it, so no statement "
        "was sent",
        mode_name(tls.mode));
  }
  return "";
}

StatementStatus DbHanlder::stream(std::string_view sql, RowReader& reader) {
  cursor.reset();
  time_limit::check();
  MYSQL* connection = currentConn.get();
  if (!connection) {
    std::string description = "query failed: error " + std::to_string(CR_SERVER_GONE_ERROR) +
                              ": no open connection to the frontend";
    *out_ << description << '\n';
    return StatementStatus{true, CR_SERVER_GONE_ERROR, true, false, std::move(description)};
  }
  if (mysql_real_query(connection, sql.data(), sql.size()) != 0) {
    return report_failure(connection, errno);
  }
  cursor.reset(mysql_use_result(connection));
  if (!cursor) {
    if (mysql_field_count(connection) != 0 || mysql_errno(connection) != 0)
      return report_failure(connection, errno);
    return succeeded();
  }

  const unsigned int column_count = mysql_num_fields(cursor.get());
  const MYSQL_FIELD* descriptors = mysql_fetch_fields(cursor.get());
  reader.columns(columns_of(descriptors, column_count));
  MYSQL_ROW row = nullptr;
  while ((row = mysql_fetch_row(cursor.get())) != nullptr) {
    reader.row(Row(row, mysql_fetch_lengths(cursor.get()), column_count));
  }
  const int fetch_error = errno;
  // The end of the rows and a failure while fetching them look alike.
  if (mysql_errno(connection) != 0) {
    const StatementStatus status = report_failure(connection, fetch_error);
    cursor.reset();
    return status;
  }
  cursor.reset();

  // A statement may return further result sets (a procedure call); they are
  // read and dropped so that the connection stays usable for the next one.
  while (mysql_more_results(connection)) {
    if (mysql_next_result(connection) != 0) break;
    if (MYSQL_RES* extra = mysql_use_result(connection)) mysql_free_result(extra);
  }
  return succeeded();
}

QueryResult DbHanlder::query(std::string_view sql) {
  QueryResult result;
  Collector collector(result);
  result.status = stream(sql, collector);
  if (result.status.failed) {
    result.fields.clear();
    result.data = Rows();
  }
  return result;
}

const std::vector<Field>& DbHanlder::columns_of(const st_mysql_field* descriptors,
                                                unsigned int count) {
  const auto same = [&](const std::vector<Field>& known) {
    if (known.size() != count) return false;
    for (unsigned int i = 0; i < count; ++i) {
      if (known[i].name != std::string_view(descriptors[i].name, descriptors[i].name_length))
        return false;
    }
    return true;
  };
  for (const std::vector<Field>& known : column_sets_) {
    if (same(known)) return known;
  }
  std::vector<Field> fields;
  fields.reserve(count);
  for (unsigned int i = 0; i < count; ++i)
    fields.push_back(Field{std::string(descriptors[i].name, descriptors[i].name_length)});
  if (column_sets_.size() == kKeptColumnSets) column_sets_.pop_back();
  column_sets_.push_front(std::move(fields));
  return column_sets_.front();
}

StatementStatus DbHanlder::report_failure(st_mysql* connection, int system_error) {
  // Interrupted because the run's time is up: abandoned, not a failure.
  time_limit::check();
  const unsigned int error = mysql_errno(connection);
  const bool timed_out =
      error == CR_SERVER_LOST && system_error == ETIMEDOUT && timeout_seconds > 0;
  std::string description = timed_out ? "query failed: error " + std::to_string(error) +
                                            ": timed out: the frontend sent nothing for " +
                                            std::to_string(timeout_seconds) + " s (--timeout)"
                                      : "query failed: " + describe(connection);
  *out_ << description << '\n';
  if (client_side_failure(error)) mark_lost(connection);
  note_connection_state(connection);
  return StatementStatus{true, error, connection_lost_, timed_out, std::move(description)};
}

StatementStatus DbHanlder::succeeded() const {
  return StatementStatus{false, 0, connection_lost_, false, {}};
}

void DbHanlder::note_connection_state(st_mysql* connection) {
  if (frontend_gone(connection)) connection_lost_ = true;
}

bool DbHanlder::connection_lost() const {
  return connection_lost_ || (currentConn && frontend_gone(currentConn.get()));
}

void DbHanlder::mark_lost(st_mysql* connection) {
  connection_lost_ = true;
  // Whatever the frontend still sends is never read: later statements fail
  // at once instead of reading it as their answer.
  const auto socket = static_cast<int>(mysql_get_socket(connection));
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

std::vector<NamedRow> DbHanlder::format(const std::vector<Field>& fields, const Rows& result) {
  return named_rows(fields, result);
}
