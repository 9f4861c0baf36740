#pragma once
// The text-table renderer and the number form of the framed report.

#include <string>
#include <vector>

// Framed text table: titles, then rows; cells centred by display width.
std::string render_table(const std::vector<std::string>& titles,
                         const std::vector<std::vector<std::string>>& rows);

// Shortest text that reads back as the same double; whole values keep ".0",
// NaN is "nan"; a point whatever the locale.
std::string format_double(double value);
