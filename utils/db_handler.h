#pragma once
// DbHanlder: one client connection to the frontend and the result of its last
// statement. Statements run one at a time; a failed statement is printed and
// becomes an empty result, so callers see "nothing found".
//
// This is the only module that includes the client library's header.

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/connection_options.h"

struct st_mysql;
struct st_mysql_res;

// A value as the server sent it: text, or std::nullopt for SQL NULL.
// Views stay valid while the QueryResult (or a copy of it) lives.
using Value = std::optional<std::string_view>;

// Column descriptor; the name comes first.
struct Field {
  std::string name;
};

// A view of one row's values in column order.
class Row {
 public:
  Row() = default;
  // `lengths` may be null for a row laid out as the client library stores
  // one: every value followed by a NUL byte and the next value, and
  // values[size] pointing just past the last one. Lengths then follow from
  // the pointers.
  Row(const char* const* values, const uint32_t* lengths, size_t size)
      : values_(values), lengths_(lengths), size_(size) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Value operator[](size_t column) const {
    if (values_[column] == nullptr) return std::nullopt;
    return std::string_view(values_[column], lengths_ ? lengths_[column] : stored_length(column));
  }

 private:
  size_t stored_length(size_t column) const {
    size_t next = column + 1;
    while (values_[next] == nullptr) ++next;  // values_[size_] is never null
    return static_cast<size_t>(values_[next] - values_[column]) - 1;
  }

  const char* const* values_ = nullptr;
  const uint32_t* lengths_ = nullptr;
  size_t size_ = 0;
};

// The rows of one result, in the order the server sent them. Holds the bytes
// that its Row views point into (the client library's stored result, or owned
// strings), so a large listing is never copied cell by cell.
class Rows {
 public:
  Rows() = default;
  // Owned rows, for results built in memory; rows may differ in length.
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

  // Used by the connection to fill a result; not for callers.
  struct RowRef {
    const char* const* values;
    size_t first_length;
    uint32_t size;
  };
  void reserve(size_t row_count, size_t cell_count);
  void add_row(const char* const* values, const unsigned long* lengths, uint32_t size);
  // A row of the client library's stored result: its lengths are only kept
  // when they do not follow from the pointers (see Row).
  void add_stored_row(const char* const* values, const unsigned long* lengths, uint32_t size);
  void keep_alive(std::shared_ptr<const void> storage) { storage_ = std::move(storage); }

 private:
  void keep_lengths_of_stored_rows();

  std::shared_ptr<const void> storage_;
  std::vector<RowRef> rows_;
  std::vector<uint32_t> lengths_;
  // True while every row's lengths follow from its pointers, so none are kept.
  bool stored_layout_ = false;
};

// What `query` returns: column descriptors and rows. Both are empty after a
// failed statement and for statements without a result set.
struct QueryResult {
  std::vector<Field> fields;
  Rows data;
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
  explicit DbHanlder(std::string user, std::string passwd = "", std::string db = "",
                     std::string host = "localhost", int port = 9030,
                     std::ostream& out = std::cout);
  ~DbHanlder();
  DbHanlder(const DbHanlder&) = delete;
  DbHanlder& operator=(const DbHanlder&) = delete;

  // Connects over TCP with character set "utf8" and the default database
  // (none when empty). Prints "connect successful" (when `announce_success`),
  // or "connect failed" (always) and throws ConnectError.
  void open(bool announce_success = true);

  // Sends the statement text as given and fetches its whole result. A failed
  // statement prints one line with the error number and message and returns
  // an empty result; there is no reconnection.
  QueryResult query(std::string_view sql);

  // Rows as name/value maps: names are the first item of each descriptor,
  // values pair with names position by position up to the shorter of the two,
  // and a later column wins over an earlier one of the same name.
  static std::vector<NamedRow> format(const std::vector<Field>& fields, const Rows& result);

  // Where this connection prints its lines (standard output by default).
  void set_output(std::ostream& out) { out_ = &out; }

  // True once the connection can no longer be used: a statement failed
  // because it was lost, timed out or left it in an unknown state, or the
  // frontend closed it after an answer. Every later statement on it fails.
  bool connection_lost() const { return connection_lost_; }

  // Ends the statement in flight (it fails as a lost connection) and every
  // later one. Safe to call from another thread.
  void interrupt() const;

  std::string host;
  std::string user;
  std::string passwd;
  int port;
  std::string dbName;
  std::string charset = "utf8";
  // Set before `open`.
  TlsSettings tls;
  int timeout_seconds = kDefaultTimeoutSeconds;  // 0: wait for ever

 private:
  struct ConnectionCloser {
    void operator()(st_mysql* connection) const;
  };
  std::unique_ptr<st_mysql, ConnectionCloser> currentConn;
  // The stored result of the last statement, shared with the QueryResult
  // that was handed out for it.
  std::shared_ptr<st_mysql_res> cursor;
  std::ostream* out_;
  bool connection_lost_ = false;
  // A second descriptor of the connection's socket, so that `interrupt` can
  // shut the socket down whatever the client library does with its own.
  int interrupt_fd_ = -1;

  // `system_error` is errno right after the failed call.
  void report_failure(st_mysql* connection, int system_error);
  // After every statement: a connection whose frontend has gone is lost.
  void note_connection_state(st_mysql* connection);
  void mark_lost(st_mysql* connection);
};
