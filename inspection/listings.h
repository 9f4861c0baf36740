#pragma once
// Readers of the per-table listings and of the texts in them: the partition
// summary, the tablet sizes, the definition row and its replication test
// (size texts are read by utils/sizes.h).
//
// A reader is fed a listing's column descriptors and then its rows one at a
// time (it is a RowReader for Statements::stream), and gives its result once
// the listing has ended. A row it cannot read does not stop it at once: the
// statement may still fail later, and a failed statement counts as an empty
// listing whatever rows came before the failure. So the reader keeps the
// first error, ignores the rows after it, and raises it only from `finish`,
// which the caller reaches for a listing that arrived whole (see
// `read_listing`).

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/records.h"
#include "inspection/tablet_figures.h"
#include "utils/statements.h"

// True when `definition` holds `"replication_num" = "N"` (N the replica in
// plain decimal, or None when absent), letter case aside. Only ASCII letters
// are folded: the searched text is ASCII, and no other character folds onto
// one of its letters in a way that could complete a match.
bool declares_replication(std::string_view definition, std::optional<int64_t> replica);

// Positions of the named column, last first: like named_rows, the
// later of two same-named columns wins, as far as a row reaches it.
std::vector<size_t> column_positions(const std::vector<Field>& fields, std::string_view name);

// The value of the first of `positions` that the row reaches; std::nullopt
// when it reaches none (the column is missing).
std::optional<Value> value_at(const std::vector<size_t>& positions, const Row& row);

// Keeps the first error a row raised and ignores the rows after it.
class ListingReader : public RowReader {
 public:
  void row(const Row& row) final;

 protected:
  virtual void read(const Row& row) = 0;
  // Raises the kept error, if any.
  void raise_kept_error() const;
  bool failed_row() const { return static_cast<bool>(error_); }

 private:
  std::exception_ptr error_;
};

// The partition listing summed up, with an entry per partition. A row that cannot be read (a
// missing column, a ReplicationNum or Buckets that is null or not a whole number, a DataSize that
// is not a size, a replica count past 64 bits) raises std::invalid_argument from `finish`.
//
// Only the lists `Kept` names are collected: the sums are always made.
class PartitionReader : public ListingReader {
 public:
  struct Kept {
    // PartitionSummary::replica_partition, the names alone.
    bool replica_names = true;
    // PartitionSummary::partitions.
    bool partitions = true;
    // PartitionSummary::replica_partition_sizes.
    bool replica_sizes = false;
  };

  explicit PartitionReader(std::optional<int64_t> replica) : replica_(replica) {}
  PartitionReader(std::optional<int64_t> replica, Kept kept) : replica_(replica), kept_(kept) {}
  void columns(const std::vector<Field>& fields) override;
  PartitionSummary finish() &&;

 private:
  void read(const Row& row) override;

  std::optional<int64_t> replica_;
  Kept kept_;
  std::vector<size_t> replication_num_, buckets_, name_, data_size_;
  PartitionSummary summary_;
};

// The tablet listing as an accumulator fed one row at a time: each row's
// DataSize in bytes and, where the listing has that column, its BackendId,
// into the table's spread figures. A size that is missing, null, empty or not
// a size raises TableMeasureError (naming the tablet and the table) from
// `finish`.
class TabletReader : public ListingReader {
 public:
  TabletReader(std::string db, std::string table) : db_(std::move(db)), table_(std::move(table)) {}
  void columns(const std::vector<Field>& fields) override;
  // The sizes and backend totals; all sizes are kept, so that the spread is
  // computed exactly.
  TabletFiguresBuilder finish() &&;

 private:
  void read(const Row& row) override;

  std::string db_, table_;
  std::vector<size_t> data_size_, backend_, state_;
  TabletFiguresBuilder tablets_;
};

// The backend listing, a backend a row: BackendId (a row without it raises
// std::invalid_argument from `finish`), the host from the first of the
// columns Host and IP the listing has, and where present Alive ("true" or
// "false", letter case aside), TabletNum and DataUsedCapacity (a size text).
// A value that does not read leaves that figure absent.
//
// A backend is one id: rows that repeat an id make one backend, in the place
// of its first row, that is down when any of its rows is down (else alive
// when one is alive), and has each other figure from the first row that
// gives it; `repeated` names such ids.
class BackendReader : public ListingReader {
 public:
  // An id the listing names on more than one row.
  struct Repeated {
    std::string id;
    size_t rows = 0;

    bool operator==(const Repeated&) const = default;
  };

  void columns(const std::vector<Field>& fields) override;
  std::vector<BackendFacts> finish() &&;
  // In the order of their first rows.
  const std::vector<Repeated>& repeated() const { return repeated_; }

 private:
  void read(const Row& row) override;
  void add(BackendFacts backend);

  std::vector<size_t> id_, host_, alive_, tablets_, data_;
  std::vector<BackendFacts> backends_;
  std::map<std::string, size_t, std::less<>> position_;  // id to its place in backends_
  std::vector<Repeated> repeated_;
};

// The first row of the definition listing, by position; later rows are
// ignored. A listing without rows raises TableMeasureError from `finish`.
class DefinitionReader : public ListingReader {
 public:
  DefinitionReader(std::string db, std::string table)
      : db_(std::move(db)), table_(std::move(table)) {}
  void columns(const std::vector<Field>&) override {}
  std::vector<std::optional<std::string>> finish() &&;

 private:
  void read(const Row& row) override;

  std::string db_, table_;
  std::optional<std::vector<std::optional<std::string>>> first_;
};

// Streams `sql` into `reader`. After a failed statement the reader is as if
// it had read an empty listing: nothing of the rows that came before the
// failure survives.
template <class Reader>
StatementStatus read_listing(Statements& db, std::string_view sql, Reader& reader) {
  Reader unfed = reader;
  const StatementStatus status = db.stream(sql, reader);
  if (status.failed) reader = std::move(unfed);
  return status;
}
