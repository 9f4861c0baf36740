#pragma once
// What a statement answers, and the interface through which statements are
// run: values, rows and results as the frontend sends them, and how a
// statement ended.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  // closed it by the time the failure was reported. Every later statement on
  // it fails too. A statement that succeeds does not look whether the
  // frontend closed the connection after answering it (see
  // DbHanlder::connection_lost).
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

// Rows as name/value maps: names are the first item of each descriptor,
// values pair with names position by position up to the shorter of the two,
// and a later column wins over an earlier one of the same name.
std::vector<NamedRow> named_rows(const std::vector<Field>& fields, const Rows& result);

// The statements the inspection layer runs, as it sees them: DbHanlder runs
// them on a connection to the frontend; tests answer them in-process.
class Statements {
 public:
  virtual ~Statements() = default;
  // Hands each row of the statement's result to `reader` as it arrives. A
  // statement that fails, also after some rows, returns a failed status.
  virtual StatementStatus stream(std::string_view sql, RowReader& reader) = 0;
  // The same, collecting the whole result; a failed statement gives empty
  // descriptors and rows.
  virtual QueryResult query(std::string_view sql) = 0;
};
