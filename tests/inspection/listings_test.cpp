// The listing readers fed in-process, row by row, as a streamed statement
// feeds them.

#include "inspection/listings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/errors.h"

namespace {

using Cells = std::vector<std::vector<std::optional<std::string>>>;

// Feeds `reader` a listing as DbHanlder::stream would.
void feed(RowReader& reader, const std::vector<std::string>& names, const Cells& cells) {
  // Columns go in before the first row, because a reader finds its cells by the names given here.
  // `finish` is left to the caller, so a test can check apart that feeding does not throw and that
  // finishing does.
  std::vector<Field> fields;
  for (const auto& name : names) fields.push_back(Field{name});
  reader.columns(fields);
  // A `std::nullopt` cell stands for a NULL and "" for an empty text, which the readers treat
  // differently in places. A row may also hold fewer cells than there are names.
  const Rows rows = Rows::from_values(cells);
  for (Row row : rows) reader.row(row);
}

// Rows fed with these names must list their cells in this order: name, replication, buckets, size.
const std::vector<std::string> kPartitionColumns = {"PartitionName", "ReplicationNum", "Buckets",
                                                    "DataSize"};

// The 3 given to the reader is the replication number whose partitions are to be named. It does
// not filter the sums, which also take in the partitions with 1 and 2 replicas.
TEST(PartitionReader, SumsReplicasSizesAndMatchingPartitions) {
  PartitionReader reader(3);
  feed(reader, kPartitionColumns,
       {{"p1", "3", "8", "1.5 GB"},
        {"p2", "1", "4", ""},
        {"p3", "3", "2", std::nullopt},
        {"p4", "2", "5", "512 KB"},
        {std::nullopt, "1", "0", " 2 MB "}});
  // `finish` is called on an rvalue and hands over what was gathered, so a reader is good for one
  // listing.
  const PartitionSummary summary = std::move(reader).finish();
  // Each partition adds its replication number times its buckets: 3*8, 1*4, 3*2, 2*5 and 1*0,
  // which makes 44.
  EXPECT_EQ(summary.replica_counts, 24 + 4 + 6 + 10 + 0);
  // The empty and the null size add 0, and the blanks around "2 MB" are ignored. Units are powers
  // of 1024. The sums are whole numbers of bytes that a double holds exactly, so plain equality is
  // enough.
  EXPECT_EQ(summary.data_size, 1.5 * 1073741824.0 + 512 * 1024.0 + 2 * 1048576.0);
  // The null-named partition has 1 replica rather than 3, so its name is never needed and does not
  // make the listing fail.
  EXPECT_EQ(summary.replica_partition, (std::vector<std::string>{"p1", "p3"}));

  PartitionReader empty(3);
  feed(empty, kPartitionColumns, {});
  EXPECT_EQ(std::move(empty).finish().replica_counts, 0);
}

TEST(PartitionReader, UnreadableRowsFailOnlyAtTheEnd) {
  struct Case {
    std::string what;
    std::vector<std::string> columns;
    Cells rows;
  };
  // One defect per listing, apart from the last. A size of one blank fails here although an empty
  // one counts as 0, and units must be upper case. The overflow rows hold the largest int64:
  // doubling it overflows the product, and adding a second partition's 1*1 to it overflows the
  // sum.
  const std::vector<Case> cases = {
      {"blank size", kPartitionColumns, {{"p", "3", "1", " "}}},
      {"lower-case unit", kPartitionColumns, {{"p", "3", "1", "12 mb"}}},
      {"null replication", kPartitionColumns, {{"p", std::nullopt, "1", "1 MB"}}},
      {"fraction buckets", kPartitionColumns, {{"p", "3", "1.5", "1 MB"}}},
      {"null name matched", kPartitionColumns, {{std::nullopt, "3", "1", "1 MB"}}},
      {"product overflow", kPartitionColumns, {{"p", "9223372036854775807", "2", ""}}},
      {"sum overflow",
       kPartitionColumns,
       {{"p", "1", "9223372036854775807", ""}, {"q", "1", "1", ""}}},
      {"no buckets column", {"PartitionName", "ReplicationNum", "DataSize"}, {{"p", "1", "1 MB"}}},
      {"short row", kPartitionColumns, {{"p", "1", "1"}}},
      // The first bad row is kept; good rows after it change nothing.
      {"bad row then good ones", kPartitionColumns, {{"p", "x", "1", ""}, {"q", "3", "1", "1 MB"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PartitionReader reader(3);
    // The error has to wait for `finish`: a listing may still break off after a bad row, and then
    // the table must count as one whose statement failed, not as one with unreadable data.
    EXPECT_NO_THROW(feed(reader, c.columns, c.rows));
    EXPECT_THROW(std::move(reader).finish(), std::invalid_argument);
  }
}

// The cells of the first DataSize column are unreadable or null, so the test passes only if the
// reader takes the second one. There "512 KB" gives 524288, and "100" without a unit is taken as
// bytes.
TEST(TabletReader, SizesInListingOrderWithTheLaterSameNamedColumn) {
  TabletReader reader("app", "t");
  feed(reader, {"DataSize", "BackendId", "DataSize"},
       {{"bad", "1", "1 MB"}, {"worse", "2", "512 KB"}, {std::nullopt, "3", "100"}});
  // Finishing the reader gives a builder, not the figures. The sizes must be looked at here,
  // before the builder is itself moved from to make the figures.
  TabletFiguresBuilder tablets = std::move(reader).finish();
  EXPECT_EQ(tablets.sizes(), (TabletSizes{1048576.0, 524288.0, 100.0}));
  // Each row's BackendId goes with its size.
  const BackendBytes backends = {{"1", 1048576.0}, {"2", 524288.0}, {"3", 100.0}};
  EXPECT_EQ(std::move(tablets).finish(3).backend_bytes, backends);
}

// One row without a backend id drops the figures of every node. Sums over the remaining rows would
// be too low for some backend and would skew the ratio of the largest to the mean.
TEST(TabletReader, NoNodeFiguresWithoutABackendForEveryRow) {
  const std::vector<std::pair<std::vector<std::string>, Cells>> cases = {
      {{"DataSize"}, {{"1 MB"}}},
      {{"DataSize", "BackendId"}, {{"1 MB", "1"}, {"1 MB", std::nullopt}}},
      // A row too short to reach the column.
      {{"DataSize", "BackendId"}, {{"1 MB", "1"}, {"1 MB"}}},
  };
  for (const auto& [columns, rows] : cases) {
    TabletReader reader("app", "t");
    feed(reader, columns, rows);
    const TabletFigures figures = std::move(reader).finish().finish(3);
    // Only the per-node figures are lost; the tablets are still counted, those without a backend
    // included.
    EXPECT_EQ(figures.tablet_count, static_cast<int64_t>(rows.size()));
    EXPECT_TRUE(figures.backend_bytes.empty());
    EXPECT_FALSE(figures.backend_max_to_mean.has_value());
  }
}

TEST(TabletReader, FirstUnreadableSizeNamesTheTabletAtTheEnd) {
  struct Case {
    std::vector<std::string> columns;
    Cells rows;
    std::string message;
  };
  // Tablets are numbered from 1 in listing order, and the first failure wins: in the first listing
  // row 2 is empty and row 3 null, and only row 2 is reported. Null, unreadable text and a missing
  // column each have their own wording, and unreadable text is quoted as it came.
  const std::vector<Case> cases = {
      {{"DataSize"},
       {{"1 MB"}, {""}, {std::nullopt}},
       "tablet 2 of app.t has a DataSize that is not a size: ''"},
      {{"DataSize"}, {{std::nullopt}, {"x"}}, "tablet 1 of app.t has a null DataSize"},
      {{"TabletId"}, {{"1"}}, "tablet 1 of app.t has no DataSize column"},
      {{"TabletId", "DataSize"},
       {{"1", "3 kb"}},
       "tablet 1 of app.t has a DataSize that is not a size: '3 kb'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TabletReader reader("app", "t");
    EXPECT_NO_THROW(feed(reader, c.columns, c.rows));
    try {
      std::move(reader).finish();
      // Reached only when `finish` returns normally. An exception of a type other than
      // TableMeasureError is not caught below and fails the test as well.
      ADD_FAILURE() << "no failure";
    } catch (const TableMeasureError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// With no replication number asked for, the partitions are still listed. The third row shows how
// nulls are stored: the name as "" and the size as 0.0, so a null cannot be told from an empty
// cell afterwards.
TEST(PartitionReader, KeepsAnEntryPerPartition) {
  PartitionReader reader(std::nullopt);
  feed(reader, kPartitionColumns,
       {{"p1", "3", "8", "1.5 GB"}, {"p2", "1", "1", ""}, {std::nullopt, "2", "4", std::nullopt}});
  EXPECT_EQ(std::move(reader).finish().partitions,
            (PartitionList{{"p1", 3, 8, 1.5 * 1073741824.0}, {"p2", 1, 1, 0.0}, {"", 2, 4, 0.0}}));

  // The name is only needed of a partition with the requested number.
  PartitionReader nameless(5);
  // The partition has 3 replicas and 5 was asked for, so the missing PartitionName column is no
  // error and the name is stored as "".
  feed(nameless, {"ReplicationNum", "Buckets", "DataSize"}, {{"3", "2", "1 MB"}});
  EXPECT_EQ(std::move(nameless).finish().partitions, (PartitionList{{"", 3, 2, 1048576.0}}));
}

// Each list is collected only when asked for; the sums are made either way.
TEST(PartitionReader, CollectsOnlyTheListsItIsAskedFor) {
  const Cells rows = {{"p1", "3", "8", "1.5 GB"}, {"p2", "1", "1", ""}, {"p3", "3", "2", "1 MB"}};
  const std::vector<std::string> names = {"p1", "p3"};
  const PartitionList partitions = {
      {"p1", 3, 8, 1.5 * 1073741824.0}, {"p2", 1, 1, 0.0}, {"p3", 3, 2, 1048576.0}};
  // Like the names, these pairs cover only partitions with the requested 3 replicas, so p2 is left
  // out, while the full partition list above includes it.
  const ReplicaPartitionList sizes = {{"p1", 1.5 * 1073741824.0}, {"p3", 1048576.0}};
  struct Case {
    PartitionReader::Kept kept;
    bool names, partitions, sizes;
  };
  // The first case pins the defaults of `Kept`: names and partitions are collected, replica sizes
  // are not. Each later case turns on exactly one list, so a list filled under the wrong flag
  // shows up.
  const std::vector<Case> cases = {
      {{}, true, true, false},
      {{.replica_names = false, .partitions = false, .replica_sizes = true}, false, false, true},
      {{.replica_names = true, .partitions = false, .replica_sizes = false}, true, false, false},
      {{.replica_names = false, .partitions = true, .replica_sizes = false}, false, true, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    PartitionReader reader(3, c.kept);
    feed(reader, kPartitionColumns, rows);
    const PartitionSummary summary = std::move(reader).finish();
    // 3*8 + 1*1 + 3*2 = 31, the same for every choice of lists.
    EXPECT_EQ(summary.replica_counts, 24 + 1 + 6) << i;
    EXPECT_EQ(summary.data_size, 1.5 * 1073741824.0 + 1048576.0) << i;
    EXPECT_EQ(summary.replica_partition, c.names ? names : std::vector<std::string>{}) << i;
    EXPECT_EQ(summary.partitions, c.partitions ? partitions : PartitionList{}) << i;
    EXPECT_EQ(summary.replica_partition_sizes, c.sizes ? sizes : ReplicaPartitionList{}) << i;
  }
}

// Of the eight rows, the two CLONE, the DECOMMISSION and the empty state count, which makes 4. An
// empty text is a state other than normal, whereas a null or missing cell is no evidence either
// way.
TEST(TabletReader, CountsReplicasNotNormalLetterCaseAside) {
  TabletReader reader("app", "t");
  feed(reader, {"DataSize", "State"},
       {{"1 MB", "NORMAL"},
        {"1 MB", "normal"},
        {"1 MB", "CLONE"},
        {"1 MB", "DECOMMISSION"},
        {"1 MB", "CLONE"},
        {"1 MB", std::nullopt},  // tells nothing
        {"1 MB"},                // too short to reach the column
        {"1 MB", ""}});
  const TabletFigures figures = std::move(reader).finish().finish(8);
  EXPECT_EQ(figures.replicas_not_normal, 4);
  // States are listed once each, in the order they first appear, so the second CLONE raises the
  // count but not this list.
  EXPECT_EQ(figures.states_not_normal, (std::vector<std::string>{"CLONE", "DECOMMISSION", ""}));

  // A listing without the column has no count at all.
  TabletReader stateless("app", "t");
  feed(stateless, {"DataSize"}, {{"1 MB"}});
  EXPECT_EQ(std::move(stateless).finish().finish(1).replicas_not_normal, std::nullopt);

  // A listing with the column and only normal replicas counts 0.
  TabletReader normal("app", "t");
  feed(normal, {"DataSize", "State"}, {{"1 MB", "Normal"}});
  EXPECT_EQ(std::move(normal).finish().finish(1).replicas_not_normal, 0);
}

// The count goes on over all 1000 rows while the list of states stops at `kStatesKept`, so memory
// stays bounded for a listing of any length. The states kept are the earliest ones.
TEST(TabletReader, KeepsFewDistinctStatesHoweverManyRows) {
  TabletReader reader("app", "t");
  Cells rows;
  for (int i = 0; i < 1000; ++i) rows.push_back({"1 MB", "S" + std::to_string(i)});
  feed(reader, {"DataSize", "State"}, rows);
  const TabletFigures figures = std::move(reader).finish().finish(1000);
  EXPECT_EQ(figures.replicas_not_normal, 1000);
  // An assertion rather than an expectation, because `front` below must not be called on an empty
  // vector.
  ASSERT_EQ(figures.states_not_normal.size(), kStatesKept);
  EXPECT_EQ(figures.states_not_normal.front(), "S0");
}

// Host is preferred to IP by column, not by row: 10004 has an IP but a null Host, and its host
// stays unknown. A figure that is null, unreadable or beyond the end of a short row is left empty
// without failing the listing. "FALSE" reads as false in any letter case, and "0.000 " without a
// unit reads as 0.
TEST(BackendReader, HostFromHostOrIpAndFiguresThatRead) {
  BackendReader reader;
  feed(reader, {"BackendId", "IP", "Host", "Alive", "TabletNum", "DataUsedCapacity"},
       {{"10002", "10.0.0.2", "be1", "true", "120", "1.500 GB"},
        {"10003", "10.0.0.3", "be2", "FALSE", "x", "lots"},
        {"10004", "10.0.0.4", std::nullopt, "maybe", std::nullopt, "0.000 "},
        {"10005"}});
  const std::vector<BackendFacts> backends = std::move(reader).finish();
  const std::vector<BackendFacts> expected = {
      {"10002", "be1", true, 120, 1.5 * 1073741824.0},
      {"10003", "be2", false, std::nullopt, std::nullopt},  // a size text that does not read
      {"10004", std::nullopt, std::nullopt, std::nullopt, 0.0},
      {"10005", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(backends, expected);

  // Without Host, the IP column names the backend; without both, nothing does.
  BackendReader by_ip;
  feed(by_ip, {"BackendId", "IP"}, {{"1", "10.0.0.1"}});
  EXPECT_EQ(std::move(by_ip).finish().front().host, "10.0.0.1");
  BackendReader bare;
  feed(bare, {"BackendId"}, {{"1"}});
  EXPECT_EQ(std::move(bare).finish().front(),
            (BackendFacts{"1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

// Rows that repeat a backend id make one backend: down when any row is, each
// other figure from the first row that gives it, in the place of its first
// row; the id is named as repeated.
TEST(BackendReader, RowsOfOneIdAreOneBackendDownWhenAnyRowIsDown) {
  using Repeated = BackendReader::Repeated;
  struct Case {
    std::string what;
    Cells rows;  // BackendId, Host, Alive, TabletNum
    std::vector<BackendFacts> backends;
    std::vector<Repeated> repeated;
  };
  // In "unknown, then alive" the first row gives nothing but its id, so host, state and tablet
  // number all come from the second. In "down, then alive" the later "true" does not lift the
  // "false", and the tablet number stays at the first row's 5. The number beside a repeated id is
  // its total of rows, so three rows give 3, not 2.
  const std::vector<Case> cases = {
      {"down, then alive",
       {{"1", "be1", "false", "5"}, {"1", "be1", "true", "6"}},
       {{"1", "be1", false, 5, std::nullopt}},
       {{"1", 2}}},
      {"alive, then down",
       {{"1", "be1", "true", "5"}, {"1", "be1", "false", "6"}},
       {{"1", "be1", false, 5, std::nullopt}},
       {{"1", 2}}},
      {"unknown, then alive",
       {{"1", std::nullopt, "maybe", std::nullopt}, {"1", "be1", "true", "6"}},
       {{"1", "be1", true, 6, std::nullopt}},
       {{"1", 2}}},
      {"alive three times, between others",
       {{"2", "be2", "true", "1"},
        {"1", "be1", "true", "5"},
        {"3", "be3", "false", "1"},
        {"1", "be1", "true", "5"},
        {"1", "be1", "true", "5"}},
       {{"2", "be2", true, 1, std::nullopt},
        {"1", "be1", true, 5, std::nullopt},
        {"3", "be3", false, 1, std::nullopt}},
       {{"1", 3}}},
      {"two ids repeated, in the order of their first rows",
       {{"2", "be2", "true", "1"},
        {"1", "be1", "true", "1"},
        {"1", "be1", "false", "1"},
        {"2", "be2", "true", "1"}},
       {{"2", "be2", true, 1, std::nullopt}, {"1", "be1", false, 1, std::nullopt}},
       {{"2", 2}, {"1", 2}}},
      {"every id once",
       {{"1", "be1", "false", "1"}, {"2", "be2", "true", "1"}},
       {{"1", "be1", false, 1, std::nullopt}, {"2", "be2", true, 1, std::nullopt}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackendReader reader;
    feed(reader, {"BackendId", "Host", "Alive", "TabletNum"}, c.rows);
    // Has to be read before `finish`, which consumes the reader.
    EXPECT_EQ(reader.repeated(), c.repeated);
    EXPECT_EQ(std::move(reader).finish(), c.backends);
  }
}

TEST(BackendReader, AListingWithoutBackendIdsCannotBeRead) {
  // A single null id among good rows is enough to fail the whole listing, unlike the other cells,
  // which may be null.
  const std::vector<std::pair<std::vector<std::string>, Cells>> cases = {
      {{"Host"}, {{"be1"}}},
      {{"BackendId", "Host"}, {{"1", "be1"}, {std::nullopt, "be2"}}},
  };
  for (const auto& [columns, rows] : cases) {
    BackendReader reader;
    EXPECT_NO_THROW(feed(reader, columns, rows));
    EXPECT_THROW(std::move(reader).finish(), std::invalid_argument);
  }
  BackendReader empty;
  // The id column is missed only when there is a row to read, so an empty listing without it gives
  // no backends rather than an error.
  feed(empty, {"Host"}, {});
  EXPECT_TRUE(std::move(empty).finish().empty());
}

TEST(DefinitionReader, FirstRowByPositionAndNoRowsFails) {
  using Values = std::vector<std::optional<std::string>>;
  DefinitionReader reader("app", "t");
  // Two columns share a name, so a lookup by name could not return both cells. The values come
  // back by place, with the null kept, and the second row is ignored.
  feed(reader, {"Table", "Create Table", "Create Table"},
       {{"t", "first", std::nullopt}, {"x", "y", "z"}});
  EXPECT_EQ(std::move(reader).finish(), (Values{"t", "first", std::nullopt}));

  DefinitionReader empty("app", "t");
  // Column names alone do not make a definition; without a row there is nothing to return, so
  // `finish` throws.
  feed(empty, {"Table", "Create Table"}, {});
  EXPECT_THROW(std::move(empty).finish(), TableMeasureError);
}

TEST(DeclaresReplication, QuotedKeyAndValueWithOneBlankEachSide) {
  struct Case {
    std::string definition;
    std::optional<int64_t> replica;
    bool expected;
  };
  const std::optional<int64_t> none;
  // The closing and opening quotes bound the number, so 3 is not found inside "13" nor 13 in "3".
  // Letter case is ignored, but spacing and quote style are not: no blank or two blanks before the
  // equals sign, single quotes, or a bare 3 all give false. An empty replica matches the text
  // "None" in any case, not a missing property.
  const std::vector<Case> cases = {
      {R"(PROPERTIES ("replication_num" = "3", "in_memory" = "false"))", 3, true},
      {R"(PROPERTIES ("REPLICATION_NUM" = "3"))", 3, true},
      {R"(PROPERTIES ("Replication_Num" = "1"))", 1, true},
      {R"(PROPERTIES ("replication_num" = "3"))", 1, false},
      {R"(PROPERTIES ("replication_num" = "13"))", 3, false},
      {R"(PROPERTIES ("replication_num" = "3"))", 13, false},
      {R"(PROPERTIES ("replication_num" = 3))", 3, false},
      {R"(PROPERTIES ("replication_num"="3"))", 3, false},
      {R"(PROPERTIES ("replication_num"  = "3"))", 3, false},
      {R"(PROPERTIES ('replication_num' = '3'))", 3, false},
      {R"(PROPERTIES ("replication_num" = "None"))", none, true},
      {R"(PROPERTIES ("replication_num" = "NONE"))", none, true},
      {R"(PROPERTIES ("replication_num" = "3"))", none, false},
      {R"(PROPERTIES ("replication_num" = "-1"))", -1, true},
      {"", 3, false},
      // At the very end of the text, whole and cut short.
      {R"("replication_num" = "3")", 3, true},
      {R"(PROPERTIES ("replication_num" = "3)", 3, false},
      // Non-ASCII letters are left alone and do not disturb the search.
      {"COMMENT \"ÄÖÜ ünïcödé\" PROPERTIES (\"REPLICATION_NUM\" = \"2\")", 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(declares_replication(c.definition, c.replica), c.expected)
        << c.definition << " / " << (c.replica ? std::to_string(*c.replica) : "None");
  }
}

}  // namespace
