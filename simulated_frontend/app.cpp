// Command line of the simulated frontend.

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "simulated_frontend/server.h"

namespace frontend {

namespace {

constexpr const char* kUsage =
    "usage: simulated_frontend --cluster FILE [--port N] [--log FILE] [--latency-ms N]\n"
    "\n"
    "Answers MySQL-protocol clients on 127.0.0.1 like a cluster frontend, from the\n"
    "cluster description FILE (see simulated_frontend/CLUSTER_FORMAT.md).\n"
    "\n"
    "  --cluster FILE    the cluster description (JSON); required\n"
    "  --port N          the port to listen on; 0 (the default) picks a free one\n"
    "  --log FILE        append every statement received to FILE, one per line\n"
    "  --latency-ms N    wait N milliseconds before every answer to a statement\n"
    "\n"
    "The bound port is printed as the first line of standard output. The frontend\n"
    "runs until it receives SIGTERM or SIGINT.\n";

struct Options {
  std::string cluster;
  int port = 0;
  std::string log;
  // Optional, so that --latency-ms 0 differs from no option: the first replaces the cluster
  // description's latency with 0, the second keeps it.
  std::optional<int> latency_ms;
};

bool parse_number(const std::string& text, int max, int& out) {
  // At most nine digits, so value stays at or below 999999999 and cannot overflow an int. out is
  // written on success alone, leaving a default in place otherwise.
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > max) return false;
  out = value;
  return true;
}

// Returns an error message, or nothing when the options are usable.
std::optional<std::string> parse_options(int argc, char** argv, Options& options, bool& help) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      // Returns before the check for --cluster, so help works alone; a wrong argument before it is
      // still reported.
      help = true;
      return std::nullopt;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // Splits at the first equals sign, so --log=a=b gives the name --log and the value a=b.
    // Without one, the next argument is taken as the value, even if it starts with dashes.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--cluster" && name != "--port" && name != "--log" && name != "--latency-ms") {
      return "unknown argument " + arg;
    }
    if (!value) {
      if (i + 1 >= argc) return name + " needs a value";
      value = argv[++i];
    }
    if (name == "--cluster") {
      options.cluster = *value;
    } else if (name == "--log") {
      options.log = *value;
    } else if (name == "--port") {
      if (!parse_number(*value, 65535, options.port))
        return "--port needs a port number, not '" + *value + "'";
    } else {
      int ms = 0;
      if (!parse_number(*value, 100'000'000, ms))
        return "--latency-ms needs a whole number, not '" + *value + "'";
      options.latency_ms = ms;
    }
  }
  if (options.cluster.empty()) return "--cluster is required";
  return std::nullopt;
}

}  // namespace

// Returns 2 for a bad command line, 1 for an exception caught below, and 0 after printing the help
// or after a stop signal.
int run_frontend(int argc, char** argv) {
  Options options;
  bool help = false;
  if (auto error = parse_options(argc, argv, options, help)) {
    std::cerr << "simulated_frontend: " << *error << "\n\n" << kUsage;
    return 2;
  }
  if (help) {
    std::cout << kUsage;
    return 0;
  }

  try {
    Cluster cluster = Cluster::from_file(options.cluster);
    StatementLog log;
    if (!options.log.empty()) log.open(options.log);

    // Signals are taken by sigwait() below, never by a connection thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Done before the acceptor starts, because a new thread inherits its creator's signal mask;
    // sigwait() also needs the signals blocked.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection its client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    Server server(cluster, options.latency_ms.value_or(cluster.latency_ms()), log);
    int port = server.listen(options.port);
    std::printf("%d\n", port);
    // Output to a pipe is buffered in full, so without the flush a parent process waiting for the
    // port would not see it.
    std::fflush(stdout);

    bool all_ended = true;
    std::thread acceptor([&server, &all_ended] { all_ended = server.run(); });
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
    // all_ended is written by the acceptor's thread; join() makes that write visible before it is
    // read.
    acceptor.join();
    // A connection thread that is still busy must not outlive the cluster
    // and the log it uses: leave without running destructors.
    if (!all_ended) _exit(0);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "simulated_frontend: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace frontend
