// The service's resident memory over many runs, in-process: the service is
// started with the command line given and its runs follow each other
// without waiting for the interval; the process's resident memory is read
// between runs.
//
// usage: bench_service_runs RUNS OPTIONS...   (OPTIONS include --serve)
//
// Prints "after N runs: K KB" after 1, 10, 100 and every further hundredth
// run up to RUNS, then stops the service as SIGTERM does.

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "healthy_report/options.h"
#include "healthy_report/process.h"
#include "healthy_report/service_mode.h"

namespace {

// VmRSS of this process, in KB; 0 when it cannot be read.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

bool reported(uint64_t run, uint64_t last) {
  return run == 1 || run == 10 || run % 100 == 0 || run == last;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_service_runs RUNS OPTIONS...\n";
    return 2;
  }
  prepare_process();
  const uint64_t runs = std::stoull(argv[1]);
  const ParsedCommandLine command_line =
      parse_command_line(std::vector<std::string>(argv + 2, argv + argc));
  if (command_line.outcome != ParsedCommandLine::Outcome::run || !command_line.options.serve) {
    std::cerr << "bench_service_runs: the options must start the service\n" << command_line.message;
    return 2;
  }
  bool stopped = false;
  const auto between_runs = [&](uint64_t finished) {
    if (stopped) return;
    if (reported(finished, runs))
      std::printf("after %llu runs: %ld KB\n", static_cast<unsigned long long>(finished),
                  resident_kb());
    if (finished >= runs) {
      stopped = true;
      std::fflush(stdout);
      ::kill(::getpid(), SIGTERM);
    }
  };
  const ServiceEnd end = serve(command_line, between_runs);
  return end == ServiceEnd::stopped && stopped ? 0 : 1;
}
