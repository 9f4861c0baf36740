// The benchmark's floor: sends a recorded statement sequence over one client
// connection, fetching and discarding every row, with nothing else around it.
//
//   bench_replay --port N --log FILE [--host 127.0.0.1] [--user root]
//                [--password TEXT] [--db _statistics_]
//
// FILE is a statement log of the simulated frontend: one statement per line,
// with a backslash written as two, a line feed as "\n" and a carriage return
// as "\r". Connections are made as the report makes them: TCP, character set
// utf8, default database _statistics_, and a fresh one for each pass (a pass
// begins with the database listing, so the floor logs in as often as the
// report must). Prints the number of statements sent
// and how many of them failed on standard error; exits 1 when the connection
// or the log fails.

#include <mysql.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::string host = "127.0.0.1";
  unsigned int port = 0;
  std::string user = "root";
  std::string password;
  std::string db = "_statistics_";
  std::string log;
};

std::string unescape(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      char next = line[i + 1];
      if (next == '\\' || next == 'n' || next == 'r') {
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
        ++i;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      options.port = static_cast<unsigned int>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (name == "--user") {
      options.user = value;
    } else if (name == "--password") {
      options.password = value;
    } else if (name == "--db") {
      options.db = value;
    } else if (name == "--log") {
      options.log = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.port != 0 && !options.log.empty();
}

// The statement each pass of the report begins with.
constexpr std::string_view kPassStart = "SHOW PROC '/dbs';";

MYSQL* connect(const Options& options) {
  MYSQL* connection = mysql_init(nullptr);
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  unsigned int connect_timeout = 10;
  mysql_optionsv(connection, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(connection, MYSQL_SET_CHARSET_NAME, "utf8");
  mysql_optionsv(connection, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  if (!mysql_real_connect(connection, options.host.c_str(), options.user.c_str(),
                          options.password.c_str(), options.db.c_str(), options.port, nullptr, 0)) {
    std::cerr << "bench_replay: cannot connect: " << mysql_error(connection) << '\n';
    mysql_close(connection);
    return nullptr;
  }
  return connection;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: bench_replay --port N --log FILE [--host H] [--user U] [--password P] "
                 "[--db D]\n";
    return 2;
  }

  // The whole sequence is read before the connection, so that reading the
  // file is not part of the exchange.
  std::ifstream file(options.log);
  if (!file) {
    std::cerr << "bench_replay: cannot read " << options.log << '\n';
    return 1;
  }
  std::vector<std::string> statements;
  for (std::string line; std::getline(file, line);) statements.push_back(unescape(line));

  MYSQL* connection = nullptr;
  size_t failed = 0;
  unsigned long long bytes = 0;  // read so that the fetch loop cannot be dropped
  for (const std::string& sql : statements) {
    if (!connection || sql == kPassStart) {
      if (connection) mysql_close(connection);
      connection = connect(options);
      if (!connection) return 1;
    }
    if (mysql_real_query(connection, sql.data(), sql.size()) != 0) {
      ++failed;
      continue;
    }
    MYSQL_RES* result = mysql_store_result(connection);
    if (!result) {
      if (mysql_field_count(connection) != 0) ++failed;
      continue;
    }
    const unsigned int columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      const unsigned long* lengths = mysql_fetch_lengths(result);
      for (unsigned int c = 0; c < columns; ++c) bytes += row[c] ? lengths[c] : 0;
    }
    mysql_free_result(result);
    while (mysql_more_results(connection) && mysql_next_result(connection) == 0) {
      if (MYSQL_RES* extra = mysql_store_result(connection)) mysql_free_result(extra);
    }
  }
  if (connection) mysql_close(connection);
  std::fprintf(stderr, "bench_replay: %zu statements, %zu failed, %llu bytes of values\n",
               statements.size(), failed, bytes);
  return 0;
}
