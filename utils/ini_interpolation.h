#pragma once
// Expansion of configuration values, once the file is read: `%%` is one
// percent sign and `%(name)s` the value of a key of the same section or of
// DEFAULT, itself expanded, nested at most 10 deep. Also the message helpers
// the reader shares, so that no secret is ever quoted.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "utils/ini_reader.h"

// The section whose keys are lent to every other one.
constexpr std::string_view kDefaultSection = "DEFAULT";

// A value joined into one text, not yet expanded, and the line number of
// its key.
struct IniEntry {
  std::string text;
  size_t line_number = 0;
};

using IniEntries = std::map<std::string, IniEntry>;

// DEFAULT is expanded once, on its own (an error there fails the file).
// Each section then expands its own keys and those lent keys whose
// references reach one of its own keys; the other lent keys read as in
// DEFAULT and are shared, so the work grows with the file, not with
// sections times lent keys.
//
// An expanded value may be at most 64 KiB long, and all values of the file
// together at most 16 MiB. Throws ConfigError naming the file, the section
// and the key.
IniConfig expand_values(const std::string& file_name, const IniEntries& defaults,
                        const std::map<std::string, IniEntries>& sections);

// Values of these keys are never quoted in a message.
bool is_secret_key(std::string_view key);

// A text shown in a message: quoted, with control characters escaped so that
// the message stays on one line.
std::string shown(std::string_view text);
