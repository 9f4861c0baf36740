#pragma once
// MySQL client/server protocol framing: reading client packets, writing
// server packets through one buffer per connection, and the few encodings
// (little-endian integers, length-encoded integers and strings) they use.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frontend {

// Capability flags the frontend deals with.
inline constexpr uint32_t kClientLongPassword = 1u << 0;
inline constexpr uint32_t kClientFoundRows = 1u << 1;
inline constexpr uint32_t kClientLongFlag = 1u << 2;
inline constexpr uint32_t kClientConnectWithDb = 1u << 3;
inline constexpr uint32_t kClientProtocol41 = 1u << 9;
inline constexpr uint32_t kClientSsl = 1u << 11;
inline constexpr uint32_t kClientTransactions = 1u << 13;
inline constexpr uint32_t kClientSecureConnection = 1u << 15;
inline constexpr uint32_t kClientMultiResults = 1u << 17;
inline constexpr uint32_t kClientPluginAuth = 1u << 19;
inline constexpr uint32_t kClientConnectAttrs = 1u << 20;
inline constexpr uint32_t kClientPluginAuthLenencData = 1u << 21;

inline constexpr uint16_t kStatusAutocommit = 0x0002;
inline constexpr uint8_t kCharsetUtf8 = 33;  // utf8_general_ci

void put_u8(std::string& out, uint8_t v);
void put_u16(std::string& out, uint16_t v);
void put_u24(std::string& out, uint32_t v);
void put_u32(std::string& out, uint32_t v);
void put_lenenc_int(std::string& out, uint64_t v);
void put_lenenc_str(std::string& out, std::string_view s);

// Sequential reader over one packet payload; every read reports whether the
// payload held enough bytes.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view data) : data_(data) {}
  bool u8(uint8_t& v);
  bool u16(uint16_t& v);
  bool u32(uint32_t& v);
  bool lenenc_int(uint64_t& v);
  bool bytes(size_t n, std::string& v);
  bool skip(size_t n);
  // Up to the next NUL byte, which is consumed; fails when there is none.
  bool nul_string(std::string& v);
  // Everything that is left.
  std::string rest();
  size_t remaining() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// One client socket. Output is collected in a buffer and written with as few
// system calls as possible; input is read packet by packet.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}

  // Reads one logical packet (joining continuation packets of 16 MB
  // payloads). Returns false on end of stream or error.
  bool read_packet(std::string& payload, uint8_t& seq);

  // Appends one packet with the next sequence id; flushes when the buffer is large.
  bool write_packet(std::string_view payload);
  bool flush();
  void set_sequence(uint8_t next) { seq_ = next; }
  uint8_t sequence() const { return seq_; }
  bool failed() const { return failed_; }

 private:
  bool read_exact(char* dst, size_t n);

  int fd_;
  uint8_t seq_ = 0;
  bool failed_ = false;
  std::string out_;
};

// Writes the rows of a text result set: values are appended one by one to a
// reusable payload buffer and each finished row becomes one packet.
class RowEncoder {
 public:
  // Thrown by end_row once `row_limit` rows were written, to end a row
  // generator part way.
  struct LimitReached {};

  explicit RowEncoder(Connection& conn, std::optional<size_t> row_limit = std::nullopt)
      : conn_(conn), row_limit_(row_limit) {}
  void value(std::string_view v) { put_lenenc_str(row_, v); }
  void null() { row_.push_back(static_cast<char>(0xFB)); }
  void cell(const std::optional<std::string>& v) {
    if (v) {
      value(*v);
    } else {
      null();
    }
  }
  void end_row();
  // Called before each row is written, after what came before was sent; a
  // false return stops the rows (the client or the frontend is gone).
  void set_pause(std::function<bool()> pause) { pause_ = std::move(pause); }
  bool stopped() const { return stopped_; }

 private:
  Connection& conn_;
  std::optional<size_t> row_limit_;
  size_t rows_written_ = 0;
  std::string row_;
  std::function<bool()> pause_;
  bool stopped_ = false;
};

std::string ok_packet();
std::string eof_packet();
std::string err_packet(uint16_t code, std::string_view sqlstate, std::string_view message);
// Column definition (protocol 4.1) of a text column of the utf8 character set.
std::string column_definition(std::string_view name);

}  // namespace frontend
