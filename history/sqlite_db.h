#pragma once
// A thin owner of a SQLite connection and its prepared statements: every value
// goes in through a bound parameter, every failure becomes a HistoryError that
// names the file and what SQLite said.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "utils/time_limit.h"

namespace history {

// The history file could not be opened, read or written. The run goes on and
// reports this as one of its problems; the file is left as it was.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteDb;

// One prepared statement. Parameters are numbered from 1; columns from 0.
class Statement {
 public:
  Statement(SqliteDb& db, std::string_view sql);

  Statement& bind(int index, int64_t value);
  // NULL when `value` is not a finite number.
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  // Binds the text without a copy: it must stay as it is until the
  // statement is reset.
  Statement& bind_borrowed(int index, std::string_view text);
  // Bytes as a blob, without a copy: they must stay until the next step.
  Statement& bind_blob_borrowed(int index, std::string_view bytes);
  Statement& bind(int index, const std::optional<double>& value);
  Statement& bind_optional(int index, const std::optional<std::string>& text);
  Statement& bind_null(int index);

  // Advances to the next row; false when the statement is done.
  bool step();
  // Runs a statement that returns no rows (or whose rows do not matter).
  void run();
  // Ready for new parameters and a new run.
  void reset();

  int64_t column_int(int column) const;
  double column_double(int column) const;
  // Absent for NULL and for a value that is not a finite number.
  std::optional<double> column_optional_double(int column) const;
  std::optional<int64_t> column_optional_int(int column) const;
  std::string column_text(int column) const;
  // The text of a column without a copy: valid until the next step or reset.
  std::string_view column_view(int column) const;
  bool column_is_null(int column) const;
  // A blob's bytes, valid until the next step.
  std::string_view column_blob(int column) const;
  std::optional<std::string> column_optional_text(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  void check_bind(int code);

  SqliteDb& db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

class SqliteDb {
 public:
  enum class Mode {
    read_write,
    read_only,
    // Read as the file lies on disk, without locks or journals: nothing is
    // made beside the file. Only for a file no connection holds.
    read_as_it_lies,
  };

  // Opens an existing file; never creates one. The connection distrusts the
  // file: no symbolic link is followed, the schema cannot be written through
  // it, and no trigger, view or function-bearing schema object of the file
  // runs (a file is checked for objects of its own before anything else).
  explicit SqliteDb(const std::string& path, Mode mode = Mode::read_write);

  // Runs statements that take no parameters (schema, pragmas, transactions);
  // `doing` names the step in a failure's message.
  void execute(const char* sql, std::string_view doing = "writing it");
  // The first column of the first row of a statement without parameters.
  int64_t single_int(const char* sql);
  std::string single_text(const char* sql);

  // True when the file was opened read-only (the system refused writing).
  bool read_only() const;
  // Waits up to this long for another writer's lock before giving up, and
  // never past the run's time limit (--max-time).
  void set_busy_timeout(int milliseconds);

  // A HistoryError for the SQLite result `code`: what was being done, the
  // file, and SQLite's words for it. Once the run's time limit has passed,
  // TimeLimitReached instead: the step was cut by the limit.
  [[noreturn]] void fail(int code, std::string_view doing) const;

  sqlite3* handle() const { return db_.get(); }
  const std::string& path() const { return path_; }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  // How long a lock is waited for; kept apart so that its place does not
  // move with the object.
  struct LockWait {
    std::chrono::milliseconds timeout{0};
    std::chrono::steady_clock::time_point started{};
  };
  static int wait_for_lock(void* wait, int attempts);
  void bound_by_time_limit();

  std::string path_;
  std::unique_ptr<sqlite3, Closer> db_;
  std::unique_ptr<LockWait> lock_wait_ = std::make_unique<LockWait>();
  // Interrupts the statement in flight when the run's time limit passes;
  // goes before the connection closes.
  std::unique_ptr<time_limit::Watch> time_limit_watch_;
};

// A write transaction taken at once (BEGIN IMMEDIATE), so that a second
// writer waits for the lock from the start instead of failing halfway; rolled
// back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(SqliteDb& db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit();

 private:
  SqliteDb& db_;
  bool open_ = true;
};

// A read transaction (BEGIN): the statements read inside it see one state of
// the file, whatever other runs record meanwhile. Ended when it goes.
class ReadTransaction {
 public:
  explicit ReadTransaction(SqliteDb& db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  SqliteDb& db_;
};

}  // namespace history
