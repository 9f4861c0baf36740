// Concurrent requests to the service on 127.0.0.1, each on a connection of
// its own, timed from the connection to the answer's first byte and to its
// end; optionally the resident memory of another process sampled meanwhile.
// Each answer is read whole and dropped; nothing of it is decoded.
//
// usage: bench_scrape PORT PATH CONCURRENCY TOTAL [--gzip] [--watch PID]
//
// CONCURRENCY clients start together and share TOTAL requests. Prints one
// line of key=value pairs: requests, failed (no whole answer with status
// 200 or 503), first_byte_ms and body_ms (p50, p99 and max), bytes (of one answer)
// and, with --watch, rss_max_kb (the highest VmRSS of PID seen).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double first_byte_ms = 0;
  double body_ms = 0;
  size_t bytes = 0;
  bool ok = false;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Timing one_request(int port, const std::string& request) {
  Timing timing;
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return timing;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only the status line is kept: the rest is counted and dropped, so that
  // the clients cost as little as a scraper's reading would.
  std::string status_line;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    static thread_local char buffer[256 * 1024];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      if (timing.bytes == 0) timing.first_byte_ms = ms_since(start);
      if (status_line.size() < 16)
        status_line.append(buffer, std::min<size_t>(16 - status_line.size(), got));
      timing.bytes += static_cast<size_t>(got);
    }
    timing.body_ms = ms_since(start);
  }
  ::close(fd);
  // /check answers 503 for a CRITICAL or UNKNOWN verdict, with its text.
  timing.ok =
      status_line.rfind("HTTP/1.1 200 ", 0) == 0 || status_line.rfind("HTTP/1.1 503 ", 0) == 0;
  return timing;
}

long resident_kb(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Nearest rank.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(values.size())));
  return values[std::max<size_t>(rank, 1) - 1];
}

int usage() {
  std::cerr << "usage: bench_scrape PORT PATH CONCURRENCY TOTAL [--gzip] [--watch PID]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const int port = std::atoi(argv[1]);
  const std::string path = argv[2];
  const int concurrency = std::atoi(argv[3]);
  const int total = std::atoi(argv[4]);
  bool gzip = false;
  std::string watched;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gzip") == 0) {
      gzip = true;
    } else if (std::strcmp(argv[i], "--watch") == 0 && i + 1 < argc) {
      watched = argv[++i];
    } else {
      return usage();
    }
  }
  if (port <= 0 || concurrency <= 0 || total <= 0) return usage();
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";

  std::atomic<bool> done{false};
  std::atomic<long> rss_max{0};
  std::thread sampler;
  if (!watched.empty()) {
    sampler = std::thread([&] {
      while (!done) {
        rss_max = std::max(rss_max.load(), resident_kb(watched));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }

  std::atomic<int> next{0};
  std::mutex timings_mutex;
  std::vector<Timing> timings;
  std::barrier start_together(concurrency);
  std::vector<std::thread> clients;
  for (int c = 0; c < concurrency; ++c) {
    clients.emplace_back([&] {
      start_together.arrive_and_wait();
      while (next++ < total) {
        const Timing timing = one_request(port, request);
        std::lock_guard lock(timings_mutex);
        timings.push_back(timing);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  done = true;
  if (sampler.joinable()) sampler.join();

  std::vector<double> first_byte, body;
  int failed = 0;
  size_t bytes = 0;
  for (const Timing& timing : timings) {
    if (!timing.ok) {
      ++failed;
      continue;
    }
    first_byte.push_back(timing.first_byte_ms);
    body.push_back(timing.body_ms);
    bytes = timing.bytes;
  }
  std::printf(
      "requests=%zu failed=%d first_byte_ms_p50=%.1f first_byte_ms_p99=%.1f "
      "first_byte_ms_max=%.1f body_ms_p50=%.1f body_ms_p99=%.1f body_ms_max=%.1f bytes=%zu",
      timings.size(), failed, percentile(first_byte, 50), percentile(first_byte, 99),
      percentile(first_byte, 100), percentile(body, 50), percentile(body, 99),
      percentile(body, 100), bytes);
  if (!watched.empty()) std::printf(" rss_max_kb=%ld", rss_max.load());
  std::printf("\n");
  return failed == 0 ? 0 : 1;
}
