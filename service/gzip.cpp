/*
 * Writes a file as gzip with a known ending, then lets more text join that compressed stream
 * without compressing the file again. The writing half flushes to a byte boundary before it
 * finishes the stream. The continuing half checks for that ending, drops the final block and
 * trailer, and builds new ones from the old checksum and length plus the added text. Both halves
 * use one zlib wrapper that hands output to a callback in pieces. The rest decides from a request
 * header whether the client takes gzip at all.
 */
#include "service/gzip.h"

#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace service {

namespace {

constexpr size_t kBlock = 64 * 1024;
// zlib's window bits for a gzip wrapper, and for raw deflate data.
constexpr int kGzipWindow = 15 + 16;
// Negative window bits make zlib leave out both header and trailer, so the output can sit in the
// middle of an existing gzip member.
constexpr int kRawWindow = -15;
// The end that gzip_file_with_sync_end leaves before the 8-byte trailer: a
// sync point (an empty stored block) and an empty final fixed block.
constexpr std::array<unsigned char, 6> kSyncEnd{0x00, 0x00, 0xff, 0xff, 0x03, 0x00};
// The CRC-32 and the uncompressed length, four bytes each, low byte first.
constexpr size_t kTrailer = 8;
// The last two bytes of kSyncEnd, which a continuation replaces with its own blocks.
constexpr size_t kFinalBlock = 2;

// Owns one zlib stream across several run calls. It is not copyable because zlib's internal state
// points back at the z_stream it was set up with.
class Deflater {
 public:
  explicit Deflater(int window_bits) {
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("zlib cannot start compressing");
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `input` with `flush`, handing each piece of output to `sink`.
  template <typename Sink>
  void run(std::string_view input, int flush, Sink&& sink) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    std::array<char, kBlock> out{};
    int result = Z_OK;
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out.data());
      stream_.avail_out = static_cast<uInt>(out.size());
      result = deflate(&stream_, flush);
      // Z_BUF_ERROR is let through: it only means there was nothing left to do, as when the
      // previous pass filled the buffer exactly. The sink then gets an empty piece and the loop
      // ends.
      if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib failed while compressing");
      sink(std::string_view(out.data(), out.size() - stream_.avail_out));
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }

 private:
  z_stream stream_{};
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) throw std::runtime_error(std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
}

// False on a read error and also when the file ends early. pread leaves the descriptor's own
// position alone.
bool read_exactly(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

uint32_t little_endian(const unsigned char* bytes) {
  // Each byte is widened before its shift, as a plain byte would become a signed int and shifting
  // it by 24 could overflow. Bytes 78 56 34 12 give 0x12345678.
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

void append_little_endian(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The quality of one element of Accept-Encoding ("gzip;q=0.5"): 1 without
// one, 0 for a value that does not read as a number.
double quality_of(std::string_view parameters) {
  while (!parameters.empty()) {
    const size_t semicolon = parameters.find(';');
    const std::string_view parameter = trimmed(parameters.substr(0, semicolon));
    // The rest is cut off before the parameter is looked at, so the continue below still moves
    // forward.
    parameters =
        semicolon == std::string_view::npos ? std::string_view{} : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || !same_letters(parameter.substr(0, 2), "q=")) continue;
    // strtod needs a terminated string, which a view does not promise.
    const std::string value(trimmed(parameter.substr(2)));
    char* end = nullptr;
    const double quality = std::strtod(value.c_str(), &end);
    // Trailing characters count as unreadable: "0.5x" gives 0, not 0.5.
    if (value.empty() || end != value.c_str() + value.size()) return 0;
    return quality;
  }
  return 1;
}

}  // namespace

void gzip_file_with_sync_end(int in_fd, int out_fd) {
  Deflater deflater(kGzipWindow);
  const auto sink = [&](std::string_view bytes) { write_all(out_fd, bytes); };
  std::vector<char> block(kBlock);
  uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(in_fd, block.data(), block.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::strerror(errno));
    if (got == 0) break;
    offset += static_cast<uint64_t>(got);
    deflater.run(std::string_view(block.data(), static_cast<size_t>(got)), Z_NO_FLUSH, sink);
  }
  // The order matters: the sync flush puts out pending data and ends on 00 00 ff ff, then
  // finishing without input adds just 03 00 and the trailer.
  deflater.run({}, Z_SYNC_FLUSH, sink);
  deflater.run({}, Z_FINISH, sink);
}

std::optional<GzipContinuation> gzip_continuation(int fd, uint64_t size, std::string_view more) {
  std::array<unsigned char, kSyncEnd.size() + kTrailer> end{};
  // Files under 24 bytes (10 + 6 + 8) are turned down first, so the subtraction cannot wrap.
  if (size < 10 + end.size() || !read_exactly(fd, end.data(), end.size(), size - end.size()))
    return std::nullopt;
  if (!std::equal(kSyncEnd.begin(), kSyncEnd.end(), end.begin())) return std::nullopt;
  const uint32_t crc = little_endian(end.data() + kSyncEnd.size());
  const uint32_t length = little_endian(end.data() + kSyncEnd.size() + 4);

  GzipContinuation continuation;
  // For a size of 1000 this keeps 990 bytes, ending with the sync point's 00 00 ff ff.
  continuation.kept_bytes = size - kTrailer - kFinalBlock;
  // A raw deflate stream of its own continues the data: it starts at the
  // byte the sync point ends on, and its last block is the final one.
  Deflater deflater(kRawWindow);
  deflater.run(more, Z_FINISH, [&](std::string_view bytes) { continuation.tail.append(bytes); });
  const uLong more_crc =
      crc32(0, reinterpret_cast<const Bytef*>(more.data()), static_cast<uInt>(more.size()));
  // Combining the two checksums needs only the length of the added text, so the file's content is
  // not read again.
  append_little_endian(continuation.tail, static_cast<uint32_t>(crc32_combine(
                                              crc, more_crc, static_cast<z_off_t>(more.size()))));
  // The sum wraps at 2^32, as gzip's length field does.
  append_little_endian(continuation.tail, length + static_cast<uint32_t>(more.size()));
  return continuation;
}

std::string gzip_member(std::string_view text) {
  std::string out;
  Deflater deflater(kGzipWindow);
  deflater.run(text, Z_FINISH, [&](std::string_view bytes) { out.append(bytes); });
  return out;
}

bool accepts_gzip(std::string_view accept_encoding) {
  // Unset means not named, which differs from a quality of 0: "gzip;q=0, *" is refused, while "br,
  // *" is accepted through the wildcard.
  std::optional<double> gzip;
  std::optional<double> any;
  while (!accept_encoding.empty()) {
    const size_t comma = accept_encoding.find(',');
    const std::string_view element = accept_encoding.substr(0, comma);
    accept_encoding =
        comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    const size_t semicolon = element.find(';');
    const std::string_view coding = trimmed(element.substr(0, semicolon));
    const double quality =
        semicolon == std::string_view::npos ? 1.0 : quality_of(element.substr(semicolon + 1));
    if (same_letters(coding, "gzip") || same_letters(coding, "x-gzip"))
      gzip = quality;
    else if (coding == "*")
      any = quality;
  }
  if (gzip) return *gzip > 0;
  return any && *any > 0;
}

}  // namespace service
