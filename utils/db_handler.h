#pragma once
// DbHanlder: one client connection to the frontend. Statements run one at a
// time, either streamed row by row to a reader or collected whole; a failed
// statement is printed and reported in its status, and its rows count for
// nothing, so callers see "nothing found".
//
// This is the only module that includes the client library's header.

#include <cstdint>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/connection_settings.h"
#include "utils/statements.h"
#include "utils/time_limit.h"

struct st_mysql;
struct st_mysql_field;
struct st_mysql_res;
class LoginWatch;

// The statements of one connection to the frontend.
class DbHanlder : public Statements {
 public:
  // Only stores the values; no input or output happens here.
  explicit DbHanlder(ConnectionSettings settings, std::ostream& out = std::cout);
  explicit DbHanlder(std::string user, std::string passwd = "", std::string db = "",
                     std::string host = "localhost", int port = 9030,
                     std::ostream& out = std::cout);
  ~DbHanlder();
  DbHanlder(const DbHanlder&) = delete;
  DbHanlder& operator=(const DbHanlder&) = delete;

  // Connects over TCP with character set "utf8" and the default database
  // (none when empty). Prints "connect successful" (when `announce_success`),
  // or "connect failed" (always) and throws ConnectError. When ssl_mode
  // requires TLS, a frontend that does not offer it gets nothing: the
  // connection ends before the login is sent.
  void open(bool announce_success = true);

  // Sends the statement text as given and hands each row of its result to
  // `reader` as it is fetched, so that no listing is held whole. A statement
  // that fails at any point, also after some rows were handed over, prints
  // one line with the error number and message and returns a failed status;
  // there is no reconnection.
  StatementStatus stream(std::string_view sql, RowReader& reader) override;

  // Like `stream`, but collects the whole result. A failed statement gives
  // empty descriptors and rows.
  QueryResult query(std::string_view sql) override;

  // Rows as name/value maps (see named_rows): names are the first item of each descriptor,
  // values pair with names position by position up to the shorter of the two,
  // and a later column wins over an earlier one of the same name.
  static std::vector<NamedRow> format(const std::vector<Field>& fields, const Rows& result);

  // Where this connection prints its lines (standard output by default).
  void set_output(std::ostream& out) { out_ = &out; }

  // The values this connection logs in with, to open another one like it.
  ConnectionSettings settings() const;

  // True once the connection cannot be used any more: a statement on it was
  // lost (see StatementStatus::connection_lost), or the frontend has closed
  // its end since, also right after an answer. Asking costs a system call,
  // so statements that succeed do not ask it themselves: only whoever
  // decides between going on and stopping does.
  bool connection_lost() const;

  // Ends the statement in flight (it fails as a lost connection) and every
  // later one. Safe to call from another thread.
  void interrupt() const;

  // Takes `other`'s connection over as it is (lost, or none after a failed
  // login, included), closing this one's: later statements here run as they
  // would have on `other`, which is left without a connection. Neither may
  // run a statement meanwhile.
  void take_over_connection(DbHanlder& other);

 private:
  struct ConnectionCloser {
    void operator()(st_mysql* connection) const;
  };
  struct ResultCloser {
    void operator()(st_mysql_res* result) const;
  };

  // Why a connection whose ssl_mode requires TLS must not be used, or "" when
  // it may: checked after the login, whether it succeeded or not.
  std::string tls_refusal(st_mysql* connection, bool logged_in, const LoginWatch& watch) const;
  // `system_error` is errno right after the failed call.
  StatementStatus report_failure(st_mysql* connection, int system_error);
  // The status of a statement that did not fail.
  StatementStatus succeeded() const;
  void note_connection_state(st_mysql* connection);
  // The names of a result's columns, as a kept set when one matches.
  const std::vector<Field>& columns_of(const st_mysql_field* descriptors, unsigned int count);
  void mark_lost(st_mysql* connection);

  std::string host;
  std::string user;
  std::string passwd;
  int port;
  std::string dbName;  // the connection's default database; empty selects none
  std::string charset = "utf8";
  TlsSettings tls;
  int timeout_seconds;
  std::unique_ptr<st_mysql, ConnectionCloser> currentConn;
  // The result being read while a statement streams; empty between statements.
  std::unique_ptr<st_mysql_res, ResultCloser> cursor;
  // The column names of the last few shapes of result, newest first: a pass
  // sends the same few listings again and again, so their names are
  // compared with these instead of being copied for every statement.
  static constexpr size_t kKeptColumnSets = 4;
  std::deque<std::vector<Field>> column_sets_;
  std::ostream* out_;
  bool connection_lost_ = false;
  // A second descriptor of the connection's socket, so that `interrupt` can
  // shut the socket down whatever the client library does with its own.
  int interrupt_fd_ = -1;
  // Interrupts the connection if the run's time limit passes while it is open.
  std::unique_ptr<time_limit::Watch> time_limit_watch_;
};
