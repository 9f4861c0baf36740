#include "utils/framed_table.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string_view>

#include "utils/text.h"

namespace {

// ---- Display width -------------------------------------------------------

// Columns a terminal gives the text: wide East Asian characters take two,
// combining marks and other zero-width code points none. A byte that does not
// start a valid UTF-8 sequence is counted as one column and skipped alone, so
// malformed names still line up roughly instead of breaking the table.
size_t display_width(std::string_view text) {
  size_t width = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // ASCII fast path; control characters take no column
      width += (byte >= 0x20 && byte != 0x7f) ? 1 : 0;
      ++pos;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used =
        utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (used <= 0) {
      width += 1;
      ++pos;
      continue;
    }
    const int columns = utf8proc_charwidth(cp);
    width += columns > 0 ? static_cast<size_t>(columns) : 0;
    pos += static_cast<size_t>(used);
  }
  return width;
}

// ---- Table layout --------------------------------------------------------

// One physical line of a cell and its display width.
struct CellLine {
  std::string_view text;
  size_t width;
};

// A cell is one or more physical lines: its text cut at LF, CR LF or a lone CR.
// Writing a line break into a grid row would tear the frame, so a multi-line
// cell makes its whole row that many lines tall; each line is centred on its
// own and the other cells of the row are blank on the extra lines.
struct Cell {
  CellLine first{};
  std::vector<CellLine> more;  // only for cells that hold line breaks

  size_t height() const { return 1 + more.size(); }
  const CellLine& line(size_t i) const { return i == 0 ? first : more[i - 1]; }
  size_t width() const {
    size_t widest = first.width;
    for (const auto& l : more) widest = std::max(widest, l.width);
    return widest;
  }
};

Cell make_cell(std::string_view text) {
  // Printable ASCII, as most cells are: one line, a column per byte.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
    return Cell{CellLine{text, text.size()}, {}};
  Cell cell;
  size_t start = 0;
  bool first = true;
  auto add = [&](std::string_view piece) {
    const CellLine line{piece, display_width(piece)};
    if (first) {
      cell.first = line;
      first = false;
    } else {
      cell.more.push_back(line);
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    add(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  add(text.substr(start));
  return cell;
}

void append_rule(std::string& out, const std::vector<size_t>& widths) {
  out += '+';
  for (size_t width : widths) {
    out.append(width + 2, '-');
    out += '+';
  }
  out += '\n';
}

// Centres every line of `cells` in its column; an odd number of blanks leaves
// the extra one on the right.
void append_row(std::string& out, const std::vector<Cell>& cells,
                const std::vector<size_t>& widths) {
  size_t height = 1;
  for (const auto& cell : cells) height = std::max(height, cell.height());
  for (size_t i = 0; i < height; ++i) {
    out += '|';
    for (size_t column = 0; column < widths.size(); ++column) {
      CellLine line{};
      if (column < cells.size() && i < cells[column].height()) line = cells[column].line(i);
      const size_t padding = widths[column] - line.width;
      const size_t left = padding / 2;
      out.append(left + 1, ' ');
      out.append(line.text);
      out.append(padding - left + 1, ' ');
      out += '|';
    }
    out += '\n';
  }
}

// Measures each cell of `texts` into `cells` and widens `widths` to fit.
void measure_row(const std::vector<std::string>& texts, std::vector<Cell>& cells,
                 std::vector<size_t>& widths) {
  if (widths.size() < texts.size()) widths.resize(texts.size(), 0);
  cells.clear();
  for (size_t column = 0; column < texts.size(); ++column) {
    cells.push_back(make_cell(texts[column]));
    widths[column] = std::max(widths[column], cells.back().width());
  }
}

}  // namespace

// A rule above the header, one below it and one below the last row; a table
// without rows is its header between two rules. Rows with more cells than
// there are titles widen the grid; missing cells are blank. The widths are
// measured in a first walk over the rows; the second writes each row as soon
// as it is laid out, through one reused line buffer.
void write_table(std::ostream& out, const std::vector<std::string>& titles, const RowWalk& rows) {
  std::vector<size_t> widths;
  std::vector<Cell> header;
  measure_row(titles, header, widths);
  std::vector<Cell> cells;
  bool any_row = false;
  rows([&](const std::vector<std::string>& texts) {
    measure_row(texts, cells, widths);
    any_row = true;
  });

  std::string buffer;
  const auto flush = [&] {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
  };
  append_rule(buffer, widths);
  append_row(buffer, header, widths);
  append_rule(buffer, widths);
  flush();
  if (!any_row) return;
  rows([&](const std::vector<std::string>& texts) {
    cells.clear();
    for (const std::string& text : texts) cells.push_back(make_cell(text));
    append_row(buffer, cells, widths);
    flush();
  });
  append_rule(buffer, widths);
  flush();
}

std::string render_table(const std::vector<std::string>& titles,
                         const std::vector<std::vector<std::string>>& rows) {
  std::ostringstream out;
  write_table(out, titles, [&](const RowVisitor& visit) {
    for (const auto& row : rows) visit(row);
  });
  return std::move(out).str();
}
