/*
 * Turns the rows of the catalog's listings into partition sums, tablet figures, a definition row
 * and backend facts. Each reader looks up its columns by name in `columns`, which has to come
 * before the first row; `row` then passes rows to the reader's own `read`, and `finish` raises a
 * kept error or moves the result out. `column_positions` and `value_at` carry the cell lookup that
 * the readers share, and they keep a missing column apart from a null cell. A reader is spent
 * after `finish`.
 */
#include "inspection/listings.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "utils/errors.h"
#include "utils/sizes.h"
#include "utils/text.h"
#include "utils/whole_number.h"

namespace {

// Throws only when the row has no such column; a null cell is returned as null, so the caller
// decides whether null is acceptable.
Value required_column(const Row& row, const std::vector<size_t>& positions,
                      std::string_view column) {
  const std::optional<Value> value = value_at(positions, row);
  if (!value) throw std::invalid_argument(fmt::format("no column {}", column));
  return *value;
}

int64_t whole_number_column(const Row& row, const std::vector<size_t>& positions,
                            std::string_view column) {
  const Value value = required_column(row, positions, column);
  if (!value) throw std::invalid_argument(fmt::format("{} is null", column));
  const auto number = parse_whole_number(*value);
  if (!number) {
    throw std::invalid_argument(fmt::format("{} is not a whole number: '{}'", column, *value));
  }
  return *number;
}

// Adds one partition's replicas to the running sum: 3 replicas over 16 buckets on a sum of 10 give
// 58. The builtins report overflow instead of running into undefined signed arithmetic.
int64_t checked_replicas(int64_t sum, int64_t replication_num, int64_t buckets) {
  int64_t product = 0;
  if (__builtin_mul_overflow(replication_num, buckets, &product) ||
      __builtin_add_overflow(sum, product, &sum)) {
    throw std::invalid_argument("the replica count does not fit a 64-bit whole number");
  }
  return sum;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

bool declares_replication(std::string_view definition, std::optional<int64_t> replica) {
  // `"replication_num" = "N"` as lower case: the number or "none".
  std::string needle = "\"replication_num\" = \"";
  // The closing quote is part of the needle, so that a replica of 3 does not match a definition
  // that says "30".
  needle += replica ? std::to_string(*replica) : std::string("none");
  needle += '"';
  // Searched in place, ignoring ASCII case, from each double quote: a
  // definition runs to kilobytes and every table has one, so it is not
  // copied to be lowered.
  const auto same = [](char text, char lower_case) {
    return (text >= 'A' && text <= 'Z' ? static_cast<char>(text - 'A' + 'a') : text) == lower_case;
  };
  for (size_t at = definition.find('"'); at != std::string_view::npos;
       at = definition.find('"', at + 1)) {
    const std::string_view candidate = definition.substr(at, needle.size());
    // Near the end of the definition `substr` gives a shorter piece. Without the size test, a
    // piece that is only a prefix of the needle, such as a final lone quote, would count as a
    // match.
    if (candidate.size() == needle.size() &&
        std::equal(candidate.begin(), candidate.end(), needle.begin(), same))
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Columns

std::vector<size_t> column_positions(const std::vector<Field>& fields, std::string_view name) {
  std::vector<size_t> positions;
  // Counts down so that the last column of a name comes first: names A, B, A give 2, 0 for A. A
  // row of two cells does not reach position 2 and falls back to position 0. An unknown name gives
  // an empty list.
  for (size_t i = fields.size(); i-- > 0;) {
    if (fields[i].name == name) positions.push_back(i);
  }
  return positions;
}

std::optional<Value> value_at(const std::vector<size_t>& positions, const Row& row) {
  for (size_t position : positions) {
    // The first position reached decides, even when its cell is null; an earlier column of the
    // same name is not tried then.
    if (position < row.size()) return row[position];
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Readers

void ListingReader::row(const Row& row) {
  // Once a row has failed, the figures gathered may be half updated. That does no harm, because
  // `finish` raises before handing them out.
  if (error_) return;
  try {
    read(row);
  } catch (...) {
    // Keeps the exception with its own type, so `finish` raises exactly what `read` threw, and
    // nothing is thrown into the statement that is still streaming.
    error_ = std::current_exception();
  }
}

void ListingReader::raise_kept_error() const {
  if (error_) std::rethrow_exception(error_);
}

// A column that is not found leaves its list empty, which raises an error only when a row needs
// it. A listing without rows therefore passes even if columns are missing.
void PartitionReader::columns(const std::vector<Field>& fields) {
  replication_num_ = column_positions(fields, "ReplicationNum");
  buckets_ = column_positions(fields, "Buckets");
  name_ = column_positions(fields, "PartitionName");
  data_size_ = column_positions(fields, "DataSize");
}

void PartitionReader::read(const Row& row) {
  const int64_t replication_num = whole_number_column(row, replication_num_, "ReplicationNum");
  const int64_t buckets = whole_number_column(row, buckets_, "Buckets");
  // Without a requested replica number, no partition counts as a replica partition.
  const bool replica_partition = replica_ && replication_num == *replica_;
  Value replica_name;
  if (replica_partition) {
    replica_name = required_column(row, name_, "PartitionName");
    if (!replica_name) throw std::invalid_argument("PartitionName is null");
    if (kept_.replica_names) summary_.replica_partition.emplace_back(*replica_name);
  }
  const Value data_size = required_column(row, data_size_, "DataSize");
  // A null or empty DataSize counts as 0 bytes here, whereas a tablet with such a size is an
  // error. A missing column raises in both.
  const double bytes = data_size && !data_size->empty() ? size_in_bytes(*data_size) : 0.0;
  summary_.data_size += bytes;
  summary_.replica_counts = checked_replicas(summary_.replica_counts, replication_num, buckets);
  if (replica_partition && kept_.replica_sizes)
    summary_.replica_partition_sizes.push_back(ReplicaPartition{*replica_name, bytes});
  if (!kept_.partitions) return;
  // The name is only required of a partition with the requested number;
  // any other may lack it.
  const Value name = value_at(name_, row).value_or(std::nullopt);
  summary_.partitions.push_back(
      PartitionFacts{name ? *name : std::string_view(), replication_num, buckets, bytes});
}

PartitionSummary PartitionReader::finish() && {
  raise_kept_error();
  // Kept for as long as the run: what growing left unused goes back.
  summary_.partitions.shrink_to_fit();
  summary_.replica_partition.shrink_to_fit();
  summary_.replica_partition_sizes.shrink_to_fit();
  return std::move(summary_);
}

void TabletReader::columns(const std::vector<Field>& fields) {
  data_size_ = column_positions(fields, "DataSize");
  backend_ = column_positions(fields, "BackendId");
  state_ = column_positions(fields, "State");
  // The builder is made anew here because only the column descriptors tell whether backends and
  // states are listed at all.
  tablets_ = TabletFiguresBuilder(/*lists_backends=*/!backend_.empty(),
                                  /*lists_states=*/!state_.empty());
}

void TabletReader::read(const Row& row) {
  const std::optional<Value> size = value_at(data_size_, row);
  const auto where = [&] {
    // Rows are numbered from 1 by the sizes already added: with four tablets read, a failing row
    // is reported as tablet 5.
    return fmt::format("tablet {} of {}.{}", tablets_.sizes().size() + 1, db_, table_);
  };
  if (!size) throw TableMeasureError(where() + " has no DataSize column");
  if (!*size) throw TableMeasureError(where() + " has a null DataSize");
  double bytes = 0;
  // The size error is raised again as a TableMeasureError so that the message names the tablet and
  // its table.
  try {
    bytes = size_in_bytes(**size);
  } catch (const std::invalid_argument&) {
    throw TableMeasureError(
        fmt::format("{} has a DataSize that is not a size: '{}'", where(), **size));
  }
  // A row too short to reach the column has no backend, like a null one.
  tablets_.add(bytes, value_at(backend_, row).value_or(std::nullopt));
  // A row too short to reach the column, or a null state, tells nothing.
  if (const Value state = value_at(state_, row).value_or(std::nullopt)) tablets_.note_state(*state);
}

TabletFiguresBuilder TabletReader::finish() && {
  raise_kept_error();
  return std::move(tablets_);
}

void DefinitionReader::read(const Row& row) {
  if (first_) return;
  // Copies the cells into strings of the reader's own, nulls included, so that a value's index
  // stays its column position.
  std::vector<std::optional<std::string>> values;
  values.reserve(row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    const Value value = row[i];
    values.push_back(value ? std::optional<std::string>(*value) : std::nullopt);
  }
  first_ = std::move(values);
}

std::vector<std::optional<std::string>> DefinitionReader::finish() && {
  raise_kept_error();
  // A failed statement ends here as well if `finish` is called after it, since `read_listing` puts
  // the reader back to its unfed state.
  if (!first_) {
    throw TableMeasureError(
        fmt::format("the definition listing of {}.{} has no rows", db_, table_));
  }
  return std::move(*first_);
}

void BackendReader::columns(const std::vector<Field>& fields) {
  id_ = column_positions(fields, "BackendId");
  host_ = column_positions(fields, "Host");
  // IP is used only when the listing has no Host column; a null Host does not fall back to it.
  if (host_.empty()) host_ = column_positions(fields, "IP");
  alive_ = column_positions(fields, "Alive");
  tablets_ = column_positions(fields, "TabletNum");
  data_ = column_positions(fields, "DataUsedCapacity");
}

void BackendReader::read(const Row& row) {
  // The id is the one figure a backend cannot do without, as rows are merged by it. The others may
  // stay absent.
  const Value id = required_column(row, id_, "BackendId");
  if (!id) throw std::invalid_argument("BackendId is null");
  BackendFacts backend;
  backend.id = std::string(*id);
  if (const Value host = value_at(host_, row).value_or(std::nullopt)) backend.host = *host;
  if (const Value alive = value_at(alive_, row).value_or(std::nullopt)) {
    // Blanks and case are dropped, so " TRUE " reads as true. Any other text leaves `alive`
    // absent, which is not the same as down.
    const std::string text = ascii_lower(trim_blanks(*alive));
    if (text == "true") backend.alive = true;
    if (text == "false") backend.alive = false;
  }
  if (const Value tablets = value_at(tablets_, row).value_or(std::nullopt))
    backend.tablets = parse_whole_number(*tablets);
  if (const Value data = value_at(data_, row).value_or(std::nullopt)) {
    try {
      backend.data_bytes = size_in_bytes(*data);
    } catch (const std::invalid_argument&) {
      // A size that does not read is a figure the listing lacks.
    }
  }
  add(std::move(backend));
}

void BackendReader::add(BackendFacts backend) {
  // The place offered is the index the backend will get if its id is new, so it must be taken
  // before the push. For a known id the map keeps the earlier place.
  const auto [place, first] = position_.try_emplace(backend.id, backends_.size());
  if (first) {
    backends_.push_back(std::move(backend));
    return;
  }
  BackendFacts& kept = backends_[place->second];
  // One row that says the backend is down is enough: a row that says it is
  // alive must not hide it.
  if (backend.alive == false) {
    kept.alive = false;
  } else if (!kept.alive) {
    // Reached only while `kept.alive` is absent, not when it is false. Rows saying nothing, true,
    // false, true thus give absent, true, false, false.
    kept.alive = backend.alive;
  }
  if (!kept.host) kept.host = std::move(backend.host);
  if (!kept.tablets) kept.tablets = backend.tablets;
  if (!kept.data_bytes) kept.data_bytes = backend.data_bytes;
  const auto repeated = std::find_if(repeated_.begin(), repeated_.end(),
                                     [&](const Repeated& r) { return r.id == kept.id; });
  if (repeated != repeated_.end()) {
    ++repeated->rows;
    return;
  }
  // In the order of the backends' first rows.
  const auto later = std::find_if(repeated_.begin(), repeated_.end(), [&](const Repeated& r) {
    return position_.find(r.id)->second > place->second;
  });
  // Starts at 2, for the first row and this one; a third row raises it to 3 above.
  repeated_.insert(later, Repeated{kept.id, 2});
}

std::vector<BackendFacts> BackendReader::finish() && {
  raise_kept_error();
  // Only the backends are moved out, so `repeated` can still be read from the reader afterwards.
  return std::move(backends_);
}
