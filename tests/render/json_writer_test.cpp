// The streaming JSON writer against the JSON library's own dump of the same
// values: the JSON document must not change by a byte when written with it.

#include "render/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "utils/text.h"

namespace {

using json = nlohmann::ordered_json;

// An indent of -1 gives the compact one-line form, false leaves valid UTF-8 unescaped, and the
// replace handler puts U+FFFD where a string isn't valid UTF-8. The default strict handler would
// throw on such strings.
std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

template <typename Write>
std::string written(const Write& write) {
  std::ostringstream out;
  JsonWriter writer(out);
  write(writer);
  // The writer holds output in its own buffer, so it must be flushed before the stream's string is
  // read.
  writer.flush();
  return out.str();
}

std::string every_byte() {
  std::string bytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

// The entry with a NUL passes its length, 8, since construction from a bare literal would stop at
// the NUL and leave "nul".
const std::vector<std::string> kAwkwardStrings = {
    "",
    "plain",
    "say \"hi\"",
    "back\\slash \\x5c",
    "\b\f\n\r\t",
    std::string("nul\0byte", 8),
    "\x01\x1a\x1b[31mred\x1f",
    "slash / del \x7f",
    "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",  // 2, 3 and 4 bytes
    "\xc2\x80 \xc2\x9b \xe2\x80\xa8 \xef\xbf\xbd \xf4\x8f\xbf\xbf",
    // Not UTF-8: lone bytes, truncated, overlong, surrogate, past U+10FFFF.
    "\xff",
    "a\x80z",
    "end \xc3",
    "\xe6\x97x",
    "\xc0\x80 \xc1\xbf",
    "\xe0\x80\x80",
    "\xed\xa0\x80",
    "\xf4\x90\x80\x80 \xf5\x80\x80\x80",
    "ok \"\xfe\" \n",
    every_byte(),
};

// Each byte that needs care, at every place of a text longer than the
// eight bytes the writer scans at a time.
std::vector<std::string> bytes_at_every_place() {
  std::vector<std::string> texts;
  // The NUL is built by count because "\0" as a literal would convert to an empty string. The lone
  // "\xc3" is a lead byte cut short: an ASCII 'b' follows it, or the end of the text at place 17.
  const std::vector<std::string> specials = {
      "\"", "\\", "\x1f", std::string(1, '\0'), "\x7f", " ", "\xc3\xa9", "\xc3", "\x80", "\\x"};
  for (const std::string& special : specials) {
    // Seventeen filler letters surround the special, so a one-byte special gives 18 bytes: two
    // full blocks of eight and a tail of two. At place 7 the two bytes of "\xc3\xa9" sit at
    // offsets 7 and 8, on either side of a block edge.
    for (size_t place = 0; place <= 17; ++place) {
      texts.push_back(std::string(place, 'a') + special + std::string(17 - place, 'b'));
    }
  }
  return texts;
}

TEST(JsonWriter, StringsAsTheLibraryEscapesThem) {
  std::vector<std::string> values = kAwkwardStrings;
  for (const std::string& text : bytes_at_every_place()) values.push_back(text);
  for (const std::string& value : values) {
    EXPECT_EQ(written([&](JsonWriter& w) { w.string(value); }), dumped(json(value)))
        << testing::PrintToString(value);
    // Keys are escaped alike.
    EXPECT_EQ(written([&](JsonWriter& w) {
                // The library reads a list holding one string-and-value pair as an object, so for
                // "plain" both sides are {"plain":1}. The empty string is tried as a key too.
                w.begin_object();
                w.key(value);
                w.integer(1);
                w.end_object();
              }),
              dumped(json{{value, 1}}))
        << testing::PrintToString(value);
  }
}

TEST(JsonWriter, TextIsTheStringOfItsVisibleForm) {
  std::vector<std::string> texts = kAwkwardStrings;
  for (const std::string& text : bytes_at_every_place()) texts.push_back(text);
  // These add backslashes where a spelt escape and a real byte could be confused: a text that
  // already contains the characters \xff, a backslash at the very end, a doubled one, and \x
  // directly before a raw 0xff byte.
  texts.insert(texts.end(), {"\\x", "spelt \\xff", "end \\", "\\\\x", "\\y \\x\xff"});
  for (const std::string& value : texts) {
    // The expected side takes two steps, escaped_utf8() and then the library's dump; text() must
    // give the same bytes in one call.
    EXPECT_EQ(written([&](JsonWriter& w) { w.text(value); }), dumped(json(escaped_utf8(value))))
        << testing::PrintToString(value);
  }
}

TEST(JsonWriter, NumbersAsTheLibraryPrintsThem) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // 0.30000000000000004 needs all its digits, as 0.3 reads back as a different double. The
  // non-finite values have no JSON number, and the library dumps them as null.
  const std::vector<double> doubles = {0.0,
                                       -0.0,
                                       1.0,
                                       -1.0,
                                       0.1,
                                       0.30000000000000004,
                                       1.5,
                                       1e-7,
                                       0.0001,
                                       1e15,
                                       1e16,
                                       1e21,
                                       1e22,
                                       123456789012345678.0,
                                       20214263578.624,
                                       415769048.83199996,
                                       std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::lowest(),
                                       std::numeric_limits<double>::min(),
                                       std::numeric_limits<double>::denorm_min(),
                                       kNaN,
                                       kInfinity,
                                       -kInfinity};
  for (double value : doubles) {
    EXPECT_EQ(written([&](JsonWriter& w) { w.number(value); }), dumped(json(value))) << value;
  }
  EXPECT_EQ(written([&](JsonWriter& w) { w.number(kNaN); }), "null");
  // The int converts to double, and the ".0" must stay so that the result differs from integer(1),
  // which gives "1".
  EXPECT_EQ(written([&](JsonWriter& w) { w.number(1); }), "1.0");

  // The minimum's magnitude is one above the maximum, so negating it as an int64_t would overflow.
  const std::vector<int64_t> integers = {0,
                                         1,
                                         -1,
                                         9030,
                                         1000000,
                                         std::numeric_limits<int64_t>::max(),
                                         std::numeric_limits<int64_t>::min()};
  for (int64_t value : integers) {
    EXPECT_EQ(written([&](JsonWriter& w) { w.integer(value); }), dumped(json(value))) << value;
  }
}

// Objects and arrays nested in each other, empty ones among them, as both
// layouts write them.
const json kNested = {{"a", json::array({1, 2.5, nullptr, true, false, "x"})},
                      {"empty_object", json::object()},
                      {"empty_array", json::array()},
                      {"nested", {{"b", json::array({json::object(), json::array(), 3})}}},
                      {"last", "z"}};

// These calls must mirror kNested member by member: ordered_json keeps insertion order, so a
// change to either needs the same change in the other. No call here passes a comma, colon or line
// break; the writer has to supply them.
void write_nested(JsonWriter& w) {
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.integer(1);
  w.number(2.5);
  w.null();
  w.boolean(true);
  w.boolean(false);
  w.string("x");
  w.end_array();
  w.key("empty_object");
  w.begin_object();
  w.end_object();
  w.key("empty_array");
  w.begin_array();
  w.end_array();
  w.key("nested");
  w.begin_object();
  w.key("b");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  // The result is "b":[{},[],3]. The comma before 3 depends on the outer array still counting as
  // non-empty after two empty containers have opened and closed inside it.
  w.integer(3);
  w.end_array();
  w.end_object();
  w.key("last");
  w.string("z");
  w.end_object();
}

TEST(JsonWriter, NestedValuesCompactLikeTheLibrary) {
  EXPECT_EQ(written(write_nested), dumped(kNested));
}

TEST(JsonWriter, IndentedLikeTheLibrarysDumpByTwo) {
  std::ostringstream out;
  // written() builds its writer without a layout argument, so this test sets up its own stream and
  // writer.
  JsonWriter writer(out, JsonLayout::indented);
  write_nested(writer);
  writer.flush();
  EXPECT_EQ(out.str(), kNested.dump(2, ' ', false, json::error_handler_t::replace));
  // Values alone and empty documents have no line to break.
  for (const json& value : {json(7), json("x"), json::object(), json::array()}) {
    std::ostringstream alone;
    JsonWriter w(alone, JsonLayout::indented);
    // The literals 7 and "x" below repeat those in the list, so both places must change together.
    if (value.is_object()) {
      w.begin_object();
      w.end_object();
    } else if (value.is_array()) {
      w.begin_array();
      w.end_array();
    } else if (value.is_number()) {
      w.integer(7);
    } else {
      w.string("x");
    }
    w.flush();
    EXPECT_EQ(alone.str(), value.dump(2)) << value.dump();
  }
}

// Outside any object or array the caller's layout alone separates values,
// and a document far larger than the writer's buffer comes out whole.
TEST(JsonWriter, OuterLayoutIsTheCallers) {
  std::string expected = "[\n";
  const std::string text = written([&](JsonWriter& w) {
    w.raw("[\n");
    for (int i = 0; i < 20000; ++i) {
      const json element = {{"i", i}, {"name", "table_" + std::to_string(i)}};
      // The separator goes before each element except the first: i = 0 adds two spaces and
      // {"i":0,"name":"table_0"}, i = 1 starts with a comma and a line break. The writer must add
      // no comma of its own between these top-level objects.
      expected += (i == 0 ? "  " : ",\n  ") + dumped(element);
      w.raw(i == 0 ? "  " : ",\n  ");
      w.begin_object();
      w.key("i");
      w.integer(i);
      w.key("name");
      w.string("table_" + std::to_string(i));
      w.end_object();
    }
    w.raw("\n]\n");
  });
  // The lambda fills expected while written() runs, so the closing bracket can only be added after
  // that call returns.
  expected += "\n]\n";
  // An element takes at least 24 bytes, so 20000 of them give over 480000, well past the 262144
  // required here.
  EXPECT_GT(text.size(), 256u * 1024);
  EXPECT_EQ(text, expected);
}

// A stream whose every write fails, like standard output after its reader
// went away.
class FailingBuffer : public std::streambuf {
 protected:
  // With no put area set, single characters arrive here and blocks in xsputn(); end-of-file and a
  // count of 0 both tell the stream that nothing was written.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A stream that raises its write errors raises them from the writer's calls,
// and destroying the writer afterwards writes nothing more (raising again
// while the first error unwinds would end the process).
TEST(JsonWriter, WriteErrorsReachTheCaller) {
  FailingBuffer failing;
  std::ostream out(&failing);
  // Without this mask a failed write would only set badbit, and no exception would be thrown.
  out.exceptions(std::ios::badbit);
  // There is no flush() in this block, so the error has to surface from a string() call once the
  // text outgrows the buffer.
  EXPECT_THROW(
      {
        JsonWriter writer(out);
        writer.string(std::string(100 * 1024, 'x'));
        writer.string("past the buffer");
      },
      std::ios_base::failure);
  // The first failure leaves badbit set; clearing it lets the second writer start on a good
  // stream, whose buffer still refuses every write.
  out.clear();
  EXPECT_THROW(
      {
        JsonWriter writer(out);
        writer.string("x");
        writer.flush();
      },
      std::ios_base::failure);
}

}  // namespace
