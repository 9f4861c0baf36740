#include "render/text_tables.h"

#include "render/text_grid.h"
#include "report/vocabulary.h"
#include "utils/text.h"
#include "utils/whole_number.h"

namespace {

void write_overview(const std::vector<const TableHealthRecord*>& order, std::ostream& out) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(order.size());
  for (const TableHealthRecord* table : order) {
    rows.push_back({printable_line(table->db_name), printable_line(table->tb_name),
                    format_double(table->data_size), std::to_string(table->replica_counts),
                    format_double(table->mean), format_double(table->sqrt)});
  }
  out << render_table({"database_name", "table_name", "datasize of table(/MB)", "replica_counts",
                       "avg of tablet datasize(/MB)", "standard deviation of tablet datasize"},
                      rows);
}

void write_partitions(const std::vector<const TableHealthRecord*>& order,
                      std::optional<int64_t> replica, std::ostream& out) {
  const std::string number = number_or_none(replica);
  const std::string schema_label = "(schema is " + number + " replica)";
  std::vector<std::vector<std::string>> rows;
  for (const TableHealthRecord* table : order) {
    const std::string table_name = printable_line(table->tb_name);
    const std::string table_cell = table->is_schema ? table_name + schema_label : table_name;
    for (const auto& partition : table->replica_partitions) {
      rows.push_back({printable_line(table->db_name), table_cell, printable_line(partition)});
    }
  }
  out << render_table({"database_name", "table_name", "partition of " + number + " replica"}, rows);
}

// The findings, worst first as the model holds them; a column is blank where
// the kind has no database, table or partition (a backend).
void write_findings(const std::vector<Finding>& findings, std::ostream& out) {
  out << "*********************** The Findings **************************\n";
  if (findings.empty()) {
    out << "No findings.\n";
    return;
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(findings.size());
  for (const Finding& finding : findings) {
    rows.push_back({std::string(severity_name(finding.severity)), printable_line(finding.database),
                    printable_line(finding.table),
                    finding.partition ? printable_line(*finding.partition) : "",
                    std::string(finding_kind_name(finding.kind)), printable_line(finding.figure),
                    printable_line(finding.advice)});
  }
  out << render_table({"severity", "database", "table", "partition", "finding", "figure", "advice"},
                      rows);
}

}  // namespace

void print_health_report(const std::vector<TableHealthRecord>& tables, std::ostream& out) {
  write_overview(overview_order(tables), out);
}

void print_tablet_info(const std::vector<TableHealthRecord>& tables, std::optional<int64_t> replica,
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
  if (model.presentation.findings) write_findings(model.findings, out);
}
