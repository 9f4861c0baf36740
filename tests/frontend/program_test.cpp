// The frontend as a program: port line, statement log, several clients,
// stopping on signals, refusing bad descriptions, and the stock command-line
// client against it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "fixtures.h"
#include "support/process.h"

using minitest::Cell;
using minitest::Client;
using minitest::column;
using minitest::connect_ok;
using minitest::Reply;
using minitest::sample_cluster;

namespace {

// The frontend started by hand, for the tests that need its process id or
// their own port.
class ManualFrontend {
 public:
  // Starts the program with its standard output on a pipe and returns once the first line has
  // arrived, the output has ended or ten seconds have passed. In the last two cases first_line()
  // may be empty or incomplete.
  ManualFrontend(const std::string& cluster_path, const std::vector<std::string>& args) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    std::vector<std::string> all = {built_program("simulated_frontend"), "--cluster", cluster_path};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of all, which therefore must not change from here until
    // execv. The null pointer ends the list, as execv requires.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      // Standard output is a copy of this end by now, so the original descriptors can go.
      close(out[1]);
      execv(argv[0], argv.data());
      // Reached when execv fails. _exit leaves without running the exit handlers or flushing the
      // buffers that the child inherited from the test program.
      _exit(127);
    }
    // The parent has to give up its write end: while it is open, the pipe never reports its end,
    // and read_line would sit out the full ten seconds for a program that died early.
    close(out[1]);
    out_ = out[0];
    first_line_ = read_line(out_, 10000);
  }
  ~ManualFrontend() {
    // The guard matters, since kill with -1 would signal every process the user may signal. pid_
    // is -1 after a failed fork and after stop_with has collected the exit status.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  const std::string& first_line() const { return first_line_; }
  // Sends the signal and returns the exit status (128 + signal when killed,
  // -1 when the program had not ended after five seconds).
  int stop_with(int signal) {
    // Asks up to 500 times, 10 ms apart, which gives the five seconds. On a timeout pid_ keeps its
    // value, so the destructor still kills the program.
    kill(pid_, signal);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process is collected and its id may be given to another one, so the destructor must
        // not signal it any more.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  // Reads byte by byte so that nothing after the newline is taken from the pipe. The newline is
  // not part of the result; at the end of the output, on a read error or at the deadline the text
  // so far is returned.
  static std::string read_line(int fd, int timeout_ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is looked at again; an interrupted poll is
      // simply repeated.
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string first_line_;
};

// Binds to port 0, which the zeroed address holds, so the system picks a free port, and
// getsockname reads it back. The socket is closed before the return so that the frontend can bind
// the port itself.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(Program, PortZeroPrintsTheBoundPortFirst) {
  FrontendProcess a(sample_cluster());
  FrontendProcess b(sample_cluster());
  EXPECT_GT(a.port(), 0);
  // Both run at the same time, so a fixed port behind the option could not serve them.
  EXPECT_NE(a.port(), b.port());
  EXPECT_EQ(connect_ok(a.port())->query("SHOW PROC '/dbs';").rows.size(), 3u);
  EXPECT_EQ(connect_ok(b.port())->query("SHOW PROC '/dbs';").rows.size(), 3u);
}

TEST(Program, GivenPortIsUsedAndPrinted) {
  TempDir dir;
  std::string path = dir.write("c.json", sample_cluster().dump());
  int port = free_port();
  ManualFrontend fe(path, {"--port", std::to_string(port)});
  // The line must be the bare number, with no text around it.
  EXPECT_EQ(fe.first_line(), std::to_string(port));
  EXPECT_EQ(connect_ok(port)->query("SHOW PROC '/dbs';").rows.size(), 3u);
}

TEST(Program, StopsWithStatusZeroOnSignals) {
  TempDir dir;
  auto cluster = sample_cluster();
  // The delay of a minute is far beyond the three seconds allowed below, so a frontend that
  // finishes its pending answers before it stops fails the test.
  cluster["overrides"] = {{{"sql", "SHOW PROC '/dbs';"}, {"delay_ms", 60000}}};
  std::string path = dir.write("c.json", cluster.dump());
  for (int signal : {SIGTERM, SIGINT}) {
    // Uses the spelling with an equals sign; the other tests here pass the option and its value as
    // two arguments.
    ManualFrontend fe(path, {"--port=0"});
    int port = std::stoi(fe.first_line());
    // One idle client and one waiting for a long-delayed answer.
    auto idle = connect_ok(port);
    // The reply is dropped: the connection breaks when the frontend stops, and how the client
    // reports that does not matter here.
    std::thread waiting([port] {
      auto client = connect_ok(port);
      client->query("SHOW PROC '/dbs';");
    });
    // Gives the thread time to log in and send its statement, so the signal meets a frontend with
    // an answer pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    // Zero needs a handled signal; the default action would give 128 + 15 = 143 for SIGTERM and
    // 128 + 2 = 130 for SIGINT.
    EXPECT_EQ(fe.stop_with(signal), 0) << "signal " << signal;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The thread returns once its query fails on the closed connection. It has to be joined before
    // it is destroyed, or the test program would be terminated.
    waiting.join();
  }
}

TEST(Program, LogHoldsOneLinePerStatement) {
  FrontendProcess fe(sample_cluster());
  auto client = connect_ok(fe.port());
  // Line breaks and carriage returns have to be logged as \n and \r, and backslashes doubled. The
  // third statement is c\d\\n in memory and c\\d\\\\n in the log, so a backslash followed by the
  // letter n cannot be taken for an escaped line break. The last statement repeats the first to
  // show that duplicates are kept.
  const std::vector<std::string> sent = {"SHOW PROC '/dbs';",
                                         "select 'a\nb'",
                                         "c\\d\\\\n",
                                         "x\r\ny",
                                         "show tablet from `sales`.`orders`;",
                                         "SHOW PROC '/dbs';"};
  // The replies are ignored: a statement is logged whether or not it has an answer.
  for (const auto& sql : sent) client->query(sql);
  EXPECT_EQ(fe.statements(),
            (std::vector<std::string>{"SHOW PROC '/dbs';", "select 'a\\nb'", "c\\\\d\\\\\\\\n",
                                      "x\\r\\ny", "show tablet from `sales`.`orders`;",
                                      "SHOW PROC '/dbs';"}));
}

TEST(Program, ClientsAreServedAtTheSameTime) {
  auto cluster = sample_cluster();
  cluster["overrides"] = {{{"sql", "SHOW PROC '/dbs/10002'"}, {"delay_ms", 600}}};
  FrontendProcess fe(cluster);
  constexpr int kClients = 6;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes to its own element without a lock and
  // nothing is moved meanwhile. The elements are read after the joins.
  std::vector<Reply> replies(kClients);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      Client client;
      minitest::Login login;
      login.port = fe.port();
      login.password = "secret";
      replies[i] = client.connect(login);
      // A refused login stays in the reply and is reported by the checks after the joins.
      if (replies[i].error == 0) replies[i] = client.query("SHOW PROC '/dbs/10002'");
    });
  }
  for (auto& t : threads) t.join();
  auto elapsed = std::chrono::steady_clock::now() - start;
  // One after another they would take 3.6 s.
  EXPECT_LT(elapsed, std::chrono::milliseconds(2400));
  for (const auto& r : replies) {
    EXPECT_EQ(r.error, 0u) << r.message;
    EXPECT_EQ(column(r, "TableName"), std::vector<Cell>{Cell("we`ird")});
  }
}

TEST(Program, ManyClientsGetTheirOwnAnswers) {
  FrontendProcess fe(sample_cluster());
  constexpr int kClients = 8;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  // One counter per thread, in separate elements, so no lock is needed.
  std::vector<int> wrong(kClients, 0);
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      auto client = std::make_unique<Client>();
      minitest::Login login;
      login.port = fe.port();
      login.password = "secret";
      if (client->connect(login).error != 0) {
        // A failed login counts as twenty wrong answers, as none of the rounds can run.
        wrong[i] = kRounds;
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        // Neighbouring clients ask for different things in the same round: client 0 starts with
        // the tablets, client 1 with the partitions, and both alternate. An answer sent to the
        // wrong client then shows by its number of rows.
        bool even = (i + round) % 2 == 0;
        // `b` has to reach the database described as a:b:c, and the doubled backtick stands for
        // the one in we`ird. That table is described with a count of 5 tablets, while orders has 2
        // partitions.
        Reply r = client->query(even ? "show tablet from `b`.`we``ird`;"
                                     : "show partitions from `sales`.`orders`;");
        size_t expected = even ? 5 : 2;
        if (r.error != 0 || r.rows.size() != expected) ++wrong[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(kClients, 0));
  // Eight clients with twenty rounds each make 160 entries; an entry lost or torn in two under
  // parallel logging would change the count.
  EXPECT_EQ(fe.statements().size(), static_cast<size_t>(kClients * kRounds));
}

TEST(Program, RefusesBadDescriptions) {
  struct Case {
    const char* name;
    const char* content;
    const char* message;
  };
  // Each message is a fragment that has to appear somewhere in the error output. Where a place is
  // given, its indexes start at zero, so databases[0].tables[0].partitions[0] is the first
  // partition of the first table.
  const Case cases[] = {
      {"not json", "{\"databases\": [", "not valid JSON"},
      {"misspelt top key", R"({"overides": []})", "unknown key \"overides\""},
      {"password not text", R"({"password": 123})", "password: expected text"},
      {"database without name", R"({"databases": [{"id": "1"}]})", "databases[0]: needs \"name\""},
      {"misspelt partition column",
       R"({"databases": [{"name": "d", "tables": [{"name": "t", "partitions": [{"Replicationnum": "3"}]}]}]})",
       "databases[0].tables[0].partitions[0]: unknown column \"Replicationnum\""},
      {"unknown tablet column",
       R"({"databases": [{"name": "d", "tables": [{"name": "t", "tablets": [{"Size": "1"}]}]}]})",
       "unknown column \"Size\""},
      {"generator without sizes",
       R"({"databases": [{"name": "d", "tables": [{"name": "t", "tablets": {"count": 3}}]}]})",
       "needs \"sizes\""},
      {"boolean cell",
       R"({"databases": [{"name": "d", "tables": [{"name": "t", "tablets": [true]}]}]})",
       "expected text, a number or null"},
      {"two answers", R"({"overrides": [{"sql": "x", "drop": true, "ok": true}]})", "only one of"},
      {"nothing to do", R"({"overrides": [{"sql": "x"}]})", "needs one of"},
      {"row too short", R"({"overrides": [{"sql": "x", "columns": ["a", "b"], "rows": [["1"]]}]})",
       "one per column"},
      {"rows without columns", R"({"overrides": [{"sql": "x", "rows": []}]})", "go together"},
      {"same statement twice",
       R"({"overrides": [{"sql": "x", "ok": true}, {"sql": "x", "drop": true}]})",
       "second override"},
      {"error without message", R"({"overrides": [{"sql": "x", "error": {"code": 1105}}]})",
       "needs \"code\""},
      {"negative delay", R"({"overrides": [{"sql": "x", "delay_ms": -1}]})", "out of range"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The same file is written anew for each case, which works because the program of the previous
    // case has ended.
    std::string path = dir.write("bad.json", c.content);
    ProcessResult r =
        run_program(built_program("simulated_frontend"), {"--cluster", path, "--port", "0"});
    // Status 1 stands for a bad description; bad options give 2, as the next test checks.
    EXPECT_EQ(r.status, 1) << c.name;
    // No port line may appear before the refusal, since a caller waiting for the first line would
    // take it for a started frontend.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
  }
  ProcessResult missing =
      run_program(built_program("simulated_frontend"), {"--cluster", dir.path() + "/missing.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

TEST(Program, RefusesBadOptions) {
  TempDir dir;
  // An empty object is a valid description, so the cases that name this file can fail on their
  // options alone.
  std::string path = dir.write("c.json", "{}");
  // In order: no arguments, no description, an option without its value, a port above 65535, a
  // port that is no number, a negative delay and an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--port", "0"},
      {"--cluster"},
      {"--cluster", path, "--port", "70000"},
      {"--cluster", path, "--port", "x"},
      {"--cluster", path, "--latency-ms", "-5"},
      {"--cluster", path, "--bogus"},
  };
  for (const auto& args : cases) {
    ProcessResult r = run_program(built_program("simulated_frontend"), args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
}

// The stock command-line client strips the semicolon it uses as delimiter;
// the frontend answers the statement all the same.
TEST(Program, StockCommandLineClientInBatchMode) {
  const std::string cli = "/usr/bin/mariadb";
  if (access(cli.c_str(), X_OK) != 0) GTEST_SKIP() << cli << " is not installed";
  FrontendProcess fe(sample_cluster());
  // The password is joined to -p because the client would take a separate word for a database
  // name. --no-defaults has to come first to keep option files of the machine out of the test.
  auto run = [&](const std::string& password, const std::string& sql) {
    return run_program(cli, {"--no-defaults", "-h", "127.0.0.1", "-P", std::to_string(fe.port()),
                             "-u", "root", "-p" + password, "--skip-ssl", "--batch", "-e", sql});
  };
  ProcessResult listing = run("secret", "SHOW PROC '/dbs';");
  EXPECT_EQ(listing.status, 0) << listing.err;
  // The given ids appear as text whether they were described as text or as a number, and the
  // database without one is listed as 10003. The prefix and the colons stay in the names, and
  // TableNum counts the described tables.
  EXPECT_EQ(listing.out,
            "DbId\tDbName\tTableNum\tQuota\tLastCheckTime\tReplicaQuota\n"
            "10001\tdefault_cluster:sales\t3\t1024.000 TB\tNULL\t1073741824\n"
            "10002\ta:b:c\t1\t1024.000 TB\tNULL\t1073741824\n"
            "10003\td`b\t1\t1024.000 TB\tNULL\t1073741824\n");

  ProcessResult tablets = run("secret", "show tablet from `sales`.`orders`;");
  EXPECT_EQ(tablets.status, 0) << tablets.err;
  EXPECT_NE(tablets.out.find("\t120.5 MB\t"), std::string::npos) << tablets.out;

  ProcessResult denied = run("wrong", "SHOW PROC '/dbs';");
  EXPECT_EQ(denied.status, 1);
  EXPECT_NE(denied.err.find("ERROR 1045"), std::string::npos) << denied.err;

  ProcessResult unknown = run("secret", "SHOW DATABASES");
  // The client ends with 1 when the server reports an error. 1064, the MySQL code for a statement
  // that cannot be parsed, is the answer to a statement the frontend does not know.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("ERROR 1064"), std::string::npos) << unknown.err;

  auto logged = fe.statements();
  // Searched for instead of compared by position, since the client may send statements of its own
  // around the one given.
  EXPECT_NE(std::find(logged.begin(), logged.end(), "SHOW PROC '/dbs'"), logged.end());
}

}  // namespace
