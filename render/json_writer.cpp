#include "render/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "utils/text.h"

namespace {

// The buffer is handed to the stream once it holds this much.
constexpr size_t kFlushBytes = 64 * 1024;

// Appends the escape of a byte that JSON strings cannot hold as it is: the
// short forms where JSON has one, \u00xx (lowercase) for other control bytes.
void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(escape, sizeof escape);
}

// The bytes that a JSON string holds as they are: ASCII but for the control
// bytes, the quotation mark and the backslash.
constexpr std::array<bool, 256> kCopiedAsIs = [] {
  std::array<bool, 256> copied{};
  for (int byte = 0x20; byte < 0x80; ++byte) copied[byte] = byte != '"' && byte != '\\';
  return copied;
}();

// Whether any of the eight bytes in `word` is one that kCopiedAsIs leaves
// out; may say so of a byte after such a byte, never misses one. Lets the
// scan of long texts skip eight bytes at a time.
bool has_byte_to_escape(uint64_t word) {
  constexpr uint64_t kEachByte = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  const auto has_zero_byte = [&](uint64_t v) { return (v - kEachByte) & ~v & kHighBits; };
  const uint64_t below_space = (word - kEachByte * 0x20) & ~word & kHighBits;
  return (below_space | (word & kHighBits) | has_zero_byte(word ^ (kEachByte * '"')) |
          has_zero_byte(word ^ (kEachByte * '\\'))) != 0;
}

// Appends `value` as a JSON string; false, with part of it appended, when
// it is not UTF-8, or when `plain_only` and it holds the spelling \x (which
// escaped_utf8 escapes). Runs of bytes that need no escape are copied whole.
bool append_utf8_string(std::string& out, std::string_view value, bool plain_only) {
  out += '"';
  const auto byte_at = [&value](size_t pos) { return static_cast<unsigned char>(value[pos]); };
  size_t copied = 0;
  size_t pos = 0;
  while (true) {
    uint64_t word;
    while (pos + sizeof word <= value.size()) {
      std::memcpy(&word, value.data() + pos, sizeof word);
      if (has_byte_to_escape(word)) break;
      pos += sizeof word;
    }
    while (pos < value.size() && kCopiedAsIs[byte_at(pos)]) ++pos;
    if (pos == value.size()) break;
    const unsigned char byte = byte_at(pos);
    if (byte >= 0x80) {
      if (!decode_utf8(value, pos)) return false;
      continue;
    }
    if (plain_only && byte == '\\' && pos + 1 < value.size() && value[pos + 1] == 'x') {
      return false;
    }
    out.append(value.data() + copied, pos - copied);
    append_escape(out, byte);
    copied = ++pos;
  }
  out.append(value.data() + copied, pos - copied);
  out += '"';
  return true;
}

}  // namespace

JsonWriter::JsonWriter(std::ostream& out, JsonLayout layout)
    : out_(out), indented_(layout == JsonLayout::indented) {
  buffer_.reserve(kFlushBytes + 4096);
}

void JsonWriter::begin_object() {
  before_value();
  buffer_ += '{';
  ++depth_;
  needs_comma_ = false;
}

void JsonWriter::end_object() {
  if (needs_comma_) new_line(depth_ - 1);
  buffer_ += '}';
  --depth_;
  needs_comma_ = true;
}

void JsonWriter::begin_array() {
  before_value();
  buffer_ += '[';
  ++depth_;
  needs_comma_ = false;
}

void JsonWriter::end_array() {
  if (needs_comma_) new_line(depth_ - 1);
  buffer_ += ']';
  --depth_;
  needs_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
  if (needs_comma_) buffer_ += ',';
  new_line(depth_);
  write_string(name);
  buffer_ += indented_ ? ": " : ":";
  needs_comma_ = true;
  after_key_ = true;
}

void JsonWriter::string(std::string_view value) {
  before_value();
  write_string(value);
}

void JsonWriter::text(std::string_view value) {
  before_value();
  const size_t start = buffer_.size();
  if (append_utf8_string(buffer_, value, true)) return;
  buffer_.resize(start);
  write_string(escaped_utf8(value));
}

void JsonWriter::write_string(std::string_view value) {
  const size_t start = buffer_.size();
  if (append_utf8_string(buffer_, value, false)) return;
  // Not UTF-8: the library's own replacement of the bad bytes, which is
  // subtle (how many bytes one U+FFFD stands for) and rare enough to leave
  // to it.
  buffer_.resize(start);
  buffer_ += nlohmann::ordered_json(value).dump(-1, ' ', false,
                                                nlohmann::ordered_json::error_handler_t::replace);
}

void JsonWriter::integer(int64_t value) {
  before_value();
  char digits[24];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  buffer_.append(digits, static_cast<size_t>(result.ptr - digits));
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  // The library's shortest round-trip form, as its serialiser writes it.
  char digits[64];
  const char* end = nlohmann::detail::to_chars(std::begin(digits), std::end(digits), value);
  buffer_.append(digits, static_cast<size_t>(end - digits));
}

void JsonWriter::null() {
  before_value();
  buffer_ += "null";
}

void JsonWriter::boolean(bool value) {
  before_value();
  buffer_ += value ? "true" : "false";
}

void JsonWriter::raw(std::string_view text) {
  flush_when_full();
  buffer_ += text;
}

void JsonWriter::flush() {
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (depth_ == 0) {
    flush_when_full();
  } else {
    if (needs_comma_) buffer_ += ',';
    new_line(depth_);
  }
  needs_comma_ = true;
}

void JsonWriter::new_line(int depth) {
  if (!indented_) return;
  buffer_ += '\n';
  buffer_.append(static_cast<size_t>(2 * depth), ' ');
}

void JsonWriter::flush_when_full() {
  if (buffer_.size() >= kFlushBytes) flush();
}
