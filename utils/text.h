#pragma once
// Small text helpers shared by the configuration reader and the number readers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// True for every code point that Unicode counts as white space (the set that
// the configuration dialect and the number readers call "blanks").
bool is_blank_code_point(char32_t cp);

// Decodes one UTF-8 code point at text[pos]; returns it and advances pos.
// Invalid or truncated sequences return std::nullopt and leave pos unchanged.
std::optional<char32_t> decode_utf8(std::string_view text, size_t& pos);

// True when the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// The text as valid UTF-8 that still tells apart texts whose bytes differ:
// every byte that does not start a valid UTF-8 sequence is written as visible
// text in the form \xff, and so is a backslash followed by an x (as \x5c), so
// that no name can spell another's escape. Other text is kept as it is.
std::string escaped_utf8(std::string_view text);

// Drops leading and trailing blanks (Unicode white space). Assumes valid UTF-8;
// bytes that do not decode are kept as they are.
std::string_view trim_blanks(std::string_view text);
std::string_view trim_blanks_right(std::string_view text);

// Locale-independent decimal floating-point reader: optional sign, digits with
// an optional point and fraction, optional exponent. No blanks, no words
// (inf, nan), no digit separators. std::nullopt when the text is not such a number.
std::optional<double> parse_decimal(std::string_view text);

// The length in bytes of the bidirectional formatting character that starts
// at text[pos] (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069),
// or 0. These reorder the text around them where it is shown, so that a
// name can be made to read as another.
size_t bidi_control_length(std::string_view text, size_t pos);

// Outside text (names and messages from the frontend, configuration values)
// made safe to show on one line of a terminal: every carriage return and line
// feed becomes a blank, and every other control character (C0 such as NUL,
// TAB, BS and ESC, DEL, and the C1 range) is written as visible text in the
// form \x1b, so that it can neither act on the terminal nor shift a table's
// columns. A byte of the C1 range that is not part of valid UTF-8 is written
// the same way, and so is each byte of a bidirectional formatting character
// (U+202E as \xe2\x80\xae); all other text is kept as it is.
std::string printable_line(std::string_view text);

// The text with ASCII capitals turned into small letters; other bytes,
// including every byte of a multi-byte character, stay as they are.
std::string ascii_lower(std::string_view text);

// Of `names` (not empty), the one fewest single-byte insertions, deletions
// and substitutions away from `text`; the first of equals. What a message
// offers for a mistyped name ("did you mean ...?").
std::string_view closest_name(std::string_view text, std::span<const std::string_view> names);
