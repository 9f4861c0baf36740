#pragma once
// The configuration file reader. Dialect: sections in square brackets, keys
// folded to lower case with `=` or `:` as delimiter, whole-line comments with
// `#` or `;`, indented continuation lines, a DEFAULT section lent to all
// others, and `%(name)s` / `%%` expansion resolved when the file is read.

#include <map>
#include <string>

using IniSection = std::map<std::string, std::string>;
using IniConfig = std::map<std::string, IniSection>;

// Reads the named file (path used exactly as written) and returns every
// section but DEFAULT, each with DEFAULT's keys merged in and every value
// expanded. Throws ConfigError naming the file, the line and the problem.
IniConfig Parser(const std::string& file_name);

// The same over text already in memory; `file_name` only labels errors.
IniConfig parse_ini_text(const std::string& text, const std::string& file_name);
