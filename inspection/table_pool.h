#pragma once
// Measures the tables of a pass over several connections at once while the
// pass consumes the results strictly in catalog order.
//
// Each table's printed lines are captured separately and handed back with its
// result, so the pass writes them in exactly the order a one-connection run
// would. When a connection is lost, its worker stops and the pass goes on
// sequentially over that dead connection (see `BaseCheck::measure_tables`),
// which prints what a one-connection run would print after the loss.
//
// The pool knows nothing of how a table is measured: it is handed a callback
// that opens one further connection and returns its measurer.

#include <condition_variable>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "inspection/records.h"

// One table of the pass, in catalog order.
struct TableRef {
  const std::string* db_name;
  const std::optional<std::string>* table;
};

// One connection of the pool.
class TableMeasurer {
 public:
  virtual ~TableMeasurer() = default;
  // Measures one table, printing its lines on `out`: a record, none for a
  // skipped table, or the failure it throws.
  virtual std::optional<TableHealthRecord> measure(const TableRef& table, std::ostream& out) = 0;
  // True once a statement on this connection failed because the connection
  // was lost.
  virtual bool connection_lost() const = 0;
  // The warnings of the tables measured since the last call, in order.
  virtual std::vector<Problem> take_problems() { return {}; }
  // Ends the statement in flight and every later one; called from another
  // thread when the run ends.
  virtual void interrupt() {}
};

// Opens one further connection; throws (ConnectError) when it cannot.
using OpenMeasurer = std::function<std::unique_ptr<TableMeasurer>()>;

// The result of measuring one table: its printed lines, then either a record
// (or none, for a skipped table) or the failure it raised.
struct TableOutcome {
  std::string output;
  std::optional<TableHealthRecord> record;
  std::exception_ptr failure;
  // The warnings printed while measuring it.
  std::vector<Problem> problems;
  // The worker's connection was lost while measuring this table.
  bool connection_lost = false;
  TableMeasurer* worker = nullptr;
};

class TablePool {
 public:
  // Opens `workers` connections with `open`, one after another, and starts
  // measuring `tables` in order on those that opened. A connection that
  // cannot be opened (ConnectError) is left out; see `refused`.
  TablePool(const OpenMeasurer& open, int workers, const std::vector<TableRef>& tables);
  // Stops handing out tables and waits for the statements in flight.
  ~TablePool();
  TablePool(const TablePool&) = delete;
  TablePool& operator=(const TablePool&) = delete;

  // Waits for the table at `index` and hands its outcome over.
  TableOutcome take(size_t index);
  // No further tables are started.
  void stop();
  // No further tables are started and the statements in flight are ended,
  // so that the pool can go at once: for a run that ends.
  void abort();

  // The connections that measure tables.
  size_t size() const { return workers_.size(); }
  // How many connections could not be opened, and the first one's failure.
  int refused() const { return refused_; }
  const std::string& first_refusal() const { return first_refusal_; }

 private:
  void work(TableMeasurer& worker);

  const std::vector<TableRef>& tables_;
  std::vector<std::unique_ptr<TableMeasurer>> workers_;
  int refused_ = 0;
  std::string first_refusal_;
  std::vector<std::optional<TableOutcome>> outcomes_;
  std::mutex mutex_;
  std::condition_variable ready_;
  size_t next_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
