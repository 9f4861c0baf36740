/*
 * Turns the report's records into framed text tables on a stream. Each writer gives write_table
 * the titles and a callback that fills one reused row of cells and hands it to the visitor, so no
 * list of rows is built here. Names and free text pass through printable_line before they become
 * cells. print_health_report and print_tablet_info put their records in order first, while
 * render_report_tables takes the rows as the model holds them and sets a banner above each table.
 */
#include "render/text_tables.h"

#include "report/vocabulary.h"
#include "utils/framed_table.h"
#include "utils/number_text.h"
#include "utils/text.h"
#include "utils/time_text.h"
#include "utils/whole_number.h"

namespace {

// Rows come out in the order given. `order` only points at the records, so their owner must keep
// them alive until the call returns.
void write_overview(const std::vector<const TableHealthRecord*>& order, std::ostream& out) {
  // Every cell is assigned again for each table, so nothing carries over between rows. A new
  // column needs this size, the titles and the assignments changed together.
  std::vector<std::string> cells(6);
  write_table(out,
              {"database_name", "table_name", "datasize of table(/MB)", "replica_counts",
               "avg of tablet datasize(/MB)", "standard deviation of tablet datasize"},
              [&](const RowVisitor& visit) {
                for (const TableHealthRecord* table : order) {
                  cells[0] = printable_line(table->db_name);
                  cells[1] = printable_line(table->tb_name);
                  cells[2] = format_double(table->data_size);
                  cells[3] = std::to_string(table->replica_counts);
                  cells[4] = format_double(table->mean);
                  // The field `sqrt` fills the column titled standard deviation.
                  cells[5] = format_double(table->sqrt);
                  visit(cells);
                }
              });
}

// Gives one row for each partition, with the database and table names repeated: a table with three
// partitions takes three rows. `replica` only words the title and the label; it filters nothing.
void write_partitions(const std::vector<const ReplicaTableRecord*>& order,
                      std::optional<int64_t> replica, std::ostream& out) {
  const std::string number = number_or_none(replica);
  const std::string schema_label = "(schema is " + number + " replica)";
  std::vector<std::string> cells(3);
  write_table(out, {"database_name", "table_name", "partition of " + number + " replica"},
              [&](const RowVisitor& visit) {
                for (const ReplicaTableRecord* table : order) {
                  // A table without partitions gets no row, even when is_schema is set.
                  if (table->replica_partitions.empty()) continue;
                  cells[0] = printable_line(table->db_name);
                  cells[1] = printable_line(table->tb_name);
                  // cells[1] was set afresh just above, so the label cannot pile up from one table
                  // to the next. With a number of "1" a table `orders` reads "orders(schema is 1
                  // replica)".
                  if (table->is_schema) cells[1] += schema_label;
                  for (const auto& partition : table->replica_partitions) {
                    cells[2] = printable_line(partition.name);
                    visit(cells);
                  }
                }
              });
}

// The findings, worst first as the model holds them; a column is blank where
// the kind has no database, table or partition (a backend). With --history a
// first column marks the new findings, and a second says when each was
// first seen (UTC).
void write_findings(const ReportModel& model, std::ostream& out) {
  const std::vector<Finding>& findings = model.findings;
  out << "*********************** The Findings **************************\n";
  // The banner is already out, so an empty list still shows as a section of its own, unlike in
  // write_acknowledged.
  if (findings.empty()) {
    out << "No findings.\n";
    return;
  }
  // With a history, finding_is_new and first_seen are read by the index of the finding, so both
  // must run parallel to `findings`.
  const bool marked = model.history.has_value();
  std::vector<std::string> titles = {"severity", "database", "table", "partition",
                                     "finding",  "figure",   "advice"};
  // These go in front, so the row loop has to fill the same two cells first.
  if (marked) titles.insert(titles.begin(), {"new", "first seen"});
  // Sized after the insert above: 9 cells with a history, 7 without.
  std::vector<std::string> cells(titles.size());
  // Written row by row like the report tables: a run may have hundreds of
  // thousands of findings.
  write_table(out, titles, [&](const RowVisitor& visit) {
    for (size_t i = 0; i < findings.size(); ++i) {
      const Finding& finding = findings[i];
      // A running index lets the same assignments fill columns 0 to 6 without a history and 2 to 8
      // with one.
      size_t cell = 0;
      if (marked) {
        cells[cell++] = model.history->finding_is_new[i] ? "new" : "";
        cells[cell++] = utc_time_text(model.history->first_seen[i]);
      }
      cells[cell++] = severity_name(finding.severity);
      cells[cell++] = printable_line(finding.database());
      cells[cell++] = printable_line(finding.table());
      cells[cell++] = finding.partition() ? printable_line(*finding.partition()) : std::string();
      cells[cell++] = finding_kind_name(finding.kind);
      cells[cell++] = printable_line(finding.figure());
      cells[cell++] = printable_line(finding.advice());
      visit(cells);
    }
  });
}

// The findings an acknowledgement of the configuration covers, apart from
// the others and only when there are some: each with the acknowledgement's
// last day and reason.
void write_acknowledged(const ReportModel& model, std::ostream& out) {
  // Returning before the banner leaves no trace of the section when nothing is acknowledged.
  if (model.acknowledged.empty()) return;
  out << "*********************** The Acknowledged Findings **************************\n";
  std::vector<std::string> cells(7);
  write_table(out, {"severity", "database", "table", "partition", "finding", "until", "reason"},
              [&](const RowVisitor& visit) {
                for (const AcknowledgedFinding& acknowledged : model.acknowledged) {
                  const Finding& finding = acknowledged.finding;
                  cells[0] = severity_name(finding.severity);
                  cells[1] = printable_line(finding.database());
                  cells[2] = printable_line(finding.table());
                  cells[3] =
                      finding.partition() ? printable_line(*finding.partition()) : std::string();
                  cells[4] = finding_kind_name(finding.kind);
                  // The acknowledgement is dereferenced untested, so each entry must carry one.
                  cells[5] = until_text(*acknowledged.acknowledgement);
                  cells[6] = printable_line(acknowledged.acknowledgement->reason);
                  visit(cells);
                }
              });
}

}  // namespace

// Writes the table alone; the banner belongs to render_report_tables.
void print_health_report(const std::vector<TableHealthRecord>& tables, std::ostream& out) {
  write_overview(overview_order(tables), out);
}

// All of `tables` is written whatever `replica` says, so the caller passes just the records it
// wants shown.
void print_tablet_info(const std::vector<ReplicaTableRecord>& tables,
                       std::optional<int64_t> replica,
                       std::optional<int64_t> /*bucket: accepted, changes nothing*/,
                       std::ostream& out) {
  write_partitions(name_order(tables), replica, out);
}

void render_report_tables(const ReportModel& model, std::ostream& out) {
  out << "*********************** The Tables of all databases  **************************\n";
  write_overview(model.overview_rows, out);
  // Under the frame, so that the table itself stays the grid it always is.
  if (model.overview_left_out > 0)
    out << "... and " << model.overview_left_out
        << (model.overview_left_out == 1 ? " more row\n" : " more rows\n");
  out << "*********************** The Tables of " << number_or_none(model.facts->replica)
      << " Replica **************************\n";
  write_partitions(model.partition_rows, model.facts->replica, out);
  // This one switch governs both sections below: without it the acknowledged findings are not
  // written either.
  if (!model.presentation.findings) return;
  write_findings(model, out);
  write_acknowledged(model, out);
}
