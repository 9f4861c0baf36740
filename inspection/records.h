#pragma once
// Plain records of the inspection layer.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inspection/ordered_map.h"
#include "inspection/partition_list.h"

// Database name (after the colon rule) to the database id as the cluster lists it.
using DatabaseMap = InsertionOrderedMap<std::optional<std::string>>;

// Database name to its OLAP table names in listing order; a null name is kept
// (and skipped when measuring).
using TableMap = InsertionOrderedMap<std::vector<std::optional<std::string>>>;

// What the partition listing says about one table. Sizes in bytes.
struct PartitionSummary {
  int64_t replica_counts = 0;
  double data_size = 0;
  std::vector<std::string> replica_partition;
  // Every partition, in listing order.
  PartitionList partitions;
  // The partitions with the requested number and their sizes, in listing order.
  ReplicaPartitionList replica_partition_sizes{};
};

// At most this many distinct states are kept per table: a frontend cannot
// make a table's record grow with the rows of its tablet listing.
constexpr size_t kStatesKept = 8;

// How a table's bytes spread over its tablets and backends. Computed from the
// tablet listing in the same walk that reads the sizes; bytes, unrounded.
struct TabletFigures {
  // Rows of the tablet listing.
  int64_t tablet_count = 0;
  // Mean tablet size; NaN without tablets.
  double mean_bytes = std::numeric_limits<double>::quiet_NaN();
  // The unrounded spread the record's `sqrt` is made from: 0 for a table
  // with one replica, NaN with fewer than two tablets otherwise.
  double stddev_bytes = std::numeric_limits<double>::quiet_NaN();
  // Spread over mean: absent when the mean is undefined or 0, or the spread
  // is NaN; 0 when the spread is 0.
  std::optional<double> cv;
  // Largest tablet over the mean; absent when undefined.
  std::optional<double> max_to_mean;
  // Bytes of the table on each backend that holds some of its tablets, by
  // backend id in ascending order; empty when the listing names no backends
  // (no BackendId column, or a null id in some row).
  BackendBytes backend_bytes;
  // Largest backend total over the mean of the totals; absent without
  // backend figures.
  std::optional<double> backend_max_to_mean;
  // The tablet sizes in ascending order, thinned to at most
  // kSizeProfilePoints evenly spaced ranks (the smallest and largest always
  // kept): enough to draw the shape of the spread in bounded memory.
  std::vector<double> size_profile;
  // Tablet replicas whose State is not NORMAL (letter case aside); absent
  // when the listing has no State column. A null State is not counted.
  std::optional<int64_t> replicas_not_normal;
  // The distinct states other than NORMAL, in the order first seen, at most
  // kStatesKept of them.
  std::vector<std::string> states_not_normal;

  // Figures compare equal when every value is the same, NaN matching NaN:
  // two measurements of one table must compare equal.
  bool operator==(const TabletFigures& other) const {
    const auto same = [](double a, double b) { return a == b || (a != a && b != b); };
    return tablet_count == other.tablet_count && same(mean_bytes, other.mean_bytes) &&
           same(stddev_bytes, other.stddev_bytes) && cv == other.cv &&
           max_to_mean == other.max_to_mean && backend_bytes == other.backend_bytes &&
           backend_max_to_mean == other.backend_max_to_mean && size_profile == other.size_profile &&
           replicas_not_normal == other.replicas_not_normal &&
           states_not_normal == other.states_not_normal;
  }
};

constexpr size_t kSizeProfilePoints = 256;

// One measured table. Sizes in megabytes, rounded to two decimals.
struct TableHealthRecord {
  std::string db_name;
  std::string tb_name;
  double data_size = 0;
  int64_t replica_counts = 0;
  // Mean tablet size.
  double mean = 0;
  // The sample standard deviation of the tablet sizes (0 for a table with
  // one replica, NaN with fewer than two tablets); the name is the report's.
  double sqrt = 0;
  // The partitions whose replication number is the requested one.
  std::vector<std::string> replica_partitions;
  // The table's definition declares the requested replication number.
  bool is_schema = false;
  // Every partition of the table, in listing order.
  PartitionList partitions;

  // Beyond the framed tables: the data size in bytes, unrounded, and the
  // spread figures (used by the machine-readable formats).
  double data_size_bytes = 0;
  TabletFigures figures;

  bool operator==(const TableHealthRecord&) const = default;
};

// What the first pass keeps of each measured table beyond the overview's
// figures. On a large catalog the records are most of the run's memory, so
// the listing readers leave out, as they read, what no output of the run
// reads. Everything by default.
struct KeptDetail {
  // `replica_partitions`: the second pass's own records carry them.
  bool replica_partitions = true;
  // `partitions`: the findings and the detailed formats read them.
  bool partitions = true;
  // TabletFigures::backend_bytes.
  bool backend_bytes = true;
  // TabletFigures::size_profile: the HTML page's charts alone draw it.
  bool size_profile = true;

  bool operator==(const KeptDetail&) const = default;
};

// One table of the second pass: what the partition table, its counts and
// its findings read, and nothing else.
struct ReplicaTableRecord {
  std::string db_name{};
  std::string tb_name{};
  // The table's definition declares the requested replication number.
  bool is_schema = false;
  // In listing order.
  ReplicaPartitionList replica_partitions{};

  bool operator==(const ReplicaTableRecord&) const = default;
};

// One row of the backend listing. Where the listing lacks a column, or a
// value does not read, the figure is absent.
struct BackendFacts {
  std::string id;
  // The first of the columns Host and IP that the listing has.
  std::optional<std::string> host;
  std::optional<bool> alive;
  std::optional<int64_t> tablets;
  // DataUsedCapacity in bytes.
  std::optional<double> data_bytes;

  bool operator==(const BackendFacts&) const = default;
};

// Something the run met and reported on a warning line, kept for the
// machine-readable formats in the order it was printed.
struct Problem {
  // history_unusable: the run history (--history) could not be read or
  // written; the report is whole, the run was not kept.
  // backend_listed_twice: the backend listing names one backend id on more
  // than one row; they count as one backend (see BackendReader).
  enum class Kind {
    database_not_found,
    table_unreadable,
    statement_failed,
    history_unusable,
    backend_listed_twice
  };
  Kind kind = Kind::statement_failed;
  std::string database;  // empty where it does not apply
  std::string table;     // empty where it does not apply
  std::string message;   // the line as printed, without colour sequences
  // For a failed statement: the connection to the frontend was lost, or the
  // statement was a catalog listing; either leaves the state undetermined.
  bool connection_lost = false;
  bool catalog_statement = false;

  bool operator==(const Problem&) const = default;
};
