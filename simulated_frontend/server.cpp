/*
 * Plays a MySQL server on the loopback address and replies to statements from a prepared Cluster.
 * Server::listen() has to come before run(), which accepts clients and gives each a detached
 * thread; stop(), called from another thread, ends both. In its thread serve() takes the client
 * through greeting, login and command loop. A statement is answered by its override, the cluster's
 * table, client_statement() or, failing these, a syntax error. The threads share counters guarded
 * by mutex_, and changed_ wakes those waiting for a counter to fall or for the stop.
 */
#include "simulated_frontend/server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include "simulated_frontend/wire.h"

namespace frontend {

// What parse_login() reads from the client's first packet. authenticate() overwrites auth when it
// asks the client for a second answer.
struct LoginRequest {
  uint32_t capabilities = 0;
  std::string user;
  std::string auth;
  std::string database;
  std::string plugin;
  bool wants_ssl = false;
};

namespace {

constexpr std::string_view kServerVersion = "5.7.99-simulated";
constexpr std::string_view kNativePlugin = "mysql_native_password";
// The handshake sends these bytes in two parts, 8 and then 12.
constexpr size_t kScrambleLength = 20;

constexpr uint8_t kComQuit = 0x01;
constexpr uint8_t kComInitDb = 0x02;
constexpr uint8_t kComQuery = 0x03;
constexpr uint8_t kComPing = 0x0E;

// No SSL and no CLIENT_DEPRECATE_EOF: result sets end with EOF packets.
constexpr uint32_t kServerCapabilities =
    kClientLongPassword | kClientFoundRows | kClientLongFlag | kClientConnectWithDb |
    kClientProtocol41 | kClientTransactions | kClientSecureConnection | kClientMultiResults |
    kClientPluginAuth | kClientConnectAttrs | kClientPluginAuthLenencData;

// Returns the 20 raw digest bytes, not hex, so the result may contain NUL bytes.
std::string sha1(std::string_view data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH);
}

// mysql_native_password: the client proves it knows the password with
// SHA1(pw) XOR SHA1(scramble + SHA1(SHA1(pw))); an empty password sends nothing.
bool native_password_matches(const std::string& password, const std::string& scramble,
                             const std::string& token) {
  if (password.empty()) return token.empty();
  // The loop below indexes token up to the digest length, so a shorter one must be turned away
  // first.
  if (token.size() != SHA_DIGEST_LENGTH) return false;
  std::string stage1 = sha1(password);
  std::string mask = sha1(scramble + sha1(stage1));
  // Collects the differing bits of all positions; it stays 0 only if every byte of the token
  // matches.
  unsigned char diff = 0;
  for (size_t i = 0; i < SHA_DIGEST_LENGTH; ++i) {
    diff |= static_cast<unsigned char>((stage1[i] ^ mask[i]) ^ token[i]);
  }
  return diff == 0;
}

// Printable bytes only: some clients read the second part of the scramble as
// a NUL-terminated string.
std::string make_scramble() {
  unsigned char raw[kScrambleLength];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    for (auto& b : raw) b = static_cast<unsigned char>(std::rand());
  }
  std::string out;
  // Maps a byte to the range 33 to 126: 0 gives 33, 93 gives 126, 94 gives 33 again and 255 gives
  // 100. Neither NUL nor a space can occur.
  for (unsigned char b : raw) out.push_back(static_cast<char>(33 + b % 94));
  return out;
}

// The field order and widths are fixed by the protocol: the scramble and the capability flags are
// each split in two, with other fields in between.
std::string handshake_packet(uint32_t connection_id, const std::string& scramble) {
  std::string p;
  put_u8(p, 10);  // protocol version
  p.append(kServerVersion);
  p.push_back('\0');
  put_u32(p, connection_id);
  p.append(scramble.substr(0, 8));
  p.push_back('\0');
  put_u16(p, static_cast<uint16_t>(kServerCapabilities & 0xFFFF));
  put_u8(p, kCharsetUtf8);
  put_u16(p, kStatusAutocommit);
  put_u16(p, static_cast<uint16_t>(kServerCapabilities >> 16));
  // The announced length is 21, because it counts the NUL that follows the second part of the
  // scramble.
  put_u8(p, static_cast<uint8_t>(kScrambleLength + 1));
  p.append(10, '\0');  // reserved
  p.append(scramble.substr(8));
  p.push_back('\0');
  p.append(kNativePlugin);
  p.push_back('\0');
  return p;
}

// Returns false for a packet that is too short or not protocol 4.1. Connection attributes at the
// end, if sent, are left unread.
bool parse_login(const std::string& payload, LoginRequest& login) {
  PayloadReader in(payload);
  uint32_t max_packet = 0;
  uint8_t charset = 0;
  // The fixed prefix takes 4 + 4 + 1 + 23 = 32 bytes; the last 23 are filler.
  if (!in.u32(login.capabilities) || !in.u32(max_packet) || !in.u8(charset) || !in.skip(23))
    return false;
  // Tested on the client's raw flags, since the mask below would remove a flag the server does not
  // offer. A TLS request ends after the prefix, so no user name may be expected.
  if (login.capabilities & kClientSsl) {
    login.wants_ssl = true;
    return true;
  }
  // Only flags that both sides have decide the layout of the remaining fields.
  uint32_t caps = login.capabilities & kServerCapabilities;
  if (!(caps & kClientProtocol41)) return false;
  if (!in.nul_string(login.user)) return false;
  // The answer has one of three encodings: a length-encoded size, a one-byte size, or a
  // NUL-terminated string. Picking the wrong one would misplace all fields after it.
  if (caps & kClientPluginAuthLenencData) {
    uint64_t length = 0;
    if (!in.lenenc_int(length) || !in.bytes(length, login.auth)) return false;
  } else if (caps & kClientSecureConnection) {
    uint8_t length = 0;
    if (!in.u8(length) || !in.bytes(length, login.auth)) return false;
  } else if (!in.nul_string(login.auth)) {
    return false;
  }
  // The remaining fields are optional even when their flags are set.
  if ((caps & kClientConnectWithDb) && in.remaining() > 0 && !in.nul_string(login.database)) {
    // A name that cannot be read as NUL-terminated does not fail the login; the rest of the
    // payload is taken instead.
    login.database = in.rest();
  }
  if ((caps & kClientPluginAuth) && in.remaining() > 0 && !in.nul_string(login.plugin)) {
    login.plugin = in.rest();
  }
  return true;
}

// The plugin name is NUL-terminated, but data runs to the end of the packet as given. Callers that
// need a NUL after the scramble append it themselves.
std::string switch_request(std::string_view plugin, std::string_view data) {
  std::string request;
  put_u8(request, 0xFE);
  request.append(plugin);
  request.push_back('\0');
  request.append(data);
  return request;
}

// The first questions of the `dialog` mechanism: a password question, then
// an ordinary one that a client can only answer by asking its user.
constexpr uint8_t kDialogPasswordQuestion = 4;
constexpr uint8_t kDialogLastOrdinaryQuestion = 3;

// Strips blanks at both ends and semicolons only at the end, in any mixture: " SELECT 1 ; ;\n"
// becomes "SELECT 1".
std::string trim_statement(std::string_view sql) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!sql.empty() && blank(sql.front())) sql.remove_prefix(1);
  while (!sql.empty() && (blank(sql.back()) || sql.back() == ';')) sql.remove_suffix(1);
  return std::string(sql);
}

// Changes ASCII letters only, so the bytes of UTF-8 names pass through unaltered whatever the
// locale.
std::string lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// State of one connection, owned by its thread and therefore unlocked. The database comes from the
// login and is replaced by kComInitDb.
struct Session {
  std::string user;
  std::string database;  // empty: none
};

// The housekeeping statements that interactive and batch clients send on
// their own, so that a stock command-line client can be pointed at the frontend.
std::shared_ptr<const Answer> client_statement(const std::string& sql, const Session& session) {
  std::string text = trim_statement(sql);
  // The lowercase copy is for matching only. Column titles use the text as typed, so "SELECT
  // Version()" gets a column named "Version()".
  std::string key = lower(text);
  // Any SET is acknowledged and has no effect. The text is already trimmed, so a bare "set" lacks
  // the space and does not match.
  if (key.rfind("set ", 0) == 0) {
    auto answer = std::make_shared<Answer>();
    answer->kind = Answer::Kind::Ok;
    return answer;
  }
  if (key.rfind("select ", 0) != 0) return nullptr;
  std::string expr = trim_statement(text.substr(7));
  std::string expr_key = lower(expr);
  if (expr_key == "@@version_comment limit 1") {
    return make_table_answer({"@@version_comment"},
                             {Row{std::string("simulated cluster frontend")}});
  }
  if (expr_key == "@@version" || expr_key == "version()") {
    return make_table_answer({expr}, {Row{std::string(kServerVersion)}});
  }
  if (expr_key == "database()" || expr_key == "schema()") {
    // Without a database the cell is absent rather than an empty string.
    Cell db = session.database.empty() ? Cell() : Cell(session.database);
    return make_table_answer({expr}, {Row{db}});
  }
  if (expr_key == "user()" || expr_key == "current_user()") {
    return make_table_answer({expr}, {Row{session.user + "@127.0.0.1"}});
  }
  // Null makes serve() reply with the syntax error.
  return nullptr;
}

// Sends the column count, one definition per column and an EOF packet; rows may only follow after
// that.
void write_result_header(Connection& conn, const Answer& answer) {
  std::string count;
  put_lenenc_int(count, answer.columns.size());
  conn.write_packet(count);
  for (const auto& name : answer.columns) conn.write_packet(column_definition(name));
  conn.write_packet(eof_packet());
}

// The first `row_count` rows of a result set, without its end: what a client
// has read when the answer breaks off part way.
void write_result_start(Connection& conn, const Answer& answer, size_t row_count) {
  write_result_header(conn, answer);
  // A cut after 0 rows still leaves the client with the complete header.
  if (row_count == 0 || !answer.rows) return;
  // The encoder gets the limit, and LimitReached breaks out of the generator in the middle of its
  // listing. That is the expected end here, so it is swallowed.
  RowEncoder rows(conn, row_count);
  try {
    answer.rows(rows);
  } catch (const RowEncoder::LimitReached&) {
  }
}

// `pause` runs before each row of a result set (see RowEncoder::set_pause).
void write_answer(Connection& conn, const Answer& answer, std::function<bool()> pause = {}) {
  switch (answer.kind) {
    case Answer::Kind::Ok:
      conn.write_packet(ok_packet());
      break;
    case Answer::Kind::Error:
      conn.write_packet(err_packet(answer.error_code, answer.sqlstate, answer.message));
      break;
    case Answer::Kind::ResultSet: {
      write_result_header(conn, answer);
      RowEncoder rows(conn);
      rows.set_pause(std::move(pause));
      if (answer.rows) answer.rows(rows);
      // A stopped listing gets no closing EOF packet, so the client cannot take it for a complete
      // one.
      if (rows.stopped()) return;
      conn.write_packet(eof_packet());
      break;
    }
    // Sends nothing; serve() returns on a Drop before it would call this.
    case Answer::Kind::Drop:
      break;
  }
  conn.flush();
}

}  // namespace

StatementLog::~StatementLog() {
  if (file_) std::fclose(file_);
}

void StatementLog::open(const std::string& path) {
  // Append mode keeps the entries of earlier runs. file_ is set without the lock, so open() must
  // be done before connection threads record anything.
  file_ = std::fopen(path.c_str(), "a");
  if (!file_)
    throw std::runtime_error("cannot open the statement log " + path + ": " + std::strerror(errno));
}

void StatementLog::record(const std::string& statement) {
  // Without an opened file, recording does nothing, which makes the log optional.
  if (!file_) return;
  std::string line;
  line.reserve(statement.size() + 1);
  for (char c : statement) {
    // Escaping keeps each entry on one line. The backslash itself is doubled so that a real
    // newline, written as \n, differs from a typed backslash and n, written as \\n.
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  // The line is built before locking and written in one call under the lock, so entries from
  // different connections do not mix. The flush lets a reader see the entry at once.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

Server::Server(const Cluster& cluster, int latency_ms, StatementLog& log)
    : cluster_(cluster), latency_ms_(latency_ms), log_(log) {}

Server::~Server() {
  if (listen_fd_ >= 0) close(listen_fd_);
}

// Returns the port actually bound, which matters for port 0, where the system picks a free one. On
// failure it throws, and a socket already opened is closed by the destructor.
int Server::listen(int port) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  // Lets a restarted frontend bind its port again while old connections linger in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error(
        fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(errno)));
  }
  if (::listen(listen_fd_, 128) != 0)
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Blocks until stop() or an accept error that cannot be retried. False means some clients were
// still active after the final wait: their detached threads go on using this Server, so it must
// not be destroyed then.
bool Server::run() {
  while (!stopping_) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_) break;
      // Out of descriptors: the pause gives clients time to leave, where an immediate retry would
      // spin.
      if (errno == EMFILE || errno == ENFILE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      break;
    }
    int one = 1;
    // Replies are small, and Nagle's algorithm could hold them back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard lock(mutex_);
      // Checked again under the lock that stop() takes. A client accepted just before the stop
      // would otherwise be added after stop() had gone through client_fds_, and nothing would shut
      // it down.
      if (stopping_) {
        close(fd);
        break;
      }
      client_fds_.insert(fd);
      // Counted before the thread starts, so the final wait cannot overlook a thread that has yet
      // to run.
      ++active_;
    }
    uint32_t id = next_connection_id_++;
    std::thread([this, fd, id] {
      // The slots inside serve() lock mutex_ when they are released, so this thread may lock it
      // only after serve() has returned.
      serve(fd, id);
      std::lock_guard lock(mutex_);
      // Removed and closed under one lock: once closed, the number can be reused, and stop() must
      // not shut down a stranger's socket.
      client_fds_.erase(fd);
      close(fd);
      --active_;
      changed_.notify_all();
    }).detach();
  }
  // Connection threads notice the closed sockets at once; give them a moment.
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(2), [this] { return active_ == 0; });
}

// Locks mutex_, so it must not be called with that lock held or from a signal handler. Setting the
// flag under the lock ensures that a waiter cannot check it, miss the change and then sleep
// through the notification.
void Server::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  // Wakes accept() on Linux; the descriptor itself is closed by the destructor.
  shutdown(listen_fd_, SHUT_RDWR);
  // Shut down but not closed: blocked reads return, while each descriptor stays with its
  // connection thread.
  for (int fd : client_fds_) shutdown(fd, SHUT_RDWR);
  changed_.notify_all();
}

// True once the whole delay has passed, false as soon as the server stops. The condition tests
// stopping_ alone, so notifications about freed slots do not shorten the delay.
bool Server::wait_for(int delay_ms) {
  if (delay_ms <= 0) return !stopping_;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(delay_ms), [this] { return stopping_.load(); });
  return !stopping_;
}

// Holds one place among the logged-in clients for as long as the object lives; the caller must
// check taken(). A stop also ends the wait and grants the place, even beyond the limit.
Server::LoginSlot::LoginSlot(Server& server) : server_(server) {
  const int limit = server_.cluster_.max_connections();
  std::unique_lock lock(server_.mutex_);
  // Clients that just quit may still be counted for a moment; a login waits
  // briefly for them, so that only logins beyond the limit are refused.
  taken_ = limit == 0 || server_.changed_.wait_for(lock, std::chrono::milliseconds(200), [&] {
    return server_.logged_in_ < limit || server_.stopping_;
  });
  // Still under the lock of the check, so two logins cannot both get the last place.
  if (taken_) ++server_.logged_in_;
}

Server::LoginSlot::~LoginSlot() {
  // A refused login was never counted and must not lower the counter.
  if (!taken_) return;
  std::lock_guard lock(server_.mutex_);
  --server_.logged_in_;
  server_.changed_.notify_all();
}

// Works like LoginSlot but counts clients from before the greeting, including those that never log
// in.
Server::GreetingSlot::GreetingSlot(Server& server) : server_(server) {
  const int limit = server_.cluster_.max_greeted();
  std::unique_lock lock(server_.mutex_);
  // As for logins: a client that just left may still be counted for a moment.
  taken_ = limit == 0 || server_.changed_.wait_for(lock, std::chrono::milliseconds(200), [&] {
    return server_.greeted_ < limit || server_.stopping_;
  });
  if (taken_) ++server_.greeted_;
}

Server::GreetingSlot::~GreetingSlot() {
  if (!taken_) return;
  std::lock_guard lock(server_.mutex_);
  --server_.greeted_;
  server_.changed_.notify_all();
}

// Returns whether the login is accepted; a lost connection counts as refusal. It may exchange
// further packets, so it has to run before the OK packet is sent.
bool Server::authenticate(Connection& conn, LoginRequest& login, const std::string& scramble) {
  const std::string& mechanism = cluster_.auth_switch();
  const uint32_t caps = login.capabilities & kServerCapabilities;
  std::string payload;
  uint8_t seq = 0;
  if (mechanism.empty()) {
    if ((caps & kClientPluginAuth) && !login.plugin.empty() && login.plugin != kNativePlugin) {
      // Ask the client to answer the same scramble with mysql_native_password.
      conn.write_packet(switch_request(kNativePlugin, scramble + '\0'));
      if (!conn.flush() || !conn.read_packet(payload, seq)) return false;
      // Both the check below and the "using password" text in serve() then refer to the new
      // answer.
      login.auth = payload;
    }
    return login.user == cluster_.user() &&
           native_password_matches(cluster_.password(), scramble, login.auth);
  }

  // A staged switch: every answer is recorded, so that a test can tell what
  // the client revealed.
  const auto ask = [&](std::string_view data) {
    conn.write_packet(switch_request(mechanism, data));
    if (!conn.flush() || !conn.read_packet(payload, seq)) return false;
    log_.record("[login] " + mechanism + " answer: " + payload);
    return true;
  };
  const auto next_question = [&](uint8_t type, std::string_view prompt) {
    // Later questions carry just a type byte and the prompt, without the 0xFE and plugin name of
    // the switch request.
    std::string question(1, static_cast<char>(type));
    question.append(prompt);
    conn.write_packet(question);
    if (!conn.flush() || !conn.read_packet(payload, seq)) return false;
    log_.record("[login] " + mechanism + " answer: " + payload);
    return true;
  };
  // Combined with the result only after the questions, so an unknown user is asked too and the
  // answers are recorded.
  const bool user_matches = login.user == cluster_.user();
  if (mechanism == "mysql_clear_password") {
    // The client sends the password with a closing NUL, which is part of the comparison; an empty
    // password arrives as a single NUL.
    return ask("") && user_matches && payload == cluster_.password() + '\0';
  }
  if (mechanism == "dialog") {
    std::string first(1, static_cast<char>(kDialogPasswordQuestion));
    first.append("Password: ");
    if (!ask(first)) return false;
    // Has to be worked out now, because the next answer overwrites payload. That second answer is
    // recorded but not compared with anything.
    const bool password_matches = payload == cluster_.password() + '\0';
    return next_question(kDialogLastOrdinaryQuestion, "Verification code: ") && user_matches &&
           password_matches;
  }
  if (mechanism == "mysql_old_password") {
    // The old mechanism's answer is not checked: any answer logs in.
    return ask(scramble.substr(0, 8) + '\0') && user_matches;
  }
  // Any other mechanism is offered the scramble and refused whatever it says.
  ask(scramble + '\0');
  return false;
}

void Server::hold_until_client_leaves(int fd) {
  while (!stopping_) {
    // The 100 ms timeout lets the loop notice a stop. Any event ends the hold, bytes sent by the
    // client as well as its departure.
    pollfd watch{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&watch, 1, 100) != 0) return;
  }
}

void Server::close_after_answer(Connection& conn, int fd, const Answer& answer) {
  // Corked, the answer and the end of the stream leave in one segment: the
  // client has both once it has the answer.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  write_answer(conn, answer);
  // Ends only the sending side and releases the corked data; the descriptor is closed later by the
  // thread in run().
  shutdown(fd, SHUT_WR);
}

// The thread in run() closes fd afterwards, so each way out is a plain return. The greeting slot
// is declared first and thus released last, covering the whole connection.
void Server::serve(int fd, uint32_t connection_id) {
  // A frontend that accepts more clients than it serves: the client waits
  // for a greeting that never comes.
  GreetingSlot greeting(*this);
  if (!greeting.taken()) {
    hold_until_client_leaves(fd);
    return;
  }
  Connection conn(fd);
  std::string scramble = make_scramble();
  conn.set_sequence(0);
  conn.write_packet(handshake_packet(connection_id, scramble));
  if (!conn.flush()) return;

  std::string payload;
  uint8_t seq = 0;
  if (!conn.read_packet(payload, seq)) return;
  LoginRequest login;
  if (!parse_login(payload, login)) {
    conn.write_packet(err_packet(1043, "08S01", "Bad handshake"));
    conn.flush();
    return;
  }
  // Recorded before any check, so refused logins appear as well. Only the size of the answer is
  // written here.
  if (cluster_.log_logins()) {
    log_.record(login.wants_ssl ? std::string("[login] request for TLS")
                                : "[login] login of user " + login.user + " with a " +
                                      std::to_string(login.auth.size()) + "-byte answer");
  }
  if (login.wants_ssl) {
    conn.write_packet(err_packet(1043, "08S01", "This frontend does not offer SSL"));
    conn.flush();
    return;
  }
  if (!authenticate(conn, login, scramble)) {
    conn.write_packet(
        err_packet(1045, "28000",
                   fmt::format("Access denied for user '{}'@'127.0.0.1' (using password: {})",
                               login.user, login.auth.empty() ? "NO" : "YES")));
    conn.flush();
    return;
  }
  const int max_logins = cluster_.max_logins();
  // fetch_add returns the count before this login: with a limit of 2, the values 0 and 1 pass and
  // 2 is refused. A login that then fails to get a LoginSlot has still used up one.
  if (max_logins > 0 && logins_.fetch_add(1) >= max_logins) {
    conn.write_packet(err_packet(1040, "08004", "Too many connections"));
    conn.flush();
    return;
  }
  // Lives until serve() returns, so the place is freed when the client quits or is lost.
  LoginSlot slot(*this);
  if (!slot.taken()) {
    conn.write_packet(err_packet(1040, "08004", "Too many connections"));
    conn.flush();
    return;
  }
  conn.write_packet(ok_packet());
  if (!conn.flush()) return;

  Session session{login.user, login.database};
  while (!stopping_) {
    if (!conn.read_packet(payload, seq)) return;
    if (payload.empty()) return;
    auto command = static_cast<uint8_t>(payload[0]);
    std::string argument = payload.substr(1);
    switch (command) {
      case kComQuit:
        return;
      case kComPing:
        conn.write_packet(ok_packet());
        break;
      case kComInitDb:
        // Any name is accepted without looking it up in the cluster.
        session.database = argument;
        conn.write_packet(ok_packet());
        break;
      case kComQuery: {
        // Comes before the lookup, so statements that are stalled, dropped or unknown are logged
        // too.
        log_.record(argument);
        const Override* entry = cluster_.find_override(argument);
        // An override that is used up is ignored entirely, including its delay and faults.
        if (entry && !entry->take()) entry = nullptr;
        std::shared_ptr<const Answer> answer =
            entry && entry->answer ? entry->answer : cluster_.model_answer(argument);
        if (!answer) answer = client_statement(argument, session);
        if (!answer) {
          std::string shown = argument.size() > 200 ? argument.substr(0, 200) + "..." : argument;
          answer = make_error_answer(
              1064, "42000",
              "You have an error in your SQL syntax; the simulated frontend does not "
              "know the statement: " +
                  shown);
        }
        // Both delays add up and precede every kind of reply, errors included.
        if (!wait_for(latency_ms_ + (entry ? entry->delay_ms : 0))) return;
        if (entry && entry->after_rows) {
          // Presupposes a result set of the cluster's own for this text. An Error answer is not
          // sent here but by write_answer() below, right after the cut rows.
          write_result_start(conn, *cluster_.model_answer(argument), *entry->after_rows);
          if (answer->kind == Answer::Kind::Drop) {
            // Without this the rows written so far might never leave the buffer before the drop.
            conn.flush();
            return;
          }
        }
        if (answer->kind == Answer::Kind::Drop) return;
        if (entry && entry->stall) {
          hold_until_client_leaves(fd);
          return;
        }
        // This path passes no pause, so row_delay_ms has no effect together with close_after.
        if (entry && entry->close_after) {
          close_after_answer(conn, fd, *answer);
          return;
        }
        std::function<bool()> pause;
        if (entry && entry->row_delay_ms > 0) {
          // Waiting through wait_for() lets a stop interrupt a slow listing between two rows.
          pause = [this, delay = entry->row_delay_ms] { return wait_for(delay); };
        }
        write_answer(conn, *answer, std::move(pause));
        if (conn.failed()) return;
        break;
      }
      default:
        conn.write_packet(err_packet(1047, "08S01", "Unknown command"));
        break;
    }
    if (!conn.flush()) return;
  }
}

}  // namespace frontend
