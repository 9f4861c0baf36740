/*
 * Builds the simulated cluster from its JSON description and finds the answer to a statement.
 * Cluster::from_file() parses the file; from_json() checks it strictly, fills unmentioned values
 * with defaults and stores a ready Answer under the exact text of each statement it models.
 * Overrides are read last, since some are checked against those answers. An Answer's rows are a
 * function that writes into a RowEncoder, so tablet listings can be produced while they are sent.
 * model_answer() and find_override() then look statements up, with or without the trailing
 * semicolon.
 */
#include "simulated_frontend/cluster.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>

#include "simulated_frontend/wire.h"

namespace frontend {

namespace {

using json = nlohmann::json;

// where is the path of the faulty value in the description, such as databases[0].tables[1].name;
// from_file() puts the file name in front of it.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw DescriptionError(where + ": " + what);
}

void check_keys(const json& obj, const std::string& where,
                std::initializer_list<std::string_view> allowed) {
  // Tested first because the loop below needs names to compare. An unknown key is refused, so that
  // a misspelt setting cannot pass as a default.
  if (!obj.is_object()) fail(where, "expected an object");
  for (const auto& item : obj.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
      fail(where, "unknown key \"" + item.key() + "\"");
    }
  }
}

// A cell value: text, a JSON number written as text, or null for SQL NULL.
Cell cell_of(const json& v, const std::string& where) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  // dump() writes the number in JSON form, so 12 gives 12 and 1.50 gives 1.5. Booleans, lists and
  // objects match no branch and end in fail().
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) return v.dump();
  fail(where, "expected text, a number or null");
}

std::string text_of(const json& v, const std::string& where) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  fail(where, "expected text or a whole number");
}

std::string string_of(const json& v, const std::string& where) {
  if (!v.is_string()) fail(where, "expected text");
  return v.get<std::string>();
}

int non_negative_int(const json& v, const std::string& where) {
  if (!v.is_number_integer() && !v.is_number_unsigned()) fail(where, "expected a whole number");
  // An unsigned number too large for int64_t comes out negative and so is refused with the rest.
  // The upper limit of 100000000 keeps the cast to int exact.
  auto n = v.get<int64_t>();
  if (n < 0 || n > 100'000'000) fail(where, "out of range");
  return static_cast<int>(n);
}

size_t column_index(const std::vector<std::string>& columns, const std::string& name,
                    const std::string& where) {
  auto it = std::find(columns.begin(), columns.end(), name);
  if (it == columns.end()) {
    std::string known;
    for (const auto& c : columns) known += (known.empty() ? "" : ", ") + c;
    fail(where, "unknown column \"" + name + "\" (known: " + known + ")");
  }
  return static_cast<size_t>(it - columns.begin());
}

// Positions in partition_listing_columns().
enum PartitionColumn : size_t {
  // The order must follow the vector's, since rows are filled by these positions: kBuckets is 8,
  // and "Buckets" is at index 8 there. A column added in one place has to be added in the other.
  kPartitionId,
  kPartitionName,
  kVisibleVersion,
  kVisibleVersionTime,
  kPartitionState,
  kPartitionKey,
  kRange,
  kDistributionKey,
  kBuckets,
  kReplicationNum,
  kStorageMedium,
  kCooldownTime,
  kPartitionLastCheckTime,
  kPartitionDataSize,
  kIsInMemory,
  kPartitionRowCount,
};

// Positions in tablet_listing_columns().
enum TabletColumn : size_t {
  kTabletId,
  kReplicaId,
  kBackendId,
  kSchemaHash,
  kVersion,
  kVersionHash,
  kLstSuccessVersion,
  kLstSuccessVersionHash,
  kLstFailedVersion,
  kLstFailedVersionHash,
  kLstFailedTime,
  kTabletDataSize,
  kTabletRowCount,
  kTabletState,
  kLstConsistencyCheckTime,
  kCheckVersion,
  kCheckVersionHash,
  kVersionCount,
  kPathHash,
  kMetaUrl,
  kCompactionStatus,
  // Not a column but their number, 21, which ends the loop in TabletSource::write(); it must stay
  // last and equal the length of tablet_listing_columns().
  kTabletColumnCount,
};

// Next ids to hand out. from_json() keeps one for the whole description, so numbers run on from
// table to table and database to database, and the same description gives the same ids.
struct IdSource {
  uint64_t table = 20001;
  uint64_t partition = 30001;
  uint64_t tablet = 100001;
};

// The tablets of one table: either explicit rows (only the given columns are
// stored) or a count with sizes repeated cyclically.
struct TabletSource {
  uint64_t first_id = 0;
  uint64_t schema_hash = 0;
  uint64_t count = 0;
  // Decides which of the next two fields is used: cycle for a generator, items for explicit rows.
  // With explicit rows, count equals items.size().
  bool generated = false;
  std::vector<Cell> cycle;
  // One entry per tablet, holding column positions and values sorted by position; write() relies
  // on that order.
  std::vector<std::vector<std::pair<size_t, Cell>>> items;

  // Writes the rows one at a time straight into out, so a generator with a count of millions needs
  // no memory for its rows. It changes nothing in the source, which can therefore be written again
  // for the next client.
  void write(RowEncoder& out) const {
    // Static, so that given can refer to it without copying; items is empty for a generator and
    // must not be indexed.
    static const std::vector<std::pair<size_t, Cell>> none;
    for (uint64_t i = 0; i < count; ++i) {
      const auto& given = generated ? none : items[i];
      auto next = given.begin();
      uint64_t id = first_id + i;
      for (size_t col = 0; col < kTabletColumnCount; ++col) {
        // next walks the given cells in step with col. With a DataSize alone, positions 0 to 10
        // get defaults, 11 takes the given cell, and the rest get defaults again.
        if (next != given.end() && next->first == col) {
          out.cell(next->second);
          ++next;
          continue;
        }
        write_default(out, col, i, id);
      }
      out.end_row();
    }
  }

  void write_default(RowEncoder& out, size_t col, uint64_t i, uint64_t id) const {
    switch (col) {
      case kTabletId:
        out.value(std::to_string(id));
        break;
      case kReplicaId:
        out.value(std::to_string(id + 1'000'000'000));
        break;
      case kBackendId:
        // Spreads rows over ids 10002, 10003 and 10004 in turn, the ids default_backend() gives to
        // the first three backends.
        out.value(std::to_string(10002 + i % 3));
        break;
      case kSchemaHash:
        out.value(std::to_string(schema_hash));
        break;
      case kVersion:
        out.value("2");
        break;
      case kLstSuccessVersion:
        out.value("2");
        break;
      case kLstFailedVersion:
        out.value("-1");
        break;
      case kCheckVersion:
        out.value("-1");
        break;
      case kVersionHash:
      case kLstSuccessVersionHash:
      case kLstFailedVersionHash:
      case kCheckVersionHash:
        out.value("0");
        break;
      case kLstFailedTime:
      case kLstConsistencyCheckTime:
        out.null();
        break;
      case kTabletDataSize:
        if (generated && !cycle.empty()) {
          // With sizes of two entries and a count of 5, the rows use entries 0, 1, 0, 1, 0.
          out.cell(cycle[i % cycle.size()]);
        } else {
          out.value("0.000 B");
        }
        break;
      case kTabletRowCount:
        out.value("0");
        break;
      case kTabletState:
        out.value("NORMAL");
        break;
      case kVersionCount:
        out.value("1");
        break;
      case kPathHash:
        // Derived from the id in 64-bit arithmetic: tablet 100001 gives 265446230535761, which is
        // below the modulus and so unchanged by it.
        out.value(std::to_string((id * 2654435761u) % 9'000'000'000'000'000'000ull));
        break;
      case kMetaUrl:
        out.value(fmt::format("http://127.0.0.1:8040/api/meta/header/{}", id));
        break;
      case kCompactionStatus:
        out.value(fmt::format("http://127.0.0.1:8040/api/compaction/show?tablet_id={}", id));
        break;
      default:
        out.null();
        break;
    }
  }
};

// tablets_json is null when the table has no "tablets" key, which leaves count at 0. The source
// holds copies of the cells, so it does not depend on the JSON once this returns. ids moves on by
// the number of tablets.
std::shared_ptr<TabletSource> load_tablets(const json* tablets_json, const std::string& where,
                                           IdSource& ids, uint64_t table_id) {
  auto source = std::make_shared<TabletSource>();
  // The modulus keeps the value below 2147483647: table 20001 gives 1278934627.
  source->schema_hash = (table_id * 2654435761u) % 2147483647u;
  const auto& columns = tablet_listing_columns();
  if (tablets_json == nullptr) {
    // No tablets given: an empty listing.
  } else if (tablets_json->is_object()) {
    check_keys(*tablets_json, where, {"count", "sizes"});
    if (!tablets_json->contains("count")) fail(where, "a tablet generator needs \"count\"");
    const json& count = tablets_json->at("count");
    if (!count.is_number_integer() && !count.is_number_unsigned())
      fail(where + ".count", "expected a whole number");
    if (count.get<int64_t>() < 0) fail(where + ".count", "must not be negative");
    source->count = count.get<uint64_t>();
    source->generated = true;
    if (tablets_json->contains("sizes")) {
      const json& sizes = tablets_json->at("sizes");
      if (!sizes.is_array()) fail(where + ".sizes", "expected a list");
      for (size_t i = 0; i < sizes.size(); ++i) {
        source->cycle.push_back(cell_of(sizes[i], fmt::format("{}.sizes[{}]", where, i)));
      }
    }
    if (source->count > 0 && source->cycle.empty())
      fail(where, "a tablet generator with tablets needs \"sizes\"");
  } else if (tablets_json->is_array()) {
    source->count = tablets_json->size();
    source->items.reserve(tablets_json->size());
    for (size_t i = 0; i < tablets_json->size(); ++i) {
      const json& item = (*tablets_json)[i];
      std::string here = fmt::format("{}[{}]", where, i);
      std::vector<std::pair<size_t, Cell>> values;
      if (item.is_object()) {
        for (const auto& entry : item.items()) {
          values.emplace_back(column_index(columns, entry.key(), here),
                              cell_of(entry.value(), here + "." + entry.key()));
        }
        // The entries come in the JSON object's key order, not in column order, and write() would
        // pass over a cell whose position lies behind it.
        std::sort(values.begin(), values.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
      } else {
        // A bare value stands for the tablet's size: "1.000 KB" means the same as an object with
        // that DataSize.
        values.emplace_back(kTabletDataSize, cell_of(item, here));
      }
      source->items.push_back(std::move(values));
    }
  } else {
    fail(where, "expected a list of tablets or a generator object");
  }
  // Taken once count is known: after a table of 5 tablets from 100001, the next one starts at
  // 100006.
  source->first_id = ids.tablet;
  ids.tablet += source->count;
  return source;
}

std::string default_definition(const std::string& table, const std::vector<Row>& partitions) {
  std::string replication = "3";
  std::string buckets = "10";
  if (!partitions.empty()) {
    // The statement has one bucket number and one replication number for the whole table, so the
    // first partition's are used; a null there leaves the default.
    if (partitions[0][kReplicationNum]) replication = *partitions[0][kReplicationNum];
    if (partitions[0][kBuckets]) buckets = *partitions[0][kBuckets];
  }
  std::string name;
  for (char c : table) {
    name += c;
    if (c == '`') name += '`';
  }
  return fmt::format(
      "CREATE TABLE `{}` (\n"
      "  `id` bigint(20) NULL COMMENT \"\",\n"
      "  `payload` varchar(65533) NULL COMMENT \"\"\n"
      ") ENGINE=OLAP\n"
      "DUPLICATE KEY(`id`)\n"
      "DISTRIBUTED BY HASH(`id`) BUCKETS {}\n"
      "PROPERTIES (\n"
      "\"replication_num\" = \"{}\",\n"
      "\"in_memory\" = \"false\",\n"
      "\"storage_format\" = \"DEFAULT\"\n"
      ");",
      name, buckets, replication);
}

// A backend row as a frontend lists it when the description gives no value.
Row default_backend(size_t position) {
  const std::vector<std::string>& columns = backend_listing_columns();
  Row row(columns.size());
  const auto set = [&](std::string_view column, Cell value) {
    // The index is used unchecked, so a name passed to set() has to be one of
    // backend_listing_columns().
    row[static_cast<size_t>(std::find(columns.begin(), columns.end(), column) - columns.begin())] =
        std::move(value);
  };
  set("BackendId", std::to_string(10002 + position));
  set("Host", fmt::format("backend-{}", position + 1));
  set("HeartbeatPort", "9050");
  set("BePort", "9060");
  set("HttpPort", "8040");
  set("BrpcPort", "8060");
  set("LastStartTime", "2024-01-01 00:00:00");
  set("LastHeartbeat", "2024-01-01 00:00:05");
  set("Alive", "true");
  set("SystemDecommissioned", "false");
  set("TabletNum", "0");
  set("DataUsedCapacity", "0.000 ");
  set("AvailCapacity", "1.000 TB");
  set("TotalCapacity", "1.000 TB");
  set("UsedPct", "0.00 %");
  set("ErrMsg", "");
  set("Status", "{}");
  return row;
}

// The backend listing, a row per object of `backends`; without that key the
// statement is unknown to the frontend.
void add_backend_listing(const json& description,
                         std::unordered_map<std::string, std::shared_ptr<const Answer>>& answers) {
  // An absent key and an empty list differ: the first leaves the statement without an answer, the
  // second answers it with the columns and no rows.
  if (!description.contains("backends")) return;
  const json& list = description.at("backends");
  if (!list.is_array()) fail("backends", "expected a list");
  std::vector<Row> rows;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = fmt::format("backends[{}]", i);
    if (!list[i].is_object()) fail(at, "expected an object of column values");
    // Starts from the defaults, so a description names just the columns it cares about; position 0
    // gives id 10002 and host backend-1.
    Row row = default_backend(i);
    for (const auto& entry : list[i].items()) {
      row[column_index(backend_listing_columns(), entry.key(), at)] =
          cell_of(entry.value(), at + "." + entry.key());
    }
    rows.push_back(std::move(row));
  }
  answers["SHOW PROC '/backends';"] = make_table_answer(backend_listing_columns(), std::move(rows));
}

// from_json() may overwrite these cells by column name afterwards. Empty text, as in kRange, and
// the NULL of kPartitionLastCheckTime are different values to a client.
Row default_partition(uint64_t id, const std::string& name) {
  Row row(partition_listing_columns().size());
  row[kPartitionId] = std::to_string(id);
  row[kPartitionName] = name;
  row[kVisibleVersion] = "2";
  row[kVisibleVersionTime] = "2024-01-01 00:00:00";
  row[kPartitionState] = "NORMAL";
  row[kPartitionKey] = "";
  row[kRange] = "";
  row[kDistributionKey] = "id";
  row[kBuckets] = "10";
  row[kReplicationNum] = "3";
  row[kStorageMedium] = "HDD";
  row[kCooldownTime] = "9999-12-31 23:59:59";
  row[kPartitionLastCheckTime] = std::nullopt;
  row[kPartitionDataSize] = "0.000 B";
  row[kIsInMemory] = "false";
  row[kPartitionRowCount] = "0";
  return row;
}

// Sum of replication number times buckets where both read as numbers; only
// used for an informative column of the table listing.
uint64_t replica_count(const std::vector<Row>& partitions) {
  uint64_t total = 0;
  for (const auto& row : partitions) {
    // std::stoull() throws before anything is added, so a partition whose text is no number adds
    // nothing and the rest still count. Two partitions of 3 replicas and 10 buckets give 60.
    try {
      if (row[kReplicationNum] && row[kBuckets]) {
        total += std::stoull(*row[kReplicationNum]) * std::stoull(*row[kBuckets]);
      }
    } catch (const std::exception&) {
    }
  }
  return total;
}

// An optional flag that may only be true.
bool true_flag(const json& o, const std::string& key, const std::string& where) {
  if (!o.contains(key)) return false;
  // false is refused as well, so a flag is left out rather than switched off.
  if (o.at(key) != json(true)) fail(where + "." + key, "must be true");
  return true;
}

// Returns null when the entry has none of the answer keys; from_json() then decides whether a
// delay, a stall or a close is enough. kinds counts the forms given and is tested at the end,
// since a later form replaces the answer of an earlier one.
std::shared_ptr<const Answer> load_override_answer(const json& o, const std::string& where) {
  int kinds = 0;
  std::shared_ptr<Answer> answer;
  if (o.contains("error")) {
    ++kinds;
    const json& e = o.at("error");
    std::string here = where + ".error";
    check_keys(e, here, {"code", "message", "sqlstate"});
    if (!e.contains("code") || !e.contains("message")) fail(here, "needs \"code\" and \"message\"");
    int code = non_negative_int(e.at("code"), here + ".code");
    if (code < 1 || code > 65535) fail(here + ".code", "must be between 1 and 65535");
    std::string sqlstate =
        e.contains("sqlstate") ? string_of(e.at("sqlstate"), here + ".sqlstate") : "HY000";
    if (sqlstate.size() != 5) fail(here + ".sqlstate", "must be five characters");
    // make_error_answer() returns a pointer to const, so the answer is copied into one of the type
    // held here.
    answer = std::make_shared<Answer>(*make_error_answer(
        static_cast<uint16_t>(code), sqlstate, string_of(e.at("message"), here + ".message")));
  }
  if (o.contains("drop")) {
    ++kinds;
    if (o.at("drop") != json(true)) fail(where + ".drop", "must be true");
    answer = std::make_shared<Answer>();
    answer->kind = Answer::Kind::Drop;
  }
  if (o.contains("ok")) {
    ++kinds;
    if (o.at("ok") != json(true)) fail(where + ".ok", "must be true");
    answer = std::make_shared<Answer>();
    answer->kind = Answer::Kind::Ok;
  }
  if (o.contains("columns") || o.contains("rows")) {
    ++kinds;
    if (!o.contains("columns") || !o.contains("rows"))
      fail(where, "\"columns\" and \"rows\" go together");
    const json& cols = o.at("columns");
    // No columns stages a result the client cannot read, so it needs no rows.
    if (!cols.is_array() || (cols.empty() && o.at("rows") != json::array()))
      fail(where + ".columns", "expected a list of names (an empty one only with no rows)");
    std::vector<std::string> columns;
    for (size_t i = 0; i < cols.size(); ++i)
      columns.push_back(string_of(cols[i], fmt::format("{}.columns[{}]", where, i)));
    const json& rs = o.at("rows");
    if (!rs.is_array()) fail(where + ".rows", "expected a list of rows");
    std::vector<Row> rows;
    for (size_t r = 0; r < rs.size(); ++r) {
      std::string here = fmt::format("{}.rows[{}]", where, r);
      // make_table_answer() does not compare row and column counts, so it is done here.
      if (!rs[r].is_array() || rs[r].size() != columns.size()) {
        fail(here, fmt::format("expected a list of {} values, one per column", columns.size()));
      }
      Row row;
      for (size_t c = 0; c < rs[r].size(); ++c)
        row.push_back(cell_of(rs[r][c], fmt::format("{}[{}]", here, c)));
      rows.push_back(std::move(row));
    }
    answer = std::make_shared<Answer>(*make_table_answer(std::move(columns), std::move(rows)));
  }
  if (kinds > 1) fail(where, "give only one of error, drop, ok, columns/rows");
  return answer;
}

}  // namespace

std::shared_ptr<const Answer> make_table_answer(std::vector<std::string> columns,
                                                std::vector<Row> rows) {
  auto answer = std::make_shared<Answer>();
  answer->kind = Answer::Kind::ResultSet;
  answer->columns = std::move(columns);
  // Held by shared pointer to const: the writer lives inside the answer and can run again for
  // another client, and copies of it share one set of rows.
  auto data = std::make_shared<const std::vector<Row>>(std::move(rows));
  answer->rows = [data](RowEncoder& out) {
    for (const auto& row : *data) {
      for (const auto& cell : row) out.cell(cell);
      out.end_row();
    }
  };
  return answer;
}

std::shared_ptr<const Answer> make_error_answer(uint16_t code, std::string sqlstate,
                                                std::string message) {
  auto answer = std::make_shared<Answer>();
  answer->kind = Answer::Kind::Error;
  answer->error_code = code;
  answer->sqlstate = std::move(sqlstate);
  answer->message = std::move(message);
  return answer;
}

const std::vector<std::string>& database_listing_columns() {
  // Static, so the returned reference stays good for the whole run. from_json() fills database
  // rows by position, so their order must change together with this one.
  static const std::vector<std::string> columns = {"DbId",  "DbName",        "TableNum",
                                                   "Quota", "LastCheckTime", "ReplicaQuota"};
  return columns;
}

const std::vector<std::string>& table_listing_columns() {
  static const std::vector<std::string> columns = {
      "TableId", "TableName", "IndexNum",      "PartitionColumnName", "PartitionNum",
      "State",   "Type",      "LastCheckTime", "ReplicaCount"};
  return columns;
}

const std::vector<std::string>& partition_listing_columns() {
  // The description's partition keys are matched against these names, so renaming one also changes
  // which descriptions are accepted.
  static const std::vector<std::string> columns = {
      "PartitionId",   "PartitionName",  "VisibleVersion", "VisibleVersionTime",
      "State",         "PartitionKey",   "Range",          "DistributionKey",
      "Buckets",       "ReplicationNum", "StorageMedium",  "CooldownTime",
      "LastCheckTime", "DataSize",       "IsInMemory",     "RowCount"};
  return columns;
}

const std::vector<std::string>& tablet_listing_columns() {
  static const std::vector<std::string> columns = {"TabletId",
                                                   "ReplicaId",
                                                   "BackendId",
                                                   "SchemaHash",
                                                   "Version",
                                                   "VersionHash",
                                                   "LstSuccessVersion",
                                                   "LstSuccessVersionHash",
                                                   "LstFailedVersion",
                                                   "LstFailedVersionHash",
                                                   "LstFailedTime",
                                                   "DataSize",
                                                   "RowCount",
                                                   "State",
                                                   "LstConsistencyCheckTime",
                                                   "CheckVersion",
                                                   "CheckVersionHash",
                                                   "VersionCount",
                                                   "PathHash",
                                                   "MetaUrl",
                                                   "CompactionStatus"};
  return columns;
}

const std::vector<std::string>& backend_listing_columns() {
  static const std::vector<std::string> columns = {"BackendId",     "Host",
                                                   "HeartbeatPort", "BePort",
                                                   "HttpPort",      "BrpcPort",
                                                   "LastStartTime", "LastHeartbeat",
                                                   "Alive",         "SystemDecommissioned",
                                                   "TabletNum",     "DataUsedCapacity",
                                                   "AvailCapacity", "TotalCapacity",
                                                   "UsedPct",       "ErrMsg",
                                                   "Status"};
  return columns;
}

// Takes the part between the first and second colon: c1:shop gives shop, a:b:c gives b, and a name
// without a colon stays whole. The database listing keeps the full name; the statements about
// tables use this part.
std::string database_key(std::string_view listed_name) {
  size_t colon = listed_name.find(':');
  if (colon == std::string_view::npos) return std::string(listed_name);
  std::string_view rest = listed_name.substr(colon + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

// Quotes both parts and doubles backticks inside them, so that a dot or backtick within a name
// cannot be taken for the separator or the end of the name.
std::string qualified_name(std::string_view db, std::string_view table) {
  auto quote = [](std::string_view name) {
    std::string out = "`";
    for (char c : name) {
      out += c;
      if (c == '`') out += '`';
    }
    return out + "`";
  };
  return quote(db) + "." + quote(table);
}

Cluster Cluster::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DescriptionError(path + ": cannot open the cluster description");
  std::ostringstream content;
  // An empty file leaves content empty, which json::parse() then reports as invalid JSON.
  content << in.rdbuf();
  json description;
  try {
    description = json::parse(content.str());
  } catch (const json::parse_error& e) {
    throw DescriptionError(path + ": not valid JSON: " + e.what());
  }
  // from_json() knows places in the document but not the file, so the name is added here, giving
  // messages such as c.json: databases[0]: needs "name".
  try {
    return from_json(description);
  } catch (const DescriptionError& e) {
    throw DescriptionError(path + ": " + e.what());
  }
}

// Reads in an order that later steps depend on: settings, databases with their answers, backends,
// then overrides. The first fault throws and the half-filled cluster is dropped, so a caller gets
// a complete cluster or none.
Cluster Cluster::from_json(const json& d) {
  Cluster cluster;
  check_keys(d, "description",
             {"user", "password", "latency_ms", "auth_switch", "max_connections", "max_greeted",
              "max_logins", "log_logins", "databases", "backends", "overrides"});
  if (d.contains("user")) cluster.user_ = string_of(d.at("user"), "user");
  if (d.contains("password")) cluster.password_ = string_of(d.at("password"), "password");
  if (d.contains("latency_ms"))
    cluster.latency_ms_ = non_negative_int(d.at("latency_ms"), "latency_ms");
  if (d.contains("auth_switch")) {
    cluster.auth_switch_ = string_of(d.at("auth_switch"), "auth_switch");
    if (cluster.auth_switch_.empty()) fail("auth_switch", "names a mechanism");
  }
  if (d.contains("log_logins")) {
    if (!d.at("log_logins").is_boolean()) fail("log_logins", "expected true or false");
    cluster.log_logins_ = d.at("log_logins").get<bool>();
  }
  if (d.contains("max_connections")) {
    cluster.max_connections_ = non_negative_int(d.at("max_connections"), "max_connections");
    if (cluster.max_connections_ < 1) fail("max_connections", "must be 1 or more");
  }
  if (d.contains("max_logins")) {
    cluster.max_logins_ = non_negative_int(d.at("max_logins"), "max_logins");
    if (cluster.max_logins_ < 1) fail("max_logins", "must be 1 or more");
  }
  if (d.contains("max_greeted")) {
    cluster.max_greeted_ = non_negative_int(d.at("max_greeted"), "max_greeted");
    if (cluster.max_greeted_ < 1) fail("max_greeted", "must be 1 or more");
  }

  IdSource ids;
  std::vector<Row> database_rows;
  if (d.contains("databases")) {
    const json& dbs = d.at("databases");
    if (!dbs.is_array()) fail("databases", "expected a list");
    for (size_t di = 0; di < dbs.size(); ++di) {
      const json& db = dbs[di];
      std::string where = fmt::format("databases[{}]", di);
      check_keys(db, where, {"id", "name", "tables"});
      if (!db.contains("name")) fail(where, "needs \"name\"");
      std::string listed = string_of(db.at("name"), where + ".name");
      // The default id follows the position, so the third database gets 10003 whatever ids the
      // first two state. The same id names the statement that lists the database's tables.
      std::string id =
          db.contains("id") ? text_of(db.at("id"), where + ".id") : std::to_string(10001 + di);
      std::string key = database_key(listed);

      std::vector<Row> table_rows;
      if (db.contains("tables")) {
        const json& tables = db.at("tables");
        if (!tables.is_array()) fail(where + ".tables", "expected a list");
        for (size_t ti = 0; ti < tables.size(); ++ti) {
          const json& t = tables[ti];
          std::string here = fmt::format("{}.tables[{}]", where, ti);
          check_keys(t, here, {"id", "name", "type", "partitions", "tablets", "create"});
          if (!t.contains("name")) fail(here, "needs \"name\"");
          std::string name = string_of(t.at("name"), here + ".name");
          std::string type = t.contains("type") ? string_of(t.at("type"), here + ".type") : "OLAP";
          // Counted up even when the table states its own id: load_tablets() uses the number for
          // the schema hash, and the default ids of later tables stay as they were.
          uint64_t table_id = ids.table++;
          std::string table_id_text =
              t.contains("id") ? text_of(t.at("id"), here + ".id") : std::to_string(table_id);

          std::vector<Row> partitions;
          if (!t.contains("partitions")) {
            // An unpartitioned table: one partition named after the table.
            partitions.push_back(default_partition(ids.partition++, name));
          } else {
            const json& ps = t.at("partitions");
            if (!ps.is_array()) fail(here + ".partitions", "expected a list");
            for (size_t pi = 0; pi < ps.size(); ++pi) {
              std::string at = fmt::format("{}.partitions[{}]", here, pi);
              if (!ps[pi].is_object()) fail(at, "expected an object of column values");
              // The id and the name, p1 for the first, are defaults that the object's PartitionId
              // and PartitionName may replace.
              Row row = default_partition(ids.partition++, fmt::format("p{}", pi + 1));
              for (const auto& entry : ps[pi].items()) {
                row[column_index(partition_listing_columns(), entry.key(), at)] =
                    cell_of(entry.value(), at + "." + entry.key());
              }
              partitions.push_back(std::move(row));
            }
          }

          Cell definition;
          if (!t.contains("create")) {
            definition = default_definition(name, partitions);
          } else {
            const json& c = t.at("create");
            // Numbers are refused here, as cell_of() would take them; null is kept and makes the
            // statement answer with an SQL NULL definition.
            if (!c.is_null() && !c.is_string()) fail(here + ".create", "expected text or null");
            definition = cell_of(c, here + ".create");
          }

          auto tablets = load_tablets(t.contains("tablets") ? &t.at("tablets") : nullptr,
                                      here + ".tablets", ids, table_id);

          // Counts and sums the partitions while they are still here: they are moved into an
          // answer below.
          table_rows.push_back(Row{table_id_text, name, "1", "", std::to_string(partitions.size()),
                                   "NORMAL", type, std::nullopt,
                                   std::to_string(replica_count(partitions))});

          std::string target = qualified_name(key, name);
          // Stored with a semicolon; lookup() also finds the text without it. Assigning by key
          // lets a later table with the same qualified name replace the earlier answer.
          cluster.answers_["show partitions from " + target + ";"] =
              make_table_answer(partition_listing_columns(), std::move(partitions));
          cluster.answers_["show create table " + target + ";"] =
              make_table_answer({"Table", "Create Table"}, {Row{name, definition}});
          auto tablet_answer = std::make_shared<Answer>();
          tablet_answer->kind = Answer::Kind::ResultSet;
          tablet_answer->columns = tablet_listing_columns();
          // The function shares ownership of tablets, which so live as long as the answer; the
          // rows are made when it is called.
          tablet_answer->rows = [tablets](RowEncoder& out) { tablets->write(out); };
          cluster.answers_["show tablet from " + target + ";"] = std::move(tablet_answer);
        }
      }
      database_rows.push_back(Row{id, listed, std::to_string(table_rows.size()), "1024.000 TB",
                                  std::nullopt, "1073741824"});
      cluster.answers_["SHOW PROC '/dbs/" + id + "'"] =
          make_table_answer(table_listing_columns(), std::move(table_rows));
    }
  }
  cluster.answers_["SHOW PROC '/dbs';"] =
      make_table_answer(database_listing_columns(), std::move(database_rows));
  add_backend_listing(d, cluster.answers_);

  // Comes after the databases and backends, because after_rows is checked against the answers
  // stored for them.
  if (d.contains("overrides")) {
    const json& os = d.at("overrides");
    if (!os.is_array()) fail("overrides", "expected a list");
    for (size_t oi = 0; oi < os.size(); ++oi) {
      const json& o = os[oi];
      std::string where = fmt::format("overrides[{}]", oi);
      check_keys(o, where,
                 {"sql", "error", "drop", "ok", "columns", "rows", "delay_ms", "times", "stall",
                  "close_after", "row_delay_ms", "after_rows"});
      if (!o.contains("sql")) fail(where, "needs \"sql\"");
      std::string sql = string_of(o.at("sql"), where + ".sql");
      Override entry;
      entry.answer = load_override_answer(o, where);
      if (o.contains("delay_ms"))
        entry.delay_ms = non_negative_int(o.at("delay_ms"), where + ".delay_ms");
      if (o.contains("times")) entry.times = non_negative_int(o.at("times"), where + ".times");
      entry.stall = true_flag(o, "stall", where);
      entry.close_after = true_flag(o, "close_after", where);
      if (o.contains("row_delay_ms"))
        entry.row_delay_ms = non_negative_int(o.at("row_delay_ms"), where + ".row_delay_ms");
      if (entry.stall && entry.answer) fail(where + ".stall", "a stalled statement has no answer");
      // An entry may come without an answer if it delays, stalls or closes; times alone is not
      // enough.
      if (!entry.answer && !o.contains("delay_ms") && !entry.stall && !entry.close_after &&
          !o.contains("row_delay_ms")) {
        fail(where,
             "needs one of error, drop, ok, columns/rows, delay_ms, stall, close_after or "
             "row_delay_ms");
      }
      if (o.contains("after_rows")) {
        entry.after_rows = non_negative_int(o.at("after_rows"), where + ".after_rows");
        const bool cuts = entry.answer && (entry.answer->kind == Answer::Kind::Drop ||
                                           entry.answer->kind == Answer::Kind::Error);
        if (!cuts) fail(where + ".after_rows", "goes with drop or error");
        // Looks at the cluster's own answer, not the override's, so after_rows is refused for a
        // statement the cluster does not know or answers without rows.
        const auto own = cluster.model_answer(sql);
        if (!own || own->kind != Answer::Kind::ResultSet) {
          fail(where + ".after_rows", "the cluster has no result set for this statement");
        }
      }
      // emplace() leaves an existing entry in place and reports false, which is how the duplicate
      // is seen. Two texts that differ in their semicolon are two entries.
      if (!cluster.overrides_.emplace(sql, std::move(entry)).second) {
        fail(where, "a second override for the same statement");
      }
    }
  }
  return cluster;
}

namespace {

// The same statement with its trailing semicolon added or removed.
std::string semicolon_variant(const std::string& sql) {
  // One semicolon is removed or one added: SHOW X; gives SHOW X and the other way round. An empty
  // statement gives a lone semicolon.
  if (!sql.empty() && sql.back() == ';') return sql.substr(0, sql.size() - 1);
  return sql + ";";
}

template <typename Map>
auto lookup(const Map& map, const std::string& sql) {
  // The exact text goes first, so when both forms are stored each finds its own entry. The result
  // points into the map and stays good while the entry is there.
  auto it = map.find(sql);
  if (it == map.end()) it = map.find(semicolon_variant(sql));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Leaves overrides out, which from_json() relies on for after_rows. Apart from the semicolon the
// text must match exactly, case and spaces included; an unknown statement gives null.
std::shared_ptr<const Answer> Cluster::model_answer(const std::string& sql) const {
  auto found = lookup(answers_, sql);
  return found ? *found : nullptr;
}

// Null when there is none. The entry belongs to the cluster, so the pointer must not be used after
// the cluster is gone.
const Override* Cluster::find_override(const std::string& sql) const {
  return lookup(overrides_, sql);
}

}  // namespace frontend
