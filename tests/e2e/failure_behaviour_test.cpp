// The built healthy_report under process-level faults: closed standard
// streams, standard output that cannot be written, ending signals and a small
// stack.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace {

using namespace std::chrono_literals;

// How the child's standard streams are set up before it starts.
struct ChildSetup {
  std::vector<int> closed;  // descriptors closed before the program starts
  int out = -1;             // put on descriptor 1 when not -1
  int err = -1;             // put on descriptor 2 when not -1
  rlim_t stack_bytes = 0;   // stack limit when not 0
};

// healthy_report started with ending signals at their default disposition (a
// test runner may have started us with SIGINT ignored).
class Child {
 public:
  Child(const std::vector<std::string>& args, const ChildSetup& setup) {
    std::vector<std::string> storage = {built_program("healthy_report")};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      for (int signal_number : {SIGINT, SIGTERM, SIGPIPE}) ::signal(signal_number, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const int null_input = open("/dev/null", O_RDONLY);
      dup2(null_input, STDIN_FILENO);
      if (setup.out >= 0) dup2(setup.out, STDOUT_FILENO);
      if (setup.err >= 0) dup2(setup.err, STDERR_FILENO);
      for (int descriptor : setup.closed) close(descriptor);
      if (setup.stack_bytes) {
        const struct rlimit limit = {setup.stack_bytes, setup.stack_bytes};
        setrlimit(RLIMIT_STACK, &limit);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(int signal_number) const { kill(pid_, signal_number); }

  // The exit status, 128 + signal for a child ended by a signal, or -1 when
  // it is still running after `limit` (it is then killed).
  int wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// One configured database with one table, one without a table.
nlohmann::json small_cluster() {
  return nlohmann::json::parse(R"({
    "databases": [
      {"name": "default_cluster:a", "tables": [
        {"name": "t", "partitions": [{"PartitionName": "p1", "ReplicationNum": "1", "Buckets": "2",
                                      "DataSize": "2 MB"}],
         "tablets": ["1 MB", "1 MB"]}]},
      {"name": "default_cluster:b", "tables": [
        {"name": "u", "partitions": [{"PartitionName": "p1", "ReplicationNum": "3", "Buckets": "1",
                                      "DataSize": "1 MB"}],
         "tablets": ["1 MB"]}]}
    ]})");
}

class FailureBehaviour : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  int open_for_writing(const std::string& path) const {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  TempDir dir_;
};

// A closed descriptor 1 must not become the connection to the frontend: the
// run then goes exactly like one with standard output on a file. Debug lines
// are written while the connection is open, many of them.
TEST_F(FailureBehaviour, ClosedStandardStreamsAreNotReused) {
  nlohmann::json cluster = small_cluster();
  for (int i = 0; i < 100; ++i) {
    cluster["databases"][0]["tables"].push_back(
        {{"name", "table_with_a_long_name_" + std::to_string(i)}});
  }
  FrontendProcess frontend(cluster);
  const std::string config = frontend.write_config(dir_, "a,b");
  const ProcessResult reference =
      run_program(built_program("healthy_report"), {"--config", config, "--debug", "on"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::vector<std::string> statements = frontend.statements();

  for (const std::vector<int>& closed :
       std::vector<std::vector<int>>{{1}, {0, 1}, {1, 2}, {0, 1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    const int err = open_for_writing(file("err"));
    const size_t before = frontend.statements().size();
    Child child({"--config", config, "--debug", "on"}, {closed, -1, err});
    close(err);
    EXPECT_EQ(child.wait(30s), 0);
    EXPECT_EQ(read_file(file("err")), "");
    const std::vector<std::string> all = frontend.statements();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              statements);
  }
}

// A write error on standard output ends the run at once with status 1.
TEST_F(FailureBehaviour, WriteErrorsAreFailures) {
  FrontendProcess frontend(small_cluster());
  const std::string config = frontend.write_config(dir_, "a,b");
  const std::string full_disk =
      "healthy_report: cannot write to standard output: No space left on device\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--config", config}, {"--config", config, "--jobs", "3"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const int err = open_for_writing(file("err"));
    Child child(args, {{}, full, err});
    close(full);
    close(err);
    EXPECT_EQ(child.wait(30s), 1);
    EXPECT_EQ(read_file(file("err")), full_disk);
  }
  // The first line already failed: the run stopped before any statement.
  EXPECT_EQ(frontend.statements(), std::vector<std::string>{});
}

// A report document that cannot be written is a failure too, although it is
// handed to standard output in blocks only after the passes ran.
TEST_F(FailureBehaviour, WriteErrorsOfAReportDocumentAreFailures) {
  FrontendProcess frontend(small_cluster());
  const std::string config = frontend.write_config(dir_, "a,b");
  for (const char* format : {"json", "prometheus", "html"}) {
    SCOPED_TRACE(format);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const int err = open_for_writing(file("err"));
    Child child({"--config", config, "--format", format}, {{}, full, err});
    close(full);
    close(err);
    EXPECT_EQ(child.wait(30s), 1);
    EXPECT_TRUE(
        read_file(file("err"))
            .ends_with(
                "healthy_report: cannot write to standard output: No space left on device\n"))
        << read_file(file("err"));
  }
}

// A check whose verdict cannot be written has no verdict: UNKNOWN (3), never
// the 1 that a monitoring system reads as WARNING, whatever the verdict
// would have been and wherever the report goes.
TEST_F(FailureBehaviour, AVerdictThatCannotBeWrittenIsUnknown) {
  FrontendProcess frontend(small_cluster());
  const std::string config = frontend.write_config(dir_, "a,b");
  const std::string unreachable = file("unreachable.ini");
  {
    std::ofstream out(unreachable);
    out << "[common]\nfe_host = 127.0.0.1\nfe_query_port = 1\nuser = root\npassword =\n";
  }
  const std::vector<std::vector<std::string>> cases = {
      {"--config", config, "--check"},  // WARNING: a partition with replication number 1
      {"--config", config, "--check", "--replica-partitions", "ok"},    // OK
      {"--config", config, "--check", "--output", file("report.txt")},  // report to a file
      {"--config", unreachable, "--check"},                             // no verdict reached
      {"--check", "--skew-warn", "x"},                                  // bad option
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // A full disk: status 3 and a diagnostic.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int err = open_for_writing(file("err"));
    Child on_full_disk(args, {{}, full, err});
    close(full);
    close(err);
    EXPECT_EQ(on_full_disk.wait(30s), 3);
    EXPECT_TRUE(
        read_file(file("err"))
            .ends_with(
                "healthy_report: cannot write to standard output: No space left on device\n"))
        << read_file(file("err"));

    // A reader that went away, SIGPIPE at its default: status 3 too, never
    // the end by SIGPIPE that a monitoring system reads as a crash.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    close(out[0]);
    err = open_for_writing(file("err"));
    Child without_reader(args, {{}, out[1], err});
    close(out[1]);
    close(err);
    EXPECT_EQ(without_reader.wait(30s), 3);
    EXPECT_EQ(read_file(file("err")).find("cannot write to standard output"), std::string::npos);
  }
}

// A reader that went away: status 1 without a diagnostic, and no statement
// sent after the failed write.
TEST_F(FailureBehaviour, VanishedReaderEndsTheRun) {
  FrontendProcess frontend(small_cluster());
  const std::string config = frontend.write_config(dir_, "a,b");
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  close(out[0]);
  const int err = open_for_writing(file("err"));
  Child child({"--config", config}, {{}, out[1], err});
  close(out[1]);
  close(err);
  EXPECT_EQ(child.wait(30s), 1);
  EXPECT_EQ(read_file(file("err")), "");
  EXPECT_EQ(frontend.statements(), std::vector<std::string>{});
}

// SIGINT and SIGTERM while a statement is unanswered: every line printed so
// far is in the output file, the status is 128 + signal, and the run ends
// at once, also with several connections.
TEST_F(FailureBehaviour, EndingSignalsKeepPrintedLines) {
  nlohmann::json cluster = small_cluster();
  cluster["overrides"] = {{{"sql", "show partitions from `b`.`u`;"}, {"delay_ms", 20000}}};
  FrontendProcess frontend(cluster);
  const std::string config = frontend.write_config(dir_, "a,b");
  const std::string printed = "connect successful\nIn progress............1/2\n";
  struct Case {
    int signal_number;
    std::vector<std::string> extra;
  };
  for (const Case& c : std::vector<Case>{{SIGTERM, {}}, {SIGINT, {}}, {SIGTERM, {"--jobs", "4"}}}) {
    SCOPED_TRACE(std::to_string(c.signal_number) + ::testing::PrintToString(c.extra));
    std::vector<std::string> args = {"--config", config};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const int out = open_for_writing(file("out"));
    Child child(args, {{}, out, -1});
    close(out);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read_file(file("out")) != printed && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);  // into the unanswered statement
    const auto sent = std::chrono::steady_clock::now();
    child.send(c.signal_number);
    EXPECT_EQ(child.wait(10s), 128 + c.signal_number);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
    EXPECT_EQ(read_file(file("out")), printed);
  }
}

// The longest argument Linux passes, under a 1 MiB stack.
TEST_F(FailureBehaviour, LongArgumentsWithASmallStack) {
  const std::string long_value = "-" + std::string(128 * 1024 - 2, '5');
  const int err = open_for_writing(file("err"));
  const int out = open_for_writing(file("out"));
  Child child({"--debug", long_value, "--help"}, {{}, out, err, 1024 * 1024});
  close(err);
  close(out);
  EXPECT_EQ(child.wait(30s), 0);
  EXPECT_EQ(read_file(file("out")).rfind("usage: healthy_report", 0), 0u);
}

}  // namespace
