#pragma once
// A streaming JSON writer: values go straight into a buffer that is handed to
// the stream in large pieces, so that no document object is built for them.
//
// Objects and arrays opened with begin_object / begin_array are written
// compactly ({"a":1,"b":[true,null]}), the commas and colons placed by the
// writer. Outside any of them the writer places nothing: the caller lays out
// the document's outer levels with raw() and writes the values in between.
// An indented writer puts each member and element on a line of its own,
// two blanks deeper for each level, as the library's dump(2) does; an empty
// object or array stays "{}" or "[]".
//
// What is written reaches the stream in pieces of 64 KiB and at flush():
// call flush() at the end. (The destructor does not, so that a stream that
// raises its write errors raises them from a call the caller sees.)
//
// Every value is written byte for byte as the JSON library (nlohmann) dumps
// it with dump(-1, ' ', false, error_handler_t::replace): strings escaped
// the same way (no \u escapes beyond control characters, bytes that are not
// UTF-8 replaced by U+FFFD), doubles in the same shortest form ("1.0",
// "1e+21"), a double that is not finite as null.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

enum class JsonLayout { compact, indented };

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out, JsonLayout layout = JsonLayout::compact);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the innermost object.
  void key(std::string_view name);

  void string(std::string_view value);
  // A name or message from the cluster: string(escaped_utf8(value)), so
  // that bytes that are not UTF-8 (and the spelling \x itself) are written
  // visibly; copied only when escaped_utf8 changes it.
  void text(std::string_view value);
  void integer(int64_t value);
  // null when the value is NaN or infinite.
  void number(double value);
  void null();
  void boolean(bool value);

  // Text written as it is, for the layout of the outer levels.
  void raw(std::string_view text);
  // Hands the buffer to the stream.
  void flush();

 private:
  void before_value();
  // Indented: the line break and indent before a member or element.
  void new_line(int depth);
  void write_string(std::string_view value);
  void flush_when_full();

  std::ostream& out_;
  const bool indented_;
  std::string buffer_;
  // How many objects and arrays are open.
  int depth_ = 0;
  // The innermost open object or array has a member already.
  bool needs_comma_ = false;
  // A key was written and its value not yet.
  bool after_key_ = false;
};
