// Fuzzes the readers of the per-table listings: column names and rows in,
// a summary, sizes or definition out, or the failure the reader raises.
//
// Input: one byte that picks the reader and the replica number, then lines
// (LF): the column names separated by TAB, then one row per line with its
// cells separated by TAB; a cell "\N" is SQL NULL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/listings.h"
#include "utils/errors.h"

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// Feeds the listing to `reader` as the connection would.
void feed(RowReader& reader, const std::vector<std::string>& lines) {
  std::vector<Field> fields;
  for (const std::string& name : split(lines.empty() ? "" : lines[0], '\t'))
    fields.push_back({name});
  reader.columns(fields);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> cells = split(lines[i], '\t');
    std::vector<const char*> values;
    std::vector<unsigned long> lengths;
    for (const std::string& cell : cells) {
      values.push_back(cell == "\\N" ? nullptr : cell.data());
      lengths.push_back(cell.size());
    }
    reader.row(Row(values.data(), lengths.data(), values.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> lines = split(text, '\n');
  const std::optional<int64_t> replica =
      (choice & 0x30) == 0x30 ? std::nullopt : std::optional<int64_t>((choice >> 4) & 0x3);
  switch (choice % 3) {
    case 0: {
      PartitionReader reader(replica);
      feed(reader, lines);
      try {
        const PartitionSummary summary = std::move(reader).finish();
        if (summary.replica_counts < 0 && summary.data_size < 0) std::abort();
      } catch (const std::invalid_argument&) {
      }
      break;
    }
    case 1: {
      TabletReader reader("db", "table");
      feed(reader, lines);
      try {
        const TabletFigures figures = std::move(reader).finish().finish(2);
        // At most one size a row.
        if (figures.tablet_count < 0 || static_cast<size_t>(figures.tablet_count) >= lines.size())
          std::abort();
      } catch (const TableMeasureError&) {
      }
      break;
    }
    default: {
      DefinitionReader reader("db", "table");
      feed(reader, lines);
      try {
        const auto definition = std::move(reader).finish();
        if (!definition.empty() && definition.back())
          declares_replication(*definition.back(), replica);
      } catch (const TableMeasureError&) {
      }
      break;
    }
  }
  return 0;
}
