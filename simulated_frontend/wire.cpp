/*
 * Turns integers, strings and rows into protocol bytes and back, and moves them over a socket as
 * length-prefixed packets. The put_ functions append to a caller's string, from which the packet
 * builders make whole payloads, and PayloadReader takes such payloads apart from front to back.
 * Connection::write_packet only frames a payload into the output buffer, so an answer reaches the
 * client when flush() runs. Reading a packet sets the sequence id that the next written packet
 * carries.
 */
#include "simulated_frontend/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace frontend {

namespace {

// The largest length that fits the three-byte field of a packet header.
constexpr size_t kMaxPayload = 0xFFFFFF;
constexpr size_t kFlushThreshold = 256 * 1024;

}  // namespace

void put_u8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }

void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_u24(std::string& out, uint32_t v) {
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The first byte tells the width: 250 is the single byte FA, while 251 becomes FC FB 00. A lone FB
// is kept free because it marks NULL in a row.
void put_lenenc_int(std::string& out, uint64_t v) {
  if (v < 251) {
    put_u8(out, static_cast<uint8_t>(v));
  } else if (v < (1u << 16)) {
    put_u8(out, 0xFC);
    put_u16(out, static_cast<uint16_t>(v));
  } else if (v < (1u << 24)) {
    put_u8(out, 0xFD);
    put_u24(out, static_cast<uint32_t>(v));
  } else {
    put_u8(out, 0xFE);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}

void put_lenenc_str(std::string& out, std::string_view s) {
  put_lenenc_int(out, s.size());
  out.append(s);
}

bool PayloadReader::u8(uint8_t& v) {
  if (remaining() < 1) return false;
  v = static_cast<uint8_t>(data_[pos_++]);
  return true;
}

bool PayloadReader::u16(uint16_t& v) {
  if (remaining() < 2) return false;
  // The inner casts drop the sign of char; without them a byte such as 0x80 would widen to a
  // negative number and spoil the high bits.
  v = static_cast<uint16_t>(static_cast<uint8_t>(data_[pos_]) |
                            (static_cast<uint8_t>(data_[pos_ + 1]) << 8));
  pos_ += 2;
  return true;
}

bool PayloadReader::u32(uint32_t& v) {
  if (remaining() < 4) return false;
  v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data_[pos_ + i]);
  pos_ += 4;
  return true;
}

// Fails on FB and FF, which start no integer. When the bytes after a valid prefix are missing, the
// prefix stays consumed.
bool PayloadReader::lenenc_int(uint64_t& v) {
  uint8_t first = 0;
  if (!u8(first)) return false;
  size_t width = 0;
  if (first < 251) {
    v = first;
    return true;
  }
  if (first == 0xFC) {
    width = 2;
  } else if (first == 0xFD) {
    width = 3;
  } else if (first == 0xFE) {
    width = 8;
  } else {
    return false;
  }
  if (remaining() < width) return false;
  v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(data_[pos_ + i]);
  pos_ += width;
  return true;
}

bool PayloadReader::bytes(size_t n, std::string& v) {
  if (remaining() < n) return false;
  v.assign(data_.substr(pos_, n));
  pos_ += n;
  return true;
}

bool PayloadReader::skip(size_t n) {
  if (remaining() < n) return false;
  pos_ += n;
  return true;
}

bool PayloadReader::nul_string(std::string& v) {
  size_t end = data_.find('\0', pos_);
  if (end == std::string_view::npos) return false;
  v.assign(data_.substr(pos_, end - pos_));
  pos_ = end + 1;
  return true;
}

std::string PayloadReader::rest() {
  std::string v(data_.substr(pos_));
  pos_ = data_.size();
  return v;
}

bool Connection::read_exact(char* dst, size_t n) {
  while (n > 0) {
    ssize_t got = recv(fd_, dst, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The caller gets the sequence id of the last piece. A zero-length packet is a success with an
// empty payload.
bool Connection::read_packet(std::string& payload, uint8_t& seq) {
  payload.clear();
  for (;;) {
    unsigned char header[4];
    if (!read_exact(reinterpret_cast<char*>(header), 4)) return false;
    size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
    seq = header[3];
    size_t old = payload.size();
    payload.resize(old + length);
    if (length > 0 && !read_exact(payload.data() + old, length)) return false;
    // A full-sized piece means more follows, so only a shorter one, possibly empty, ends the
    // packet.
    if (length < kMaxPayload) break;
  }
  seq_ = static_cast<uint8_t>(seq + 1);
  return true;
}

// True means no send has failed so far, not that the payload was sent.
bool Connection::write_packet(std::string_view payload) {
  // A payload of 16 MB or more goes out in pieces; a piece of exactly the
  // maximum size is followed by another (possibly empty) one.
  for (;;) {
    size_t chunk = std::min(payload.size(), kMaxPayload);
    put_u24(out_, static_cast<uint32_t>(chunk));
    put_u8(out_, seq_++);
    out_.append(payload.substr(0, chunk));
    payload.remove_prefix(chunk);
    if (chunk < kMaxPayload) break;
  }
  if (out_.size() >= kFlushThreshold) return flush();
  return !failed_;
}

bool Connection::flush() {
  size_t done = 0;
  while (done < out_.size() && !failed_) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // process.
    ssize_t sent = send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      failed_ = true;
      break;
    }
    done += static_cast<size_t>(sent);
  }
  // Unsent bytes are dropped after a failure too, and failed_ stays set, so later flushes send
  // nothing.
  out_.clear();
  return !failed_;
}

void RowEncoder::end_row() {
  // A failed flush skips the callback, and once stopped_ is set neither runs again.
  if (pause_ && !stopped_) stopped_ = !conn_.flush() || !pause_();
  if (!stopped_) conn_.write_packet(row_);
  row_.clear();
  // Rows count even when stopped, so the limit still ends the generator. With a limit of 3, the
  // third call writes its row and then throws.
  if (row_limit_ && ++rows_written_ >= *row_limit_) throw LimitReached{};
}

std::string ok_packet() {
  std::string p;
  put_u8(p, 0x00);
  put_lenenc_int(p, 0);  // affected rows
  put_lenenc_int(p, 0);  // last insert id
  put_u16(p, kStatusAutocommit);
  put_u16(p, 0);  // warnings
  return p;
}

std::string eof_packet() {
  std::string p;
  put_u8(p, 0xFE);
  put_u16(p, 0);  // warnings
  put_u16(p, kStatusAutocommit);
  return p;
}

std::string err_packet(uint16_t code, std::string_view sqlstate, std::string_view message) {
  std::string p;
  put_u8(p, 0xFF);
  put_u16(p, code);
  p.push_back('#');
  std::string state(sqlstate.substr(0, 5));
  // The state takes exactly five characters, since the message follows without a separator: "42"
  // becomes "42000".
  state.resize(5, '0');
  p.append(state);
  p.append(message);
  return p;
}

std::string column_definition(std::string_view name) {
  std::string p;
  put_lenenc_str(p, "def");
  put_lenenc_str(p, "");  // schema
  put_lenenc_str(p, "");  // table
  put_lenenc_str(p, "");  // original table
  put_lenenc_str(p, name);
  put_lenenc_str(p, name);  // original name
  // Byte length of the fixed fields that follow: 2 + 4 + 1 + 2 + 1 + 2 = 12.
  put_lenenc_int(p, 0x0C);
  put_u16(p, kCharsetUtf8);
  put_u32(p, 65535 * 3);  // display length
  put_u8(p, 0xFD);        // MYSQL_TYPE_VAR_STRING
  put_u16(p, 0);          // flags
  put_u8(p, 0);           // decimals
  put_u16(p, 0);          // filler
  return p;
}

}  // namespace frontend
