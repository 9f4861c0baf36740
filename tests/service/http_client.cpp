#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

HttpAnswer fetch(const std::vector<std::string>& arguments) {
  TempDir dir;
  const std::string headers = dir.path() + "/headers";
  const std::string body = dir.path() + "/body";
  std::vector<std::string> args{"--silent",      "--show-error", "--max-time", "20",
                                "--dump-header", headers,        "--output",   body,
                                "--write-out",   "%{http_code}"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  const ProcessResult result = run_program("/usr/bin/curl", args);
  HttpAnswer answer;
  answer.curl_status = result.status;
  answer.curl_error = result.err;
  answer.status = std::atoi(result.out.c_str());
  answer.body = read_file(body);
  std::istringstream lines(read_file(headers));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    answer.headers[name] = value;
  }
  return answer;
}

std::string local_url(int port, const std::string& path, bool tls) {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
}

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string RawConnection::receive_all(double seconds) {
  std::string received;
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  std::array<char, 16384> buffer{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received.append(buffer.data(), static_cast<size_t>(n));
  }
  return received;
}

bool RawConnection::closed_within(double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) return true;
  }
}

Gunzipped gunzip(const std::string& bytes) {
  Gunzipped result;
  size_t offset = 0;
  while (offset < bytes.size()) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return result;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
    stream.avail_in = static_cast<uInt>(bytes.size() - offset);
    std::array<char, 65536> out{};
    int status = Z_OK;
    while (status == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = out.size();
      status = inflate(&stream, Z_NO_FLUSH);
      result.text.append(out.data(), out.size() - stream.avail_out);
    }
    const size_t used = bytes.size() - offset - stream.avail_in;
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
      result.complete = false;
      return result;
    }
    ++result.members;
    offset += used;
  }
  result.complete = result.members > 0;
  return result;
}

PromtoolResult promtool_check(const std::string& text) {
  TempDir dir;
  const std::string path = dir.write("metrics.txt", text);
  const ProcessResult result =
      run_program("/bin/sh", {"-c", "promtool check metrics < \"$0\"", path});
  return {result.status, result.out + result.err};
}
