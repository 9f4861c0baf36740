#pragma once
// The framed report: two banners and two tables.

#include <cstdint>
#include <iostream>
#include <optional>
#include <vector>

#include "inspection/records.h"
#include "report/model.h"

// The overview table and the partition table, each in its order (see
// overview_order and name_order) whatever the order of `tables`.
void print_health_report(const std::vector<TableHealthRecord>& tables,
                         std::ostream& out = std::cout);
void print_tablet_info(const std::vector<ReplicaTableRecord>& tables,
                       std::optional<int64_t> replica, std::optional<int64_t> bucket,
                       std::ostream& out = std::cout);

// The two banners and the two tables of a finished run, every record of each
// pass as it was collected (a table measured twice is two rows); the overview
// in the order and to the length the presentation asks, with a line under it
// saying how many rows --top left out. With --findings a third banner and the
// table of findings follow, or a line saying there are none.
void render_report_tables(const ReportModel& model, std::ostream& out);
