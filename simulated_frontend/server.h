#pragma once
// The listening side of the simulated frontend: accepts clients on the
// loopback address, logs them in and answers their commands, one thread per
// client.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "simulated_frontend/cluster.h"

namespace frontend {

class Connection;
struct LoginRequest;

// Appends every received statement to a file, one per line, flushed at once.
// A backslash is written as two, a line feed as \n and a carriage return as
// \r, so each statement stays on one line.
class StatementLog {
 public:
  StatementLog() = default;
  ~StatementLog();
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  // Throws std::runtime_error when the file cannot be opened.
  void open(const std::string& path);
  void record(const std::string& statement);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

class Server {
 public:
  Server(const Cluster& cluster, int latency_ms, StatementLog& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:`port` (0 picks a free port) and returns the bound port.
  // Throws std::runtime_error.
  int listen(int port);
  // Accepts clients until stop(); then waits briefly for their threads to
  // end and tells whether they all did.
  bool run();
  // Safe to call from another thread: ends run() and every open connection.
  void stop();

 private:
  // One of the cluster's `max_connections` places, held while a client is
  // logged in.
  class LoginSlot {
   public:
    explicit LoginSlot(Server& server);
    ~LoginSlot();
    LoginSlot(const LoginSlot&) = delete;
    LoginSlot& operator=(const LoginSlot&) = delete;
    bool taken() const { return taken_; }

   private:
    Server& server_;
    bool taken_ = false;
  };

  // One of the cluster's `max_greeted` places, held while a client is
  // connected.
  class GreetingSlot {
   public:
    explicit GreetingSlot(Server& server);
    ~GreetingSlot();
    GreetingSlot(const GreetingSlot&) = delete;
    GreetingSlot& operator=(const GreetingSlot&) = delete;
    bool taken() const { return taken_; }

   private:
    Server& server_;
    bool taken_ = false;
  };

  void serve(int fd, uint32_t connection_id);
  // Checks the login, going through the cluster's `auth_switch` if it has one.
  bool authenticate(Connection& conn, LoginRequest& login, const std::string& scramble);
  void hold_until_client_leaves(int fd);
  void close_after_answer(Connection& conn, int fd, const Answer& answer);
  bool wait_for(int delay_ms);

  const Cluster& cluster_;
  int latency_ms_;
  StatementLog& log_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> next_connection_id_{1};
  // Logins accepted so far (see Cluster::max_logins).
  std::atomic<int> logins_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> client_fds_;
  int active_ = 0;
  int logged_in_ = 0;
  int greeted_ = 0;
};

// The whole program: options, description, port line, serving until SIGTERM
// or SIGINT. Returns the exit status.
int run_frontend(int argc, char** argv);

}  // namespace frontend
