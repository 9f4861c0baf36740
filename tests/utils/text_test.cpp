#include "utils/text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/whole_number.h"

namespace {

TEST(Text, BlankCodePoints) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                      0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_blank_code_point(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
  // Zero-width space, byte-order mark, NUL and letters are not blanks.
  for (char32_t cp : {0x00, 0x08, 0x0E, 0x21, 0x200B, 0xFEFF, 0x180E, 0x61}) {
    EXPECT_FALSE(is_blank_code_point(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(Text, DecodeUtf8) {
  struct Case {
    std::string text;
    std::optional<char32_t> cp;
    size_t advance;
  };
  const std::vector<Case> cases = {
      {"a", U'a', 1},
      {"\xC3\xA4", 0xE4, 2},
      {"\xE6\xA8\xA1", 0x6A21, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", std::nullopt, 0},              // lone continuation byte
      {"\xC0\x80", std::nullopt, 0},          // overlong NUL
      {"\xC1\xBF", std::nullopt, 0},          // overlong
      {"\xE0\x80\x80", std::nullopt, 0},      // overlong three-byte
      {"\xF0\x80\x80\x80", std::nullopt, 0},  // overlong four-byte
      {"\xED\xA0\x80", std::nullopt, 0},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", std::nullopt, 0},
      {"\xE6\xA8", std::nullopt, 0},  // truncated
      {"\xC3\x41", std::nullopt, 0},  // continuation missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    size_t pos = 0;
    EXPECT_EQ(decode_utf8(c.text, pos), c.cp);
    EXPECT_EQ(pos, c.advance);
  }
  size_t past_end = 1;
  EXPECT_EQ(decode_utf8("a", past_end), std::nullopt);
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("a\xC3\xA4\xE6\xA8\xA1"));
  EXPECT_FALSE(is_valid_utf8("ok\xFF"));
}

TEST(Text, TrimBlanks) {
  struct Case {
    std::string text, both, right;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {"  a b  ", "a b", "  a b"},
      {"\u3000\u00a0x\u2003\u2028", "x", "\u3000\u00a0x"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space stays
      {"x\xC3\xA4 ", "x\xC3\xA4", "x\xC3\xA4"},
      // A stray byte is kept and stops the trim.
      {" \xFF ", "\xFF", " \xFF"},
      {"\xA0 x", "\xA0 x", "\xA0 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(trim_blanks(c.text), c.both);
    EXPECT_EQ(trim_blanks_right(c.text), c.right);
  }
}

TEST(Text, ParseDecimal) {
  const std::vector<std::pair<std::string, double>> good = {
      {"0", 0.0},      {"12", 12.0},        {"-1.5", -1.5},        {"+2.25", 2.25},
      {".5", 0.5},     {"5.", 5.0},         {"1e3", 1000.0},       {"1E-2", 0.01},
      {"2e+2", 200.0}, {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL}, {"1e-999", 0.0},
  };
  for (const auto& [text, value] : good) {
    SCOPED_TRACE(text);
    const auto parsed = parse_decimal(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, value);
  }
  for (const std::string text : {"", "-", ".", "e3", "1e", "1e+", " 1", "1 ", "inf", "nan", "0x10",
                                 "1,5", "1_000", "--1", "1.2.3"}) {
    EXPECT_EQ(parse_decimal(text), std::nullopt) << text;
  }
}

// Values beyond a double's range: the power of ten of the leading digit, not
// the way the exponent is written, tells too small from too large.
TEST(Text, ParseDecimalOutOfRangeByMagnitude) {
  const std::string zeros(400, '0');
  const std::string digits = "1" + zeros;
  const std::vector<std::pair<std::string, double>> cases = {
      {"0." + zeros + "1", 0.0},
      {"-0." + zeros + "1", -0.0},
      {"." + zeros + "5e2", 0.0},
      {digits + "e-5", HUGE_VAL},
      {"-" + digits + "e-5", -HUGE_VAL},
      {digits + "e-90", HUGE_VAL},
      {digits + "e-800", 0.0},
      {"0." + zeros + "1e800", HUGE_VAL},
      {"1e-99999999999999999999999", 0.0},
      {"1e+99999999999999999999999", HUGE_VAL},
      {"0e99999", 0.0},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text.substr(0, 12) + "... (" + std::to_string(text.size()) + " characters)");
    const auto parsed = parse_decimal(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, value);
    EXPECT_EQ(std::signbit(*parsed), std::signbit(value));
  }
}

// Short plain decimals take a fast path; it must agree with the general
// reader to the last bit.
TEST(Text, ParseDecimalAgreesWithTheGeneralReader) {
  uint64_t state = 12345;
  const auto next = [&] { return state = state * 6364136223846793005ULL + 1442695040888963407ULL; };
  for (int i = 0; i < 200000; ++i) {
    const int digit_count = 1 + static_cast<int>(next() >> 60) % 15;
    std::string text;
    for (int d = 0; d < digit_count; ++d) text += static_cast<char>('0' + (next() >> 33) % 10);
    const size_t point = (next() >> 40) % (text.size() + 1);
    if (point < text.size()) text.insert(point, ".");
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    const auto parsed = parse_decimal(text);
    ASSERT_TRUE(parsed) << text;
    ASSERT_EQ(*parsed, expected) << text;
  }
}

TEST(WholeNumber, Parse) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"+3", 3},
      {"-3", -3},
      {"-0", 0},
      {" 42 ", 42},
      {"\t\n42\u3000", 42},
      {"999999999999999999", 999999999999999999},  // the most bare digits read at once
      {"1000000000000000000", 1000000000000000000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1_000", std::nullopt},
      {"1 000", std::nullopt},
      {"0x10", std::nullopt},
      {"- 1", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // Arabic-Indic digit one
      {"１", std::nullopt},        // fullwidth digit one
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_whole_number(text), expected);
  }
}

TEST(WholeNumber, NumberOrNone) {
  EXPECT_EQ(number_or_none(std::nullopt), "None");
  EXPECT_EQ(number_or_none(7), "7");
  EXPECT_EQ(number_or_none(0), "0");
  EXPECT_EQ(number_or_none(-12), "-12");
  EXPECT_EQ(number_or_none(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(number_or_none(parse_whole_number("+007")), "7");
}

}  // namespace

namespace {

// Control characters from outside text become visible text; everything else,
// including wide and combining characters, stays.
TEST(Text, PrintableLineEscapesControlCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name", "plain name"},
      {"a\nb\r\nc\rd", "a b  c d"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"\x1b]52;c;SGVsbG8=\x1b\\", "\\x1b]52;c;SGVsbG8=\\x1b\\"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {std::string("n\0ul", 4), "n\\x00ul"},
      {"tab\there\bback", "tab\\x09here\\x08back"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "31m",
       "csi\\x9b31m"},
      {"c1 \xc2\x80 and \xc2\x9f", "c1 \\x80 and \\x9f"},
      {"stray \x9b byte", "stray \\x9b byte"},
      {"\xc2\xa0nbsp \xc3\xa9t\xc3\xa9 \xe6\x95\xb0\xe6\x8d\xae",
       "\xc2\xa0nbsp \xc3\xa9t\xc3\xa9 \xe6\x95\xb0\xe6\x8d\xae"},
      {"latin1 \xe9t\xe9", "latin1 \xe9t\xe9"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(printable_line(text), shown);
  }
}

}  // namespace

namespace {

// The bidirectional formatting characters reorder what a terminal shows
// around them: each of their bytes is written as a control character is.
TEST(Text, PrintableLineEscapesBidirectionalCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"evil\u202Etxt.exe", "evil\\xe2\\x80\\xaetxt.exe"},
      {"\u202A\u202B\u202C\u202D", "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
      {"\u2066\u2067\u2068\u2069", "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
      {"\u200E\u200F", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},
      {"\u061C", "\\xd8\\x9c"},
      // Characters that share their lead bytes and reorder nothing stay.
      {"\u2010\u200D\u2065\u202F\u061B\u0627", "\u2010\u200D\u2065\u202F\u061B\u0627"},
      // A cut sequence is no character: its stray byte of the C1 range is
      // escaped as before, the lead byte kept.
      {"cut \xe2\x80", "cut \xe2\\x80"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(printable_line(text), shown);
  }
}

TEST(Text, EscapedUtf8ShowsBytesThatAreNotUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE6\x97\xA5", "caf\xC3\xA9 \xE6\x97\xA5"},  // valid text stays
      {"tab\tnul", "tab\tnul"},                                  // controls are not its job
      {"bad\xFF", "bad\\xff"},
      {"\xC3", "\\xc3"},  // truncated sequence
      {"\xC3\x41",
       "\\xc3"
       "A"},                                // continuation missing
      {"\xE6\x97", "\\xe6\\x97"},           // each byte of a cut sequence
      {"\xC0\xAF", "\\xc0\\xaf"},           // overlong
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // surrogate
      {"a\\b", "a\\b"},                     // a backslash alone stays
      {"a\\xff", "a\\x5cxff"},              // one that would spell an escape does not
      {"a\\\xFF", "a\\\\xff"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(escaped_utf8(text), shown);
    EXPECT_TRUE(is_valid_utf8(escaped_utf8(text)));
  }
}

// Names that differ in their bytes must stay different once shown: every
// pair here collapsed into one name when bad bytes became U+FFFD.
TEST(Text, EscapedUtf8KeepsDifferentTextsApart) {
  const std::vector<std::string> texts = {
      "t\xFF",     "t\xFE",     "t\xEF\xBF\xBD", "t\\xff",    "t\\x5cxff", "t\\\xFF",
      "t\xFF\xFE", "t\xFE\xFF", "t\xC3",         "t\xC3\xA9", "t",
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = i + 1; j < texts.size(); ++j) {
      EXPECT_NE(escaped_utf8(texts[i]), escaped_utf8(texts[j]))
          << ::testing::PrintToString(texts[i]) << " and " << ::testing::PrintToString(texts[j]);
    }
  }
}

}  // namespace
