// The table pool with fake measurers: no connections. Where the order of
// events matters, gates make it certain instead of timing.

#include "inspection/table_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "utils/errors.h"

namespace {

using namespace std::chrono_literals;

struct Tables {
  explicit Tables(size_t count) {
    for (size_t i = 0; i < count; ++i) names.emplace_back("t" + std::to_string(i));
    for (const auto& name : names) refs.push_back(TableRef{&db, &name});
  }
  std::string db = "app";
  std::vector<std::optional<std::string>> names;
  std::vector<TableRef> refs;
};

// What the fake connections of one test share.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> started;
  int finished = 0;
  std::optional<std::string> lose_at;      // the connection is lost measuring this table
  std::optional<std::string> fail_at;      // measuring this table throws TableMeasureError
  std::optional<std::string> abort_at;     // measuring this table ends the run
  std::optional<std::string> stall_at;     // this table waits until interrupted
  std::optional<std::string> time_out_at;  // a statement of this table times out
  bool stall_timed_out = false;
  std::optional<std::string> last;  // this table waits until `others` tables finished
  int others = 0;

  // Waits up to 10 s; a test that would hang fails instead.
  template <class Predicate>
  bool wait(std::unique_lock<std::mutex>& lock, Predicate done) {
    return changed.wait_for(lock, 10s, done);
  }
};

// Prints the table's name and gives a record named after it.
class FakeMeasurer : public TableMeasurer {
 public:
  explicit FakeMeasurer(Shared& shared) : shared_(shared) {}

  std::optional<MeasuredTable> measure(const TableRef& table, std::ostream& out) override {
    const std::string& name = **table.table;
    {
      std::unique_lock lock(shared_.mutex);
      // An interrupted connection sends nothing: a table it claimed just
      // before the interrupt never starts on the frontend.
      if (!interrupted_) shared_.started.insert(name);
      shared_.changed.notify_all();
      if (shared_.stall_at == name && !shared_.wait(lock, [&] { return interrupted_; }))
        shared_.stall_timed_out = true;
      if (shared_.last == name)
        shared_.wait(lock, [&] { return shared_.finished >= shared_.others; });
    }
    out << "measured " << name << '\n';
    finish();
    if (shared_.lose_at == name || shared_.time_out_at == name || interrupted()) lost_ = true;
    if (shared_.time_out_at == name) throw StatementTimedOut("timed out on " + name);
    if (shared_.fail_at == name) throw TableMeasureError("unreadable " + name);
    if (shared_.abort_at == name) throw RunAborted();
    TableHealthRecord record;
    record.tb_name = name;
    return record;
  }
  bool connection_lost() const override { return lost_; }
  void interrupt() override {
    std::lock_guard lock(shared_.mutex);
    interrupted_ = true;
    shared_.changed.notify_all();
  }
  bool log_in_again(std::ostream& out) override {
    out << "connect successful\n";
    lost_ = false;
    return true;
  }

 private:
  void finish() {
    std::lock_guard lock(shared_.mutex);
    ++shared_.finished;
    shared_.changed.notify_all();
  }
  bool interrupted() {
    std::lock_guard lock(shared_.mutex);
    return interrupted_;
  }
  Shared& shared_;
  bool lost_ = false;
  bool interrupted_ = false;
};

OpenMeasurer opener(Shared& shared) {
  return [&shared] { return std::make_unique<FakeMeasurer>(shared); };
}

TEST(TablePool, OutcomesInCatalogOrderWhateverOrderTheyFinishIn) {
  Tables tables(6);
  Shared shared;
  // The first table finishes only after all the others, on whichever
  // connection takes it: outcomes are still taken in catalog order.
  shared.last = "t0";
  shared.others = 5;
  shared.fail_at = "t3";
  FakeMeasurer own(shared);
  TablePool pool(own, opener(shared), 2, tables.refs);
  for (size_t i = 0; i < 6; ++i) {
    const TableOutcome outcome = pool.take(i);
    EXPECT_EQ(outcome.output, "measured t" + std::to_string(i) + "\n");
    if (i == 3) {
      EXPECT_FALSE(outcome.record);
      EXPECT_THROW(std::rethrow_exception(outcome.failure), TableMeasureError);
    } else {
      ASSERT_TRUE(outcome.record);
      EXPECT_EQ(std::get<TableHealthRecord>(*outcome.record).tb_name, "t" + std::to_string(i));
      EXPECT_FALSE(outcome.failure);
    }
    EXPECT_FALSE(outcome.connection_lost);
  }
  pool.finish();
  EXPECT_EQ(shared.started.size(), 6u);
  EXPECT_EQ(pool.logged_in(), 2);
  EXPECT_EQ(pool.refused(), 0);
}

// A table after which nothing may be measured: its connection was lost, or
// its failure ends the run. Nothing is started once it is handed over, and a
// table after it that is in flight on another connection is ended, whichever
// connection (the pass's own or a further one) meets it.
struct CutCase {
  const char* name;
  bool lose;  // else: the table ends the run
  int further;
};

class PoolCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PoolCut, NothingStartsAfterTheTableAndWhatIsInFlightEnds) {
  const CutCase& c = GetParam();
  Tables tables(20);
  Shared shared;
  (c.lose ? shared.lose_at : shared.abort_at) = "t2";
  // t3 never ends unless interrupted, like a statement never answered.
  shared.stall_at = "t3";
  FakeMeasurer own(shared);
  std::set<std::string> started_before;
  {
    TablePool pool(own, opener(shared), c.further, tables.refs);
    EXPECT_FALSE(pool.take(0).failure);
    EXPECT_FALSE(pool.take(1).failure);
    const TableOutcome cut = pool.take(2);
    {
      std::lock_guard lock(shared.mutex);
      started_before = shared.started;
    }
    EXPECT_EQ(cut.output, "measured t2\n");
    ASSERT_NE(cut.worker, nullptr);
    EXPECT_EQ(cut.connection_lost, c.lose);
    EXPECT_EQ(cut.worker->connection_lost(), c.lose);
    EXPECT_EQ(static_cast<bool>(cut.failure), !c.lose);
  }
  EXPECT_EQ(shared.started, started_before);
  EXPECT_FALSE(shared.stall_timed_out) << "t3 was left in flight";
}

INSTANTIATE_TEST_SUITE_P(TablePool, PoolCut,
                         ::testing::Values(CutCase{"lost_one_further", true, 1},
                                           CutCase{"lost_three_further", true, 3},
                                           CutCase{"ends_run_one_further", false, 1},
                                           CutCase{"ends_run_three_further", false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A time-out stops only the connection it happened on: the others go on
// with the later tables, and the pass decides, in catalog order, whether the
// pass goes on at all.
TEST(TablePool, ATimeOutStopsOnlyItsConnection) {
  Tables tables(8);
  Shared shared;
  shared.time_out_at = "t1";
  FakeMeasurer own(shared);
  TablePool pool(own, opener(shared), 2, tables.refs);
  for (size_t i = 0; i < tables.refs.size(); ++i) {
    const TableOutcome outcome = pool.take(i);
    EXPECT_EQ(outcome.output, "measured t" + std::to_string(i) + "\n");
    EXPECT_EQ(outcome.timed_out, i == 1);
    EXPECT_EQ(outcome.connection_lost, i == 1);
    if (i == 1) {
      EXPECT_THROW(std::rethrow_exception(outcome.failure), StatementTimedOut);
    } else {
      EXPECT_FALSE(outcome.failure);
    }
  }
  pool.finish();
  EXPECT_EQ(shared.started.size(), 8u);
}

// The pass's own connection timed out and no further one logged in: once the
// pass has logged it in again and resumed it, it measures the rest.
TEST(TablePool, TheOwnConnectionMeasuresAgainWhenResumed) {
  Tables tables(5);
  Shared shared;
  shared.time_out_at = "t1";
  FakeMeasurer own(shared);
  const OpenMeasurer refused = []() -> std::unique_ptr<TableMeasurer> {
    throw ConnectError("too many connections");
  };
  TablePool pool(own, refused, 1, tables.refs);
  EXPECT_FALSE(pool.take(0).failure);
  const TableOutcome timed_out = pool.take(1);
  EXPECT_TRUE(timed_out.timed_out);
  EXPECT_EQ(timed_out.worker, &own);
  std::ostringstream login;
  ASSERT_TRUE(own.log_in_again(login));
  pool.resume(own);
  for (size_t i = 2; i < tables.refs.size(); ++i) {
    const TableOutcome outcome = pool.take(i);
    EXPECT_EQ(outcome.output, "measured t" + std::to_string(i) + "\n");
    EXPECT_EQ(outcome.worker, &own);
    EXPECT_FALSE(outcome.failure);
  }
  pool.finish();
}

TEST(TablePool, FurtherConnectionsAreOpenedAtOnce) {
  Tables tables(4);
  Shared shared;
  constexpr int kFurther = 5;
  std::atomic<int> opening{0};
  // Each login waits until all of them have begun: one after another, the
  // first would time out and be refused.
  const OpenMeasurer open = [&]() -> std::unique_ptr<TableMeasurer> {
    std::unique_lock lock(shared.mutex);
    ++opening;
    shared.changed.notify_all();
    if (!shared.wait(lock, [&] { return opening == kFurther; }))
      throw ConnectError("logins were opened one after another");
    return std::make_unique<FakeMeasurer>(shared);
  };
  FakeMeasurer own(shared);
  TablePool pool(own, open, kFurther, tables.refs);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(pool.take(i).output, "measured t" + std::to_string(i) + "\n");
  pool.finish();
  EXPECT_EQ(pool.refused(), 0) << pool.first_refusal();
  EXPECT_EQ(pool.logged_in(), kFurther);
}

TEST(TablePool, LoginsThatHangDoNotHoldUpThePass) {
  Tables tables(5);
  Shared shared;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const OpenMeasurer open = [&]() -> std::unique_ptr<TableMeasurer> {
    released.wait();
    throw ConnectError("login timed out");
  };
  FakeMeasurer own(shared);
  TablePool pool(own, open, 3, tables.refs);
  // Every table is measured on the pass's own connection meanwhile.
  for (size_t i = 0; i < 5; ++i) {
    const TableOutcome outcome = pool.take(i);
    EXPECT_EQ(outcome.output, "measured t" + std::to_string(i) + "\n");
    EXPECT_EQ(outcome.worker, &own);
  }
  release.set_value();
  pool.finish();
  EXPECT_EQ(pool.logged_in(), 0);
  EXPECT_EQ(pool.refused(), 3);
  EXPECT_EQ(pool.first_refusal(), "login timed out");
}

TEST(TablePool, ConnectionsThatCannotLogInAreLeftOut) {
  Tables tables(6);
  Shared shared;
  std::atomic<int> opened{0};
  const OpenMeasurer open = [&]() -> std::unique_ptr<TableMeasurer> {
    if (++opened > 2) throw ConnectError("too many connections");
    return std::make_unique<FakeMeasurer>(shared);
  };
  FakeMeasurer own(shared);
  TablePool pool(own, open, 4, tables.refs);
  for (size_t i = 0; i < tables.refs.size(); ++i) {
    EXPECT_EQ(pool.take(i).output, "measured t" + std::to_string(i) + "\n");
  }
  pool.finish();
  EXPECT_EQ(opened, 4);
  EXPECT_EQ(pool.logged_in(), 2);
  EXPECT_EQ(pool.refused(), 2);
  EXPECT_EQ(pool.first_refusal(), "too many connections");
}

TEST(TablePool, AbortEndsStatementsInFlight) {
  Tables tables(3);
  Shared shared;
  shared.stall_at = "t0";
  FakeMeasurer own(shared);
  {
    TablePool pool(own, opener(shared), 2, tables.refs);
    {
      // A further connection is stuck on t0.
      std::unique_lock lock(shared.mutex);
      ASSERT_TRUE(shared.wait(lock, [&] { return shared.started.count("t0") == 1; }));
    }
    pool.abort();
  }  // would wait for ever without the interrupts
  SUCCEED();
}

}  // namespace
