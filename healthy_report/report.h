#pragma once
// The report: two banners and two tables.

#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "inspection/records.h"

// Framed text table: titles, then rows; cells centred by display width.
std::string render_table(const std::vector<std::string>& titles,
                         const std::vector<std::vector<std::string>>& rows);

// Shortest text that reads back as the same double; whole values keep ".0",
// NaN is "nan"; a point whatever the locale.
std::string format_double(double value);

void print_health_report(std::vector<TableHealthRecord> tables, std::ostream& out = std::cout);
void print_tablet_info(std::vector<TableHealthRecord> tables, std::optional<int64_t> replica,
                       std::optional<int64_t> bucket, std::ostream& out = std::cout);
