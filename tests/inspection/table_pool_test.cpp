// The table pool with fake measurers: no connections, no timing.

#include "inspection/table_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/errors.h"

namespace {

struct Tables {
  explicit Tables(size_t count) {
    for (size_t i = 0; i < count; ++i) names.emplace_back("t" + std::to_string(i));
    for (const auto& name : names) refs.push_back(TableRef{&db, &name});
  }
  std::string db = "app";
  std::vector<std::optional<std::string>> names;
  std::vector<TableRef> refs;
};

// Prints the table's name, gives a record named after it, and waits on the
// table's gate first when one is given.
class FakeMeasurer : public TableMeasurer {
 public:
  struct Shared {
    std::atomic<int> measured{0};
    std::optional<std::string> lose_at;  // the connection is lost measuring this table
    std::optional<std::string> fail_at;  // measuring this table throws
    std::string gated;                   // this table waits for `gate`
    std::shared_future<void> gate;
  };
  explicit FakeMeasurer(Shared& shared) : shared_(shared) {}

  std::optional<TableHealthRecord> measure(const TableRef& table, std::ostream& out) override {
    ++shared_.measured;
    const std::string& name = **table.table;
    if (name == shared_.gated) shared_.gate.wait();
    out << "measured " << name << '\n';
    if (shared_.lose_at == name) lost_ = true;
    if (shared_.fail_at == name) throw TableMeasureError("unreadable " + name);
    TableHealthRecord record;
    record.tb_name = name;
    return record;
  }
  bool connection_lost() const override { return lost_; }

 private:
  Shared& shared_;
  bool lost_ = false;
};

OpenMeasurer opener(FakeMeasurer::Shared& shared) {
  return [&shared] { return std::make_unique<FakeMeasurer>(shared); };
}

TEST(TablePool, OutcomesInCatalogOrderWhateverOrderTheyFinishIn) {
  Tables tables(6);
  FakeMeasurer::Shared shared;
  // The first table cannot finish before the second worker has measured all
  // the others: outcomes are still taken in catalog order.
  std::promise<void> open_gate;
  shared.gated = "t0";
  shared.gate = open_gate.get_future().share();
  shared.fail_at = "t3";
  TablePool pool(opener(shared), 2, tables.refs);
  for (size_t i = 1; i < 6; ++i) {
    const TableOutcome outcome = pool.take(i);
    EXPECT_EQ(outcome.output, "measured t" + std::to_string(i) + "\n");
    if (i == 3) {
      EXPECT_FALSE(outcome.record);
      EXPECT_THROW(std::rethrow_exception(outcome.failure), TableMeasureError);
    } else {
      ASSERT_TRUE(outcome.record);
      EXPECT_EQ(outcome.record->tb_name, "t" + std::to_string(i));
      EXPECT_FALSE(outcome.failure);
    }
    EXPECT_FALSE(outcome.connection_lost);
  }
  open_gate.set_value();
  EXPECT_EQ(pool.take(0).output, "measured t0\n");
  EXPECT_EQ(shared.measured, 6);
}

TEST(TablePool, WorkerStopsAfterItsConnectionIsLost) {
  Tables tables(5);
  FakeMeasurer::Shared shared;
  shared.lose_at = "t2";
  {
    TablePool pool(opener(shared), 1, tables.refs);
    EXPECT_FALSE(pool.take(0).connection_lost);
    EXPECT_FALSE(pool.take(1).connection_lost);
    const TableOutcome lost = pool.take(2);
    EXPECT_TRUE(lost.connection_lost);
    ASSERT_NE(lost.worker, nullptr);
    EXPECT_TRUE(lost.worker->connection_lost());
    pool.stop();
  }
  // Nothing after the lost table was measured by the pool.
  EXPECT_EQ(shared.measured, 3);
}

TEST(TablePool, WorkersThatCannotConnectAreLeftOut) {
  Tables tables(6);
  FakeMeasurer::Shared shared;
  int opened = 0;
  const OpenMeasurer open = [&]() -> std::unique_ptr<TableMeasurer> {
    if (++opened >= 3) throw ConnectError("cannot connect " + std::to_string(opened));
    return std::make_unique<FakeMeasurer>(shared);
  };
  TablePool pool(open, 4, tables.refs);
  EXPECT_EQ(opened, 4);
  EXPECT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool.refused(), 2);
  EXPECT_EQ(pool.first_refusal(), "cannot connect 3");
  // The two that connected measure every table.
  for (size_t i = 0; i < tables.refs.size(); ++i) {
    EXPECT_EQ(pool.take(i).output, "measured t" + std::to_string(i) + "\n");
  }
}

// Blocks in `measure` until interrupted, like a statement never answered.
class StalledMeasurer : public TableMeasurer {
 public:
  std::optional<TableHealthRecord> measure(const TableRef&, std::ostream&) override {
    ended_.wait();
    return std::nullopt;
  }
  bool connection_lost() const override { return true; }
  void interrupt() override { interrupted_.set_value(); }

 private:
  std::promise<void> interrupted_;
  std::shared_future<void> ended_ = interrupted_.get_future().share();
};

TEST(TablePool, AbortEndsStatementsInFlight) {
  Tables tables(3);
  std::atomic<int> started{0};
  {
    TablePool pool(
        [&] {
          ++started;
          return std::make_unique<StalledMeasurer>();
        },
        2, tables.refs);
    EXPECT_EQ(started, 2);
    pool.abort();
  }  // would wait for ever without the interrupts
  SUCCEED();
}

}  // namespace
