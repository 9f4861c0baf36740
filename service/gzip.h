#pragma once
// gzip for the Prometheus document: its copy compressed once per run, and the
// service's own series added behind it at request time within the same gzip
// stream.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// Compresses everything `in_fd` holds from its start onto `out_fd` as one
// gzip member whose compressed data ends with a sync point (an empty stored
// block) followed by an empty final block: the layout gzip_continuation
// continues. Throws std::runtime_error with the reason.
void gzip_file_with_sync_end(int in_fd, int out_fd);

// How to continue the gzip member in a file of `size` bytes with `more`:
// send its first `kept_bytes`, then `tail`, which holds `more` compressed,
// the final block and the trailer for the whole. Nothing when the file does
// not end as gzip_file_with_sync_end leaves it.
struct GzipContinuation {
  uint64_t kept_bytes = 0;
  std::string tail;
};
std::optional<GzipContinuation> gzip_continuation(int fd, uint64_t size, std::string_view more);

// `text` as a gzip member of its own.
std::string gzip_member(std::string_view text);

// Whether an Accept-Encoding header's value accepts gzip: gzip (or x-gzip),
// or "*", with a quality above zero, and gzip not refused by name.
bool accepts_gzip(std::string_view accept_encoding);

}  // namespace service
