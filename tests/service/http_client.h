#pragma once
// What the service tests request and decode with: curl for whole requests
// (plain and TLS), a raw loopback socket for what curl will not send, and
// zlib for gzip bodies.

#include <map>
#include <string>
#include <vector>

struct HttpAnswer {
  // curl's exit status: 0 when a whole answer arrived.
  int curl_status = -1;
  // 0 when no answer arrived.
  int status = 0;
  // Header names in lower case; the last of each name.
  std::map<std::string, std::string> headers;
  std::string body;
  std::string curl_error;

  // The header's value; empty when it was not sent.
  std::string header(const std::string& lower_case_name) const {
    const auto found = headers.find(lower_case_name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// Runs curl with `arguments` (URL, method, credentials...), reading the
// status, headers and body as received (no decoding unless asked for with
// --compressed).
HttpAnswer fetch(const std::vector<std::string>& arguments);

// "http://127.0.0.1:PORT" + path.
std::string local_url(int port, const std::string& path, bool tls = false);

// A connected loopback socket, closed on destruction.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends everything or returns false (the server closed the connection).
  bool send(const std::string& bytes);
  // Reads until the server closes the connection or `seconds` pass.
  std::string receive_all(double seconds);
  // Whether the server closed the connection within `seconds`.
  bool closed_within(double seconds);

 private:
  int fd_ = -1;
};

struct Gunzipped {
  std::string text;
  int members = 0;
  bool complete = false;
};

// Decodes every gzip member of `bytes`, in order.
Gunzipped gunzip(const std::string& bytes);

// Runs `promtool check metrics` on `text`; returns its output and status.
struct PromtoolResult {
  int status = -1;
  std::string output;
};
PromtoolResult promtool_check(const std::string& text);
