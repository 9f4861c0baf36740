/*
 * Runs child programs for the tests and collects what they leave behind. Both ways of starting one
 * go through spawn(), which prepares arguments and environment, forks, and connects the output to
 * descriptors the caller opened. run_program() reads both streams to their end and then reaps the
 * child, while FrontendProcess waits just for the port line and leaves its child running until
 * destruction. Temporary folders hold the frontend's input, log and error output, so the child
 * must be gone before its folder is removed.
 */
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

std::string read_file(const std::string& path) {
  // A file that cannot be opened inserts nothing, so the result is an empty string and no error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

namespace {

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Exit status 3 stays 3, and a child ended by SIGKILL (9) gives 137. A child that itself exits
// with 137 looks the same.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Everything the child needs is prepared before fork(): after it only
// async-signal-safe calls are allowed.
struct ChildSetup {
  // The pointer arrays point into these strings, so each storage vector is filled completely
  // before its pointers are taken: growing it later could move the strings. A copy of the struct
  // would still point into the original.
  std::vector<std::string> argv_storage;
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;

  ChildSetup(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
    argv_storage.push_back(program);
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> merged;
    // Splits at the first '=', so "A=b=c" becomes A with the value "b=c".
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The outputs the tests compare are those without NO_COLOR, wherever the
    // tests are run; a test that wants it passes it in `env`.
    merged.erase("NO_COLOR");
    // Comes last, so the caller's entries win over inherited ones.
    for (const auto& [k, v] : env) merged[k] = v;
    for (const auto& [k, v] : merged) env_storage.push_back(k + "=" + v);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Starts a child with stdin from /dev/null and stdout/stderr connected to the
// given descriptors (or to pipes when -1 is passed, returned through out_fd/err_fd).
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const std::string& working_dir,
            int stdout_target, int stderr_target) {
  ChildSetup setup(program, args, env);
  pid_t pid = fork();
  if (pid < 0) fail_errno("fork");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    // The copies made by dup2() do not inherit close-on-exec, so they survive execve() while the
    // original pipe ends close.
    dup2(stdout_target, STDOUT_FILENO);
    dup2(stderr_target, STDERR_FILENO);
    // Status 126 means the folder could not be entered, 127 that the program could not be started.
    // execve() does not search PATH, and a relative program path is resolved after this change of
    // folder.
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
    execve(program.c_str(), setup.argv.data(), setup.envp.data());
    const char msg[] = "exec failed\n";
    ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    // Unlike exit(), this neither runs the parent's exit handlers nor flushes its copied stdio
    // buffers a second time.
    _exit(127);
  }
  return pid;
}

}  // namespace

std::string built_program(const std::string& name) {
  const char* dir = std::getenv("HR_BINARY_DIR");
  // The environment variable wins when set and not empty; otherwise the folder compiled in under
  // the same name is used.
  std::string base = (dir && *dir) ? dir : HR_BINARY_DIR;
  return base + "/" + name;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hr_test_XXXXXX").string();
  // mkdtemp() replaces the X characters in place, so it needs a writable buffer.
  if (!mkdtemp(pattern.data())) fail_errno("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all() reports failures there instead of throwing out of a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string full = path_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer, so the check after it also sees an error of the last write.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& working_dir) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) fail_errno("pipe");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    fail_errno("pipe");
  }
  pid_t pid = spawn(program, args, env, working_dir, out_pipe[1], err_pipe[1]);
  // While the parent held a write end, read() would never report the end of the stream and the
  // loop below would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);

  // Both streams are drained together so that a child filling one pipe
  // never blocks while we wait on the other.
  ProcessResult result;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    // There is no time limit: a child that hangs blocks the caller, so a caller that needs one
    // runs its program under timeout.
    int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        // poll() skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) fail_errno("waitpid");
  }
  result.status = decode_status(raw);
  return result;
}

FrontendProcess::FrontendProcess(const nlohmann::json& cluster,
                                 const std::vector<std::string>& extra_args) {
  std::string cluster_path = dir_.write("cluster.json", cluster.dump(2));
  log_path_ = dir_.path() + "/statements.log";
  std::string err_path = dir_.path() + "/frontend.err";

  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) fail_errno("pipe");
  // Standard error goes to a file because nobody drains it while the frontend runs; its text is
  // read back if the start fails.
  int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (err_fd < 0) fail_errno("open " + err_path);

  std::vector<std::string> args = {"--cluster", cluster_path, "--port", "0", "--log", log_path_};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = spawn(built_program("simulated_frontend"), args, {}, "", out_pipe[1], err_fd);
  close(out_pipe[1]);
  close(err_fd);

  // The first line of standard output is the bound port.
  std::string line;
  // One deadline for the whole line: the remaining time is computed anew each round, so a slow
  // trickle of bytes cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool done = false;
  while (!done) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd fd = {out_pipe[0], POLLIN, 0};
    int n = poll(&fd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char c;
    ssize_t got = read(out_pipe[0], &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (c == '\n') {
      done = true;
    } else {
      line.push_back(c);
    }
  }
  // The rest of standard output is not needed; closing the pipe is safe
  // because the frontend prints nothing after the port line.
  close(out_pipe[0]);

  if (done) {
    try {
      size_t used = 0;
      port_ = std::stoi(line, &used);
      // `used` catches trailing text: "80x" converts to 80 with two of three characters used, and
      // is rejected.
      if (used != line.size() || port_ <= 0 || port_ > 65535) port_ = 0;
    } catch (const std::exception&) {
      port_ = 0;
    }
  }
  // A constructor that throws never gets its destructor run, so the child is killed and reaped
  // here.
  if (port_ == 0) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    pid_ = -1;
    std::string message = "simulated frontend did not report its port (first line: '" + line +
                          "'); standard error:\n" + read_file(err_path);
    ADD_FAILURE() << message;
    throw std::runtime_error(message);
  }
}

FrontendProcess::~FrontendProcess() {
  // Guards kill(), for which -1 would mean every process the test may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int raw = 0;
  // Reaping leaves no zombie and makes sure the child has ended before dir_ is removed, as members
  // are destroyed after this body.
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> FrontendProcess::statements() const {
  std::vector<std::string> out;
  // Reads the log anew on each call; a log that does not exist yet gives an empty list.
  std::istringstream in(read_file(log_path_));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string FrontendProcess::write_config(const TempDir& dir, const std::string& databases,
                                          const std::string& user,
                                          const std::string& password) const {
  std::ostringstream ini;
  ini << "[common]\n"
      << "fe_host = 127.0.0.1\n"
      << "fe_query_port = " << port_ << "\n"
      << "user = " << user << "\n"
      << "password = " << password << "\n"
      << "databases = " << databases << "\n";
  // The file name is fixed, so a second call with the same folder replaces the first
  // configuration.
  return dir.write("healthy_report.conf", ini.str());
}
