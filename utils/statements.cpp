/*
 * Copies fetched rows into storage of their own and lets them be read by column name. add_row
 * packs a row's text and records where its cells start; operator[] turns that record back into a
 * Row view. named_rows pairs one shared name index with a view of each row.
 */
#include "utils/statements.h"

#include <fmt/format.h>

#include <stdexcept>

// ---------------------------------------------------------------------------
// Rows

Row Rows::operator[](size_t index) const {
  const RowRef& row = rows_[index];
  return Row(storage_->cells.data() + row.first_cell, storage_->lengths.data() + row.first_cell,
             row.size);
}

// Appending may move the cell array, so a Row taken earlier must not be used afterwards.
void Rows::add_row(const Row& row) {
  if (!storage_) storage_ = std::make_shared<Storage>();
  std::string& bytes = storage_->bytes.emplace_back();
  size_t byte_count = 0;
  for (size_t i = 0; i < row.size(); ++i) byte_count += row[i] ? row[i]->size() : 0;
  bytes.reserve(byte_count);
  // All text goes in before a cell takes its address: ("ab", NULL, "c") becomes "abc", with cells
  // at offset 0, null and offset 2.
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i]) bytes += *row[i];
  }
  rows_.push_back(RowRef{storage_->cells.size(), row.size()});
  size_t offset = 0;
  for (size_t i = 0; i < row.size(); ++i) {
    const Value value = row[i];
    // data() is never null, so an empty text stays distinct from NULL.
    storage_->cells.push_back(value ? bytes.data() + offset : nullptr);
    storage_->lengths.push_back(value ? value->size() : 0);
    offset += value ? value->size() : 0;
  }
}

Rows Rows::from_values(const std::vector<std::vector<std::optional<std::string>>>& rows) {
  Rows result;
  std::vector<const char*> cells;
  std::vector<unsigned long> lengths;
  for (const auto& values : rows) {
    cells.clear();
    lengths.clear();
    for (const auto& value : values) {
      cells.push_back(value ? value->data() : nullptr);
      lengths.push_back(value ? value->size() : 0);
    }
    result.add_row(Row(cells.data(), lengths.data(), values.size()));
  }
  return result;
}

// ---------------------------------------------------------------------------
// NamedRow

std::optional<size_t> NamedRow::position(std::string_view name) const {
  auto found = index_->find(std::string(name));
  if (found == index_->end()) return std::nullopt;
  // The later column of a shared name wins, as long as this row reaches it.
  const auto& positions = found->second;
  // With columns id, name, id the positions are 0 and 2; a row of only two values falls back to 0.
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    if (*it < row_.size()) return *it;
  }
  return std::nullopt;
}

Value NamedRow::at(std::string_view name) const {
  auto column = position(name);
  if (!column) throw std::out_of_range(fmt::format("no column named '{}' in this row", name));
  return row_[*column];
}

// An empty outer optional means no such column, an empty inner one SQL NULL.
std::optional<Value> NamedRow::find(std::string_view name) const {
  auto column = position(name);
  if (!column) return std::nullopt;
  return row_[*column];
}

std::vector<NamedRow> named_rows(const std::vector<Field>& fields, const Rows& result) {
  auto index = std::make_shared<NamedRow::ColumnIndex>();
  for (size_t i = 0; i < fields.size(); ++i) (*index)[fields[i].name].push_back(i);
  std::shared_ptr<const NamedRow::ColumnIndex> shared = std::move(index);

  std::vector<NamedRow> rows;
  rows.reserve(result.size());
  // Each NamedRow only views the cells, so the storage behind result must outlive it.
  for (Row row : result) rows.emplace_back(shared, row);
  return rows;
}
