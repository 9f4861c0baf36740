#pragma once
// DbHanlder: one client connection to the frontend. Statements run one at a
// time, either streamed row by row to a reader or collected whole; a failed
// statement is printed and reported in its status, and its rows count for
// nothing, so callers see "nothing found".
//
// This is the only module that includes the client library's header.

#include <cstdint>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/connection_settings.h"

struct st_mysql;
struct st_mysql_res;
class LoginWatch;

// A value as the server sent it: text, or std::nullopt for SQL NULL.
// Views into a QueryResult stay valid while it (or a copy of it) lives;
// views into a streamed row only during the call that hands it over.
using Value = std::optional<std::string_view>;

// Column descriptor; the name comes first.
struct Field {
  std::string name;
};

// A view of one row's values in column order: the value pointers (null for
// SQL NULL) and their lengths, as the client library hands out a fetched row.
class Row {
 public:
  Row() = default;
  Row(const char* const* values, const unsigned long* lengths, size_t size)
      : values_(values), lengths_(lengths), size_(size) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Value operator[](size_t column) const {
    if (values_[column] == nullptr) return std::nullopt;
    return std::string_view(values_[column], lengths_[column]);
  }

 private:
  const char* const* values_ = nullptr;
  const unsigned long* lengths_ = nullptr;
  size_t size_ = 0;
};

// The rows of one result, in the order the server sent them, with their own
// copy of the bytes. Copies share those bytes, so a copy stays valid after
// the original is gone.
class Rows {
 public:
  Rows() = default;
  // Rows may differ in length.
  static Rows from_values(const std::vector<std::vector<std::optional<std::string>>>& rows);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  Row operator[](size_t index) const;

  class const_iterator {
   public:
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const Rows* rows, size_t index) : rows_(rows), index_(index) {}
    Row operator*() const { return (*rows_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      auto copy = *this;
      ++index_;
      return copy;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const Rows* rows_ = nullptr;
    size_t index_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, rows_.size()}; }

  // Appends a copy of the row's values: the client library reuses the
  // buffers of a fetched row for the next one.
  void add_row(const Row& row);

 private:
  struct Storage {
    // One text per row holding its values back to back; a deque never moves
    // its elements, so the cells may point into them.
    std::deque<std::string> bytes;
    std::vector<const char*> cells;
    std::vector<unsigned long> lengths;
  };
  struct RowRef {
    size_t first_cell;
    size_t size;
  };
  std::shared_ptr<Storage> storage_;
  std::vector<RowRef> rows_;
};

// How a statement ended. A failed statement has printed its one description
// line; its rows, if any arrived, count for nothing.
struct StatementStatus {
  bool failed = false;
  // The client library's error number; 0 when the statement did not fail.
  unsigned int error = 0;
  // The connection cannot be used any more: the statement failed because it
  // was lost, timed out or left it in an unknown state, or the frontend
  // closed it right after answering. Every later statement on it fails too.
  bool connection_lost = false;
  // The statement failed because the frontend sent nothing for the
  // connection's time-out.
  bool timed_out = false;
  // The description line that was printed, without its line break.
  std::string description;
};

// What `query` returns: column descriptors and rows, and how the statement
// ended. Descriptors and rows are empty after a failed statement and for
// statements without a result set.
struct QueryResult {
  std::vector<Field> fields;
  Rows data;
  StatementStatus status;
};

// Receives a result as it is fetched: the column descriptors once, then each
// row. A row's values are valid only during the call that hands it over.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual void columns(const std::vector<Field>& fields) = 0;
  virtual void row(const Row& row) = 0;
};

// One row as a map from column name to value. Built by `DbHanlder::format`;
// the name lookup is shared by all rows of a result.
class NamedRow {
 public:
  using ColumnIndex = std::unordered_map<std::string, std::vector<size_t>>;
  NamedRow(std::shared_ptr<const ColumnIndex> index, Row row)
      : index_(std::move(index)), row_(row) {}

  bool contains(std::string_view name) const { return position(name).has_value(); }
  // The value of the named column; std::out_of_range when the row has none.
  Value at(std::string_view name) const;
  // std::nullopt when the row has no such column.
  std::optional<Value> find(std::string_view name) const;

 private:
  std::optional<size_t> position(std::string_view name) const;
  std::shared_ptr<const ColumnIndex> index_;
  Row row_;
};

class DbHanlder {
 public:
  // Only stores the values; no input or output happens here.
  explicit DbHanlder(ConnectionSettings settings, std::ostream& out = std::cout);
  explicit DbHanlder(std::string user, std::string passwd = "", std::string db = "",
                     std::string host = "localhost", int port = 9030,
                     std::ostream& out = std::cout);
  ~DbHanlder();
  DbHanlder(const DbHanlder&) = delete;
  DbHanlder& operator=(const DbHanlder&) = delete;

  // Connects over TCP with character set "utf8" and the default database
  // (none when empty). Prints "connect successful" (when `announce_success`),
  // or "connect failed" (always) and throws ConnectError. When ssl_mode
  // requires TLS, a frontend that does not offer it gets nothing: the
  // connection ends before the login is sent.
  void open(bool announce_success = true);

  // Sends the statement text as given and hands each row of its result to
  // `reader` as it is fetched, so that no listing is held whole. A statement
  // that fails at any point, also after some rows were handed over, prints
  // one line with the error number and message and returns a failed status;
  // there is no reconnection.
  StatementStatus stream(std::string_view sql, RowReader& reader);

  // Like `stream`, but collects the whole result. A failed statement gives
  // empty descriptors and rows.
  QueryResult query(std::string_view sql);

  // Rows as name/value maps: names are the first item of each descriptor,
  // values pair with names position by position up to the shorter of the two,
  // and a later column wins over an earlier one of the same name.
  static std::vector<NamedRow> format(const std::vector<Field>& fields, const Rows& result);

  // Where this connection prints its lines (standard output by default).
  void set_output(std::ostream& out) { out_ = &out; }

  // The values this connection logs in with, to open another one like it.
  ConnectionSettings settings() const;

  // True once the connection cannot be used any more (see
  // StatementStatus::connection_lost).
  bool connection_lost() const { return connection_lost_; }

  // Ends the statement in flight (it fails as a lost connection) and every
  // later one. Safe to call from another thread.
  void interrupt() const;

 private:
  struct ConnectionCloser {
    void operator()(st_mysql* connection) const;
  };
  struct ResultCloser {
    void operator()(st_mysql_res* result) const;
  };

  // Why a connection whose ssl_mode requires TLS must not be used, or "" when
  // it may: checked after the login, whether it succeeded or not.
  std::string tls_refusal(st_mysql* connection, bool logged_in, const LoginWatch& watch) const;
  // `system_error` is errno right after the failed call.
  StatementStatus report_failure(st_mysql* connection, int system_error);
  // The status of a statement that did not fail, after checking that the
  // frontend is still there.
  StatementStatus succeeded(st_mysql* connection);
  void note_connection_state(st_mysql* connection);
  void mark_lost(st_mysql* connection);

  std::string host;
  std::string user;
  std::string passwd;
  int port;
  std::string dbName;  // the connection's default database; empty selects none
  std::string charset = "utf8";
  TlsSettings tls;
  int timeout_seconds;
  std::unique_ptr<st_mysql, ConnectionCloser> currentConn;
  // The result being read while a statement streams; empty between statements.
  std::unique_ptr<st_mysql_res, ResultCloser> cursor;
  std::ostream* out_;
  bool connection_lost_ = false;
  // A second descriptor of the connection's socket, so that `interrupt` can
  // shut the socket down whatever the client library does with its own.
  int interrupt_fd_ = -1;
};
