#include "utils/db_handler.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>

#include <stdexcept>
#include <utility>

#include "utils/errors.h"
#include "utils/text.h"

namespace {

// Server messages may quote the statement, which can span lines; every
// printed description must stay on one line.
std::string describe(MYSQL* connection) {
  return fmt::format("error {}: {}", mysql_errno(connection),
                     printable_line(mysql_error(connection)));
}

bool connection_lost_error(unsigned int error) {
  return error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST ||
         error == CR_SERVER_LOST_EXTENDED;
}

// Collects a streamed result for `query`.
class Collector : public RowReader {
 public:
  explicit Collector(QueryResult& result) : result_(result) {}
  void columns(const std::vector<Field>& fields) override { result_.fields = fields; }
  void row(const Row& row) override { result_.data.add_row(row); }

 private:
  QueryResult& result_;
};

// A refused connection, an unknown host and a connect time-out: the frontend
// was never reached, as opposed to a login the frontend refused. The library
// reports a refused or timed-out TCP connection as CR_CONNECTION_ERROR; the
// other numbers and the time-out text are what it and other builds of the
// client give for the same situations.
bool frontend_unreachable(unsigned int error, std::string_view message) {
  return error == CR_CONNECTION_ERROR || error == CR_CONN_HOST_ERROR || error == CR_UNKNOWN_HOST ||
         message.find("Errno 10060") != std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows

Row Rows::operator[](size_t index) const {
  const RowRef& row = rows_[index];
  return Row(storage_->cells.data() + row.first_cell, storage_->lengths.data() + row.first_cell,
             row.size);
}

void Rows::add_row(const Row& row) {
  if (!storage_) storage_ = std::make_shared<Storage>();
  std::string& bytes = storage_->bytes.emplace_back();
  size_t byte_count = 0;
  for (size_t i = 0; i < row.size(); ++i) byte_count += row[i] ? row[i]->size() : 0;
  bytes.reserve(byte_count);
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

std::optional<Value> NamedRow::find(std::string_view name) const {
  auto column = position(name);
  if (!column) return std::nullopt;
  return row_[*column];
}

// ---------------------------------------------------------------------------
// DbHanlder

void DbHanlder::ConnectionCloser::operator()(st_mysql* connection) const {
  mysql_close(connection);
}

void DbHanlder::ResultCloser::operator()(st_mysql_res* result) const { mysql_free_result(result); }

DbHanlder::DbHanlder(ConnectionSettings settings, std::ostream& out)
    : host(std::move(settings.host)),
      user(std::move(settings.user)),
      passwd(std::move(settings.password)),
      port(settings.port),
      dbName(std::move(settings.database)),
      out_(&out) {}

DbHanlder::DbHanlder(std::string user, std::string passwd, std::string db, std::string host,
                     int port, std::ostream& out)
    : DbHanlder(ConnectionSettings{std::move(host), port, std::move(user), std::move(passwd),
                                   std::move(db)},
                out) {}

ConnectionSettings DbHanlder::settings() const {
  return ConnectionSettings{host, port, user, passwd, dbName};
}

DbHanlder::~DbHanlder() = default;

void DbHanlder::open(bool announce_success) {
  cursor.reset();
  currentConn.reset();

  std::unique_ptr<st_mysql, ConnectionCloser> connection(mysql_init(nullptr));
  if (!connection) {
    *out_ << "connect failed\n";
    throw ConnectError(
        fmt::format("cannot connect to the frontend at {}:{}: the client library is out of memory",
                    host, port));
  }
  // An empty host means this machine; TCP is asked for explicitly so that the
  // library never swaps "localhost" for a local socket.
  const std::string target = host.empty() ? "localhost" : host;
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  unsigned int connect_timeout =
      10;  // seconds; no read time-out, long listings take what they take
  my_bool reconnect = 0;
  unsigned int local_infile = 0;
  mysql_optionsv(connection.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(connection.get(), MYSQL_SET_CHARSET_NAME, charset.c_str());
  mysql_optionsv(connection.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(connection.get(), MYSQL_OPT_RECONNECT, &reconnect);
  mysql_optionsv(connection.get(), MYSQL_OPT_LOCAL_INFILE, &local_infile);

  if (!mysql_real_connect(connection.get(), target.c_str(), user.c_str(), passwd.c_str(),
                          dbName.empty() ? nullptr : dbName.c_str(),
                          static_cast<unsigned int>(port), nullptr, 0)) {
    const unsigned int error = mysql_errno(connection.get());
    const std::string message = printable_line(mysql_error(connection.get()));
    *out_ << "connect failed\n";
    if (frontend_unreachable(error, message)) {
      *out_ << "the frontend at " << target << ':' << port
            << " cannot be reached: check fe_host and fe_query_port in the configuration and that "
               "the frontend is up\n";
    }
    out_->flush();
    throw ConnectError(fmt::format("cannot connect to the frontend at {}:{}: error {}: {}", target,
                                   port, error, message));
  }
  currentConn = std::move(connection);
  if (announce_success) *out_ << "connect successful\n";
}

StatementStatus DbHanlder::stream(std::string_view sql, RowReader& reader) {
  cursor.reset();
  MYSQL* connection = currentConn.get();
  if (!connection) {
    std::string description = "query failed: error " + std::to_string(CR_SERVER_GONE_ERROR) +
                              ": no open connection to the frontend";
    *out_ << description << '\n';
    return StatementStatus{true, CR_SERVER_GONE_ERROR, true, std::move(description)};
  }
  if (mysql_real_query(connection, sql.data(), sql.size()) != 0) return report_failure(connection);
  cursor.reset(mysql_use_result(connection));
  if (!cursor) {
    if (mysql_field_count(connection) != 0 || mysql_errno(connection) != 0)
      return report_failure(connection);
    return {};
  }

  const unsigned int column_count = mysql_num_fields(cursor.get());
  const MYSQL_FIELD* descriptors = mysql_fetch_fields(cursor.get());
  std::vector<Field> fields;
  fields.reserve(column_count);
  for (unsigned int i = 0; i < column_count; ++i) {
    fields.push_back(Field{std::string(descriptors[i].name, descriptors[i].name_length)});
  }
  reader.columns(fields);
  while (MYSQL_ROW row = mysql_fetch_row(cursor.get())) {
    reader.row(Row(row, mysql_fetch_lengths(cursor.get()), column_count));
  }
  // The end of the rows and a failure while fetching them look alike.
  if (mysql_errno(connection) != 0) {
    const StatementStatus status = report_failure(connection);
    cursor.reset();
    return status;
  }
  cursor.reset();

  // A statement may return further result sets (a procedure call); they are
  // read and dropped so that the connection stays usable for the next one.
  while (mysql_more_results(connection)) {
    if (mysql_next_result(connection) != 0) break;
    if (MYSQL_RES* extra = mysql_use_result(connection)) mysql_free_result(extra);
  }
  return {};
}

QueryResult DbHanlder::query(std::string_view sql) {
  QueryResult result;
  Collector collector(result);
  result.status = stream(sql, collector);
  if (result.status.failed) {
    result.fields.clear();
    result.data = Rows();
  }
  return result;
}

StatementStatus DbHanlder::report_failure(st_mysql* connection) {
  const unsigned int error = mysql_errno(connection);
  std::string description = "query failed: " + describe(connection);
  *out_ << description << '\n';
  return StatementStatus{true, error, connection_lost_error(error), std::move(description)};
}

std::vector<NamedRow> DbHanlder::format(const std::vector<Field>& fields, const Rows& result) {
  auto index = std::make_shared<NamedRow::ColumnIndex>();
  for (size_t i = 0; i < fields.size(); ++i) (*index)[fields[i].name].push_back(i);
  std::shared_ptr<const NamedRow::ColumnIndex> shared = std::move(index);

  std::vector<NamedRow> rows;
  rows.reserve(result.size());
  for (Row row : result) rows.emplace_back(shared, row);
  return rows;
}
