/*
 * Wraps one client-library handle and turns the outcome of each call into a Reply: success leaves
 * error at 0, failure copies number, SQL state and text from the handle. The constructor creates
 * the handle and the destructor closes it; connect has to succeed before the commands are of use.
 * Results are fetched completely and copied, so a Reply stays valid after its Client is gone.
 */
#include "mini_client.h"

#include <mysql.h>
#include <poll.h>

#include <stdexcept>

namespace minitest {

Client::Client() : handle_(mysql_init(nullptr)) {
  if (!handle_) throw std::runtime_error("mysql_init failed");
}

Client::~Client() { mysql_close(handle_); }

// The handle keeps the error of its latest call, so this has to run before another library call on
// it.
Reply Client::failure() const {
  Reply r;
  r.error = mysql_errno(handle_);
  r.sqlstate = mysql_sqlstate(handle_);
  r.message = mysql_error(handle_);
  return r;
}

Reply Client::connect(const Login& login) {
  // Options count at the moment of connecting, so all of them are set before mysql_real_connect.
  // Without the TCP setting the library could choose another transport for a local server.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(handle_, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned timeout = 10;
  mysql_optionsv(handle_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(handle_, MYSQL_SET_CHARSET_NAME, "utf8");
  if (login.read_timeout_s > 0)
    mysql_optionsv(handle_, MYSQL_OPT_READ_TIMEOUT, &login.read_timeout_s);
  if (!login.auth_plugin.empty())
    mysql_optionsv(handle_, MYSQL_DEFAULT_AUTH, login.auth_plugin.c_str());
  if (!mysql_real_connect(handle_, "127.0.0.1", login.user.c_str(), login.password.c_str(),
                          login.database.empty() ? nullptr : login.database.c_str(),
                          static_cast<unsigned>(login.port), nullptr, 0)) {
    return failure();
  }
  return {};
}

Reply Client::query(const std::string& sql) {
  if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) return failure();
  MYSQL_RES* res = mysql_store_result(handle_);
  Reply r;
  if (!res) {
    // A null result has two meanings: the statement has no result set, or fetching it failed. A
    // field count other than zero says that columns were announced, so it is a failure.
    if (mysql_field_count(handle_) != 0) return failure();
    return r;
  }
  r.has_result = true;
  unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  for (unsigned i = 0; i < n; ++i) r.columns.emplace_back(fields[i].name, fields[i].name_length);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    std::vector<Cell> values;
    for (unsigned i = 0; i < n; ++i) {
      // A null pointer is SQL NULL and becomes an empty optional, distinct from an empty text. The
      // length is taken from the library because a value may hold zero bytes.
      values.push_back(row[i] ? Cell(std::string(row[i], lengths[i])) : std::nullopt);
    }
    r.rows.push_back(std::move(values));
  }
  mysql_free_result(res);
  return r;
}

bool Client::closed_by_peer() const {
  pollfd watch{mysql_get_socket(handle_), POLLRDHUP, 0};
  // A negative descriptor means that the library has already given up the socket. Otherwise poll
  // looks once with a timeout of 0 and reads nothing, so data still waiting is neither consumed
  // nor mistaken for a close.
  return watch.fd < 0 || (poll(&watch, 1, 0) == 1 && (watch.revents & (POLLRDHUP | POLLHUP)) != 0);
}

Reply Client::ping() { return mysql_ping(handle_) == 0 ? Reply{} : failure(); }

Reply Client::select_db(const std::string& db) {
  return mysql_select_db(handle_, db.c_str()) == 0 ? Reply{} : failure();
}

Reply Client::unsupported_command() {
  return mysql_dump_debug_info(handle_) == 0 ? Reply{} : failure();
}

}  // namespace minitest
