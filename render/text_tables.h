#pragma once
// The report: two banners and two tables.

#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "healthy_report/run_report.h"
#include "inspection/records.h"

// Framed text table: titles, then rows; cells centred by display width.
std::string render_table(const std::vector<std::string>& titles,
                         const std::vector<std::vector<std::string>>& rows);

// Shortest text that reads back as the same double; whole values keep ".0",
// NaN is "nan"; a point whatever the locale.
std::string format_double(double value);

// The overview table and the partition table, each in its order below
// whatever the order of `tables`.
void print_health_report(const std::vector<TableHealthRecord>& tables,
                         std::ostream& out = std::cout);
void print_tablet_info(const std::vector<TableHealthRecord>& tables, std::optional<int64_t> replica,
                       std::optional<int64_t> bucket, std::ostream& out = std::cout);

// The orders of the two tables: the overview by replica count, then database
// and table name, all descending; the partition table by database and table
// name, descending. Records with equal keys keep their order.
void sort_for_overview(std::vector<TableHealthRecord>& tables);
void sort_by_name(std::vector<TableHealthRecord>& tables);

// The two banners and the two tables of a finished run.
void render_report_tables(const RunReport& report, std::optional<int64_t> bucket,
                          std::ostream& out);
