#pragma once
// Measures the tables of a pass over several connections at once while the
// pass consumes the results strictly in catalog order.
//
// Each table's printed lines are captured separately and handed back with its
// result, so the pass writes them in exactly the order a one-connection run
// would. When a connection is lost, no table after the one that lost it is
// started, the statements of later tables still in flight are ended, and the
// pass goes on sequentially over that dead connection (see
// `BaseCheck::measure_tables`), which prints what a one-connection run would
// print after the loss without sending anything it would not send.
//
// The pool knows nothing of how a table is measured: it is handed the pass's
// own measurer and a callback that opens one further connection and returns
// its measurer.

#include <condition_variable>
#include <exception>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "inspection/records.h"
#include "utils/db_handler.h"

// One table of the pass, in catalog order.
struct TableRef {
  const std::string* db_name;
  const std::optional<std::string>* table;
};

// What measuring one table gives: the first pass's record or the second's.
using MeasuredTable = std::variant<TableHealthRecord, ReplicaTableRecord>;

// One connection of the pool.
class TableMeasurer {
 public:
  virtual ~TableMeasurer() = default;
  // Measures one table, printing its lines on `out`: a record, none for a
  // skipped table, or the failure it throws.
  virtual std::optional<MeasuredTable> measure(const TableRef& table, std::ostream& out) = 0;
  // True once a statement on this connection failed because the connection
  // was lost, or the frontend has closed it (also right after answering the
  // last statement): asked after each table, to stop before the next.
  virtual bool connection_lost() const = 0;
  // The warnings of the tables measured since the last call, in order.
  virtual std::vector<Problem> take_problems() { return {}; }
  // Ends the statement in flight and every later one; called from another
  // thread.
  virtual void interrupt() {}
  // After one of its statements timed out: logs in again, printing the
  // connection line on `out`; false when the login failed (its line is
  // printed too) or the connection cannot log in again. Called by the pass,
  // never while the connection measures.
  virtual bool log_in_again(std::ostream& out) {
    static_cast<void>(out);
    return false;
  }
  // The connection measuring through this, where there is one to hand over.
  virtual DbHanlder* connection() { return nullptr; }
  // Takes over `other`'s connection as it is (see
  // DbHanlder::take_over_connection); false when either has none to hand.
  bool take_connection_of(TableMeasurer& other) {
    DbHanlder* mine = connection();
    DbHanlder* theirs = other.connection();
    if (!mine || !theirs) return false;
    mine->take_over_connection(*theirs);
    return true;
  }
};

// Opens one further connection; throws (ConnectError) when it cannot. Called
// on the pool's threads, several at once.
using OpenMeasurer = std::function<std::unique_ptr<TableMeasurer>()>;

// The result of measuring one table: its printed lines, then either a record
// (or none, for a skipped table) or the failure it raised.
struct TableOutcome {
  std::string output;
  std::optional<MeasuredTable> record;
  std::exception_ptr failure;
  // The warnings printed while measuring it.
  std::vector<Problem> problems;
  // The worker's connection was lost while measuring this table.
  bool connection_lost = false;
  // One of the table's statements timed out (`failure` is
  // StatementTimedOut). The worker's connection is then lost too, but that
  // does not stop the pool: the pass decides whether it logs in again.
  bool timed_out = false;
  TableMeasurer* worker = nullptr;
};

class TablePool {
 public:
  // `own` (the pass's own connection) measures tables on the thread that
  // calls `take`, while that thread would otherwise wait. `further` more
  // connections are opened with `open` all at once, each on a thread of its
  // own that measures tables as soon as it has logged in, so that logins
  // that hang cost one login time-out in all, and the pass never waits for
  // them to start. A connection that cannot log in is left out; see
  // `refused`.
  TablePool(TableMeasurer& own, OpenMeasurer open, int further,
            const std::vector<TableRef>& tables);
  // Stops handing out tables and waits for the statements and logins in
  // flight.
  ~TablePool();
  TablePool(const TablePool&) = delete;
  TablePool& operator=(const TablePool&) = delete;

  // Waits for the table at `index` and hands its outcome over.
  TableOutcome take(size_t index);
  // No further tables are started and the statements in flight are ended,
  // so that the pool can go at once: for a run that ends.
  void abort();
  // Once every table the pass needs has been taken: waits for the logins
  // still in progress, so that the counts below are final.
  void finish();
  // No table after `index` is started any more, and those in flight are
  // ended: for a pass that goes on without the pool after that table.
  void stop_after(size_t index);
  // `measurer`, whose statement timed out, has logged in again: it measures
  // tables again (on a thread of its own, or the pass's for its own
  // connection).
  void resume(TableMeasurer& measurer);

  // How many further connections logged in, how many could not, and the
  // first one's failure.
  int logged_in() const;
  int refused() const;
  std::string first_refusal() const;

 private:
  // A connection and the table it is measuring, if any.
  struct Slot {
    TableMeasurer* measurer = nullptr;
    std::optional<size_t> current;
  };

  void open_and_work();
  void work(Slot& slot);
  // Measures the table at `index` on `measurer`; true in the pair when no
  // table after it may be measured any more (its connection was lost, not by
  // a time-out, or its failure ends the pass).
  std::pair<TableOutcome, bool> measure_one(TableMeasurer& measurer, size_t index);
  // Called with the lock held after `index` ended as above: nothing after it
  // is started, and what is in flight after it is ended, since the pass goes
  // on without it.
  void cut_after(size_t index);
  void hand_over(Slot& slot, size_t index, std::pair<TableOutcome, bool> measured);
  void join();

  const std::vector<TableRef>& tables_;
  const OpenMeasurer open_;
  // The outcomes measured and not yet taken, by table index: a few tables
  // ahead of the pass, never a place for every table of a large catalog.
  std::map<size_t, TableOutcome> outcomes_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  // The further connections that logged in, and the slots of all connections
  // (the pass's own first).
  std::vector<std::unique_ptr<TableMeasurer>> opened_;
  std::vector<std::unique_ptr<Slot>> slots_;
  Slot* own_;
  bool own_stopped_ = false;
  int refused_ = 0;
  std::string first_refusal_;
  // The next table to start, and the end of the tables that may be started.
  size_t next_ = 0;
  size_t end_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
