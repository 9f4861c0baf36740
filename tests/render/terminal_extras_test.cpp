// What the framed report prints beyond the two specified tables when asked:
// the line under an overview cut by --top, and the findings table.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "render/text_tables.h"
#include "support/records.h"
#include "utils/sizes.h"

namespace {

// Only the replica count is set, because the cut by --top depends on how many tables there are and
// not on their sizes.
TableHealthRecord record(std::string db, std::string tb, int64_t replica_counts) {
  return records::Table(std::move(db), std::move(tb)).replica_count(replica_counts);
}

// Sets only what every finding has. The caller must add the place (backend_row or record) and the
// figures that the row of that kind prints.
Finding finding(FindingKind kind, Severity severity) {
  Finding f;
  f.kind = kind;
  f.severity = severity;
  return f;
}

std::string rendered(const ReportModel& model) {
  std::ostringstream out;
  render_report_tables(model, out);
  return out.str();
}

// Ends with its newline, so its size is also the offset at which the overview's top rule starts in
// the rendered text.
constexpr std::string_view kFirstBanner =
    "*********************** The Tables of all databases  **************************\n";
// No test here sets facts.replica; the title expected in that case says 1.
constexpr std::string_view kSecondBanner =
    "*********************** The Tables of 1 Replica **************************\n";
// A table without rows has just the top rule, the header and the rule under it; no closing rule
// follows.
constexpr std::string_view kEmptyPartitionTable =
    "+---------------+------------+------------------------+\n"
    "| database_name | table_name | partition of 1 replica |\n"
    "+---------------+------------+------------------------+\n";

// Three tables are cut to 1, 2 and 3 rows. 3 - 1 = 2 rows left out takes the plural, 3 - 2 = 1
// takes the singular, and 3 - 3 = 0 prints no line at all.
TEST(TerminalExtras, TopSaysHowManyRowsItLeftOutUnderTheFrame) {
  RunReport facts;
  facts.tables = {record("s", "a", 3), record("s", "b", 2), record("s", "c", 1)};
  struct Case {
    int64_t top;
    std::string after_table;
  };
  const std::vector<Case> cases = {
      {1, "... and 2 more rows\n"},
      {2, "... and 1 more row\n"},
      {3, ""},
  };
  for (const Case& c : cases) {
    Presentation presentation;
    presentation.top = c.top;
    const ReportModel model = build_report_model(facts, CheckThresholds{}, presentation);
    const std::string text = rendered(model);
    SCOPED_TRACE(text);
    // The overview's closing rule, then the line (if any), then the banner.
    const size_t second_banner = text.find(kSecondBanner);
    // Has to stop the test here: with npos the substr below would take the whole text, and the
    // later checks would report misleading failures.
    ASSERT_NE(second_banner, std::string::npos);
    const std::string before = text.substr(0, second_banner);
    // The "+\n" is the end of the closing rule. For top = 3 after_table is empty, so this also
    // proves that nothing stands between the frame and the second banner.
    ASSERT_TRUE(before.ends_with("+\n" + c.after_table));
    // Every line of the overview is a frame line of the same width.
    std::istringstream lines(before.substr(
        kFirstBanner.size(), before.size() - kFirstBanner.size() - c.after_table.size()));
    int64_t cell_lines = 0;
    // 0 means that no line has been measured yet; the first rule sets the width for the rest.
    size_t width = 0;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.starts_with("+") || line.starts_with("|")) << line;
      // size() counts bytes. That equals the printed width only because the names in this test are
      // ASCII.
      if (width == 0) width = line.size();
      EXPECT_EQ(line.size(), width) << line;
      if (line.starts_with("|")) ++cell_lines;
    }
    // The header and the rows shown.
    EXPECT_EQ(cell_lines, 1 + c.top);
  }
}

// The findings are put into the model by hand, so this pins the rendering alone and not the rules
// that raise findings. The facts are empty, which leaves the first two tables with only their
// headers.
TEST(TerminalExtras, FindingsTableAfterTheTwoTablesWithWideNames) {
  Presentation presentation;
  presentation.findings = true;
  const RunReport facts;
  ReportModel model = build_report_model(facts, CheckThresholds{}, presentation);
  // The renderer lists the model's findings in the model's order; they
  // point into facts that outlive them.
  BackendFacts down;
  down.id = "10002";
  down.host = "be2";
  down.alive = false;
  // Two characters of three UTF-8 bytes each, so the byte count (6) differs from the columns taken
  // (4). The cell is 10 columns wide and must get 3 spaces on both sides; padding by bytes would
  // give 2.
  TableHealthRecord orders = record("\xe8\xb2\xa9\xe5\xa3\xb2", "orders", 2);
  // The single partition supplies the p1 cell and the 2.00 GB in the figure.
  orders.partitions = {{"p1", 2, 1, 2 * kGigabytes.bytes}};
  // Eight bytes here, but the escape byte is printed as the four characters \x1b, so the cell
  // takes 11 columns. That escaped width, plus two spaces, sets the table column to 13.
  const TableHealthRecord tiny = record("shop", "tiny\x1b[2J", 1);
  Finding backend_down = finding(FindingKind::backend_down, Severity::critical);
  // A backend finding has no table record, so its database, table and partition cells stay blank.
  backend_down.backend_row = &down;
  Finding under_replicated = finding(FindingKind::under_replicated, Severity::critical);
  under_replicated.record = &orders;
  // value and threshold make the figure "2 replicas (min 3)", while number goes into the advice to
  // raise the replication number to 3.
  under_replicated.value = 2;
  under_replicated.threshold = 3;
  under_replicated.number = 3;
  Finding too_small = finding(FindingKind::tablets_too_small, Severity::warning);
  too_small.record = &tiny;
  // A count of 1 must read "in 1 partition", in the singular. The finding is about the table, so
  // the partition cell stays blank.
  too_small.partition_count = 1;
  too_small.value = 10 * kMegabytes.bytes;
  too_small.threshold = 100 * kMegabytes.bytes;
  // number is the bucket count of the advice and advised_tablet_bytes the size it names: "use 1
  // bucket", "about 100.00 MB".
  too_small.number = 1;
  too_small.advised_tablet_bytes = 100 * kMegabytes.bytes;
  model.findings = {backend_down, under_replicated, too_small};

  // Cells are centred, and an odd spare column goes to the right: p1 in 11 columns has 4 spaces
  // before it and 5 after.
  const std::string expected =
      std::string(kFirstBanner) +
      "+---------------+------------+------------------------+----------------+"
      "-----------------------------+---------------------------------------+\n"
      "| database_name | table_name | datasize of table(/MB) | replica_counts |"
      " avg of tablet datasize(/MB) | standard deviation of tablet datasize |\n"
      "+---------------+------------+------------------------+----------------+"
      "-----------------------------+---------------------------------------+\n" +
      std::string(kSecondBanner) + std::string(kEmptyPartitionTable) +
      "*********************** The Findings **************************\n"
      "+----------+----------+-------------+-----------+-------------------+"
      "-------------------------------------------------+"
      "-----------------------------------------------------------------------------+\n"
      "| severity | database |    table    | partition |      finding      |"
      "                     figure                      |"
      "                                   advice                                    |\n"
      "+----------+----------+-------------+-----------+-------------------+"
      "-------------------------------------------------+"
      "-----------------------------------------------------------------------------+\n"
      "| critical |          |             |           |   backend_down    |"
      "              be2 (10002) not alive              |"
      " bring the backend back, or decommission it so that its replicas are rebuilt |\n"
      // Two wide characters take four columns.
      "| critical |   \xe8\xb2\xa9\xe5\xa3\xb2   |   orders    |    p1     | under_replicated  |"
      "           2 replicas (min 3), 2.00 GB           |"
      "                      raise the replication number to 3                      |\n"
      // A control character from the cluster is shown, never sent.
      "| warning  |   shop   | tiny\\x1b[2J |           | tablets_too_small |"
      " 10.00 MB tablets (min 100.00 MB) in 1 partition |"
      "        use 1 bucket for new partitions (tablets of about 100.00 MB)         |\n"
      "+----------+----------+-------------+-----------+-------------------+"
      "-------------------------------------------------+"
      "-----------------------------------------------------------------------------+\n";
  EXPECT_EQ(rendered(model), expected);
}

// Both reports come from the same empty facts, so the option is the only difference. Comparing one
// with the other plus two lines shows that it adds text at the end and changes nothing before it.
TEST(TerminalExtras, NoFindingsIsOneLineAndWithoutTheOptionNothing) {
  const RunReport facts;
  Presentation presentation;
  presentation.findings = true;
  const std::string with = rendered(build_report_model(facts, CheckThresholds{}, presentation));
  const std::string without = rendered(build_report_model(facts, CheckThresholds{}));
  // Pins that a report without the option stops at the partition table; the comparison below could
  // not tell if both reports had extra text there.
  EXPECT_TRUE(without.ends_with(kEmptyPartitionTable)) << without;
  EXPECT_EQ(with, without +
                      "*********************** The Findings **************************\n"
                      "No findings.\n");
}

}  // namespace
