#pragma once
// Framed text tables: titles, then rows, in a frame of +, - and |, each
// cell centred by its display width. The framed report and --history-show
// lay out their tables with it.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Framed text table: titles, then rows; cells centred by display width.
std::string render_table(const std::vector<std::string>& titles,
                         const std::vector<std::vector<std::string>>& rows);

// Takes the cells of one row; they need to last only for the call.
using RowVisitor = std::function<void(const std::vector<std::string>& cells)>;
// Hands every row of a table to the visitor, in order. It is walked twice,
// once to measure the columns and once to write them, and must give the same
// rows both times.
using RowWalk = std::function<void(const RowVisitor& visit)>;

// The table render_table makes, written to `out` one row at a time: the rows
// are made again for writing instead of being kept, so a table of a large
// catalog takes no memory per row.
void write_table(std::ostream& out, const std::vector<std::string>& titles, const RowWalk& rows);
