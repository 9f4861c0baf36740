#include "history/sqlite_db.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <thread>
#include <utility>

#include "utils/text.h"

namespace history {

namespace {

// What a result code means for the operator, in the words of this tool; the
// library's own message follows it. `system_error`: the errno of the failed
// system call, when there was one.
std::string meaning(int code, int system_error) {
  // SQLite reports a full disk as SQLITE_FULL and any other failed write as
  // SQLITE_IOERR_WRITE, among them one past the process's file-size limit
  // (whose signal is ignored); the errno it keeps is that of its last failed
  // system call, which may have followed the write.
  if ((code & 0xff) == SQLITE_FULL) return "cannot grow (disk full)";
  if (code == SQLITE_IOERR_WRITE) {
    struct rlimit limit {};
    if (system_error == ENOSPC) return "cannot grow (disk full)";
    if (system_error == EFBIG ||
        (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY))
      return "cannot grow (a write failed: file size limit reached)";
    return "cannot grow (a write failed: quota exceeded or device error)";
  }
  switch (code & 0xff) {
    case SQLITE_NOTADB:
      return "is not a SQLite database";
    case SQLITE_CORRUPT:
      return "is corrupt";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "stayed locked by another run longer than the time-out";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return "cannot be written";
    case SQLITE_FULL:
      return "cannot grow (disk full)";
    default:
      return "could not be used";
  }
}

// SQLite counts its memory under a global lock on every allocation; nothing
// here reads the count. This can only be chosen before the library starts,
// so once, before the first connection opens.
void leave_memory_uncounted() {
  static const int done = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)done;
}

}  // namespace

namespace {

// What the file could make the connection do beyond storing rows: a planted
// trigger or view runs inside every run that touches its table, and functions
// named in the schema run with the run's rights. The tool's own schema uses
// none of them.
void distrust_the_file(SqliteDb& db) {
  constexpr std::array<std::pair<int, int>, 4> kSettings = {{
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
      {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
  }};
  for (const auto& [setting, value] : kSettings) {
    const int code = sqlite3_db_config(db.handle(), setting, value, nullptr);
    if (code != SQLITE_OK) db.fail(code, "opening it");
  }
}

// The path as a URI naming the file immutable: every byte but the unreserved
// ones and the slashes written as %XX, so that no name can add a parameter.
std::string immutable_uri(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += c;
    } else {
      uri += fmt::format("%{:02X}", byte);
    }
  }
  return uri + "?mode=ro&immutable=1";
}

}  // namespace

SqliteDb::SqliteDb(const std::string& path, Mode mode) : path_(path) {
  leave_memory_uncounted();
  sqlite3* raw = nullptr;
  // No SQLITE_OPEN_CREATE: the caller creates the file with its own mode.
  // No mutex around every call: a connection is used by one thread at a time.
  int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX;
  std::string name = path;
  switch (mode) {
    case Mode::read_write:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::read_only:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case Mode::read_as_it_lies:
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = immutable_uri(path);
      break;
  }
  const int code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  db_.reset(raw);
  if (code != SQLITE_OK) fail(code, "opening it");
  distrust_the_file(*this);
  sqlite3_busy_handler(db_.get(), &SqliteDb::wait_for_lock, lock_wait_.get());
  bound_by_time_limit();
}

// A step in flight when the run's limit passes (--max-time, or the end of
// the service, which expires it) is interrupted by the limit's watcher; an
// interrupt that comes between two statements is lost to the next one, so
// every step also looks at the limit now and then. Both are set up without a
// deadline too, since the service's end expires the limit all the same.
void SqliteDb::bound_by_time_limit() {
  constexpr int kInstructionsBetweenLooks = 1000;
  sqlite3_progress_handler(
      db_.get(), kInstructionsBetweenLooks, [](void*) { return time_limit::reached() ? 1 : 0; },
      nullptr);
  sqlite3* const handle = db_.get();
  time_limit_watch_ = std::make_unique<time_limit::Watch>([handle] { sqlite3_interrupt(handle); });
  time_limit::check();
}

// Called by SQLite while another connection holds the lock: sleeps a little
// longer each time, and gives up at the time-out or once the run's time limit
// has passed or been expired.
int SqliteDb::wait_for_lock(void* wait, int attempts) {
  using namespace std::chrono;
  auto& lock_wait = *static_cast<LockWait*>(wait);
  const auto now = steady_clock::now();
  if (attempts == 0) lock_wait.started = now;
  auto give_up = lock_wait.started + lock_wait.timeout;
  if (const auto deadline = time_limit::deadline()) give_up = std::min(give_up, *deadline);
  if (now >= give_up || time_limit::reached()) return 0;
  const int step = std::min(attempts, 10);
  const milliseconds pause = std::min(milliseconds(1 + step * step), milliseconds(100));
  std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, give_up - now));
  return 1;
}

bool SqliteDb::read_only() const { return sqlite3_db_readonly(db_.get(), "main") == 1; }

void SqliteDb::set_busy_timeout(int milliseconds) {
  lock_wait_->timeout = std::chrono::milliseconds(milliseconds);
}

void SqliteDb::fail(int code, std::string_view doing) const {
  time_limit::check();
  const char* detail = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code);
  const int system_error = db_ ? sqlite3_system_errno(db_.get()) : 0;
  throw HistoryError(printable_line(fmt::format("History file {} {} ({}: {})", path_,
                                                meaning(code, system_error), doing, detail)));
}

void SqliteDb::execute(const char* sql, std::string_view doing) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  sqlite3_free(message);
  if (code != SQLITE_OK) fail(code, doing);
}

int64_t SqliteDb::single_int(const char* sql) {
  Statement statement(*this, sql);
  return statement.step() ? statement.column_int(0) : 0;
}

std::string SqliteDb::single_text(const char* sql) {
  Statement statement(*this, sql);
  return statement.step() ? statement.column_text(0) : std::string();
}

Statement::Statement(SqliteDb& db, std::string_view sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  const int code = sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  statement_.reset(raw);
  if (code != SQLITE_OK) db.fail(code, "reading it");
}

void Statement::check_bind(int code) {
  if (code != SQLITE_OK) db_.fail(code, "binding a value");
}

Statement& Statement::bind(int index, int64_t value) {
  check_bind(sqlite3_bind_int64(statement_.get(), index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  // A figure that is not a finite number is kept as missing: SQLite would
  // keep an infinity, which no later computation can use.
  if (!std::isfinite(value)) return bind_null(index);
  check_bind(sqlite3_bind_double(statement_.get(), index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  check_bind(sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_borrowed(int index, std::string_view text) {
  check_bind(sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_STATIC,
                                 SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob_borrowed(int index, std::string_view bytes) {
  // Never a null pointer: an empty value is an empty blob, not NULL.
  static const char kNothing = 0;
  check_bind(sqlite3_bind_blob64(statement_.get(), index, bytes.empty() ? &kNothing : bytes.data(),
                                 bytes.size(), SQLITE_STATIC));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<double>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_optional(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  check_bind(sqlite3_bind_null(statement_.get(), index));
  return *this;
}

bool Statement::step() {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The statement keeps the error until it is reset; reset it so that the
  // connection can roll back cleanly.
  sqlite3_reset(statement_.get());
  db_.fail(code, "reading or writing it");
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
}

int64_t Statement::column_int(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

double Statement::column_double(int column) const {
  return sqlite3_column_double(statement_.get(), column);
}

std::optional<double> Statement::column_optional_double(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
  // A file written by other means may hold an infinity: read as missing.
  const double value = column_double(column);
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<int64_t> Statement::column_optional_int(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
  return column_int(column);
}

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

std::string_view Statement::column_blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return bytes ? std::string_view(bytes, static_cast<size_t>(size)) : std::string_view();
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::string_view Statement::column_view(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return text ? std::string_view(text, static_cast<size_t>(size)) : std::string_view();
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
  return column_text(column);
}

WriteTransaction::WriteTransaction(SqliteDb& db) : db_(db) {
  db_.execute("BEGIN IMMEDIATE", "waiting for its lock");
}

WriteTransaction::~WriteTransaction() {
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit() {
  db_.execute("COMMIT");
  open_ = false;
}

ReadTransaction::ReadTransaction(SqliteDb& db) : db_(db) { db_.execute("BEGIN", "reading it"); }

// Nothing was written: ending it either way only lets go of the snapshot.
ReadTransaction::~ReadTransaction() {
  sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace history
