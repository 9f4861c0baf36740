#pragma once
// Measures the tables of a pass over several connections at once while the
// pass consumes the results strictly in catalog order.
//
// Each table's printed lines are captured separately and handed back with its
// result, so the pass writes them in exactly the order a one-connection run
// would. When a connection is lost, the pass goes on sequentially over that
// dead connection (see `BaseCheck::measure_tables`), which prints what a
// one-connection run would print after the loss.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "inspection/records.h"

class BaseCheck;

// One table of the pass, in catalog order.
struct TableRef {
  const std::string* db_name;
  const std::optional<std::string>* table;
};

// The result of measuring one table: its printed lines, then either a record
// (or none, for a skipped table) or the failure it raised.
struct TableOutcome {
  std::string output;
  std::optional<TableHealthRecord> record;
  std::exception_ptr failure;
  // The worker's connection was lost while measuring this table.
  bool connection_lost = false;
  BaseCheck* worker = nullptr;
};

struct MeasureRequest {
  std::optional<int64_t> replica;
  std::optional<int64_t> bucket;
  bool debug = false;
};

class TablePool {
 public:
  // Opens `workers` further connections like `prototype`'s (silently; a
  // failed one prints "connect failed" on `prototype`'s output and throws
  // ConnectError) and starts measuring `tables` in order.
  TablePool(const BaseCheck& prototype, std::ostream& out, int workers,
            const std::vector<TableRef>& tables, MeasureRequest request);
  // Stops handing out tables and waits for the statements in flight.
  ~TablePool();
  TablePool(const TablePool&) = delete;
  TablePool& operator=(const TablePool&) = delete;

  // Waits for the table at `index` and hands its outcome over.
  TableOutcome take(size_t index);
  // No further tables are started.
  void stop();

 private:
  void work(BaseCheck& worker);

  const std::vector<TableRef>& tables_;
  const MeasureRequest request_;
  std::vector<std::unique_ptr<BaseCheck>> workers_;
  std::vector<std::optional<TableOutcome>> outcomes_;
  std::mutex mutex_;
  std::condition_variable ready_;
  size_t next_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
