#pragma once
// The configuration file reader. Dialect: sections in square brackets, keys
// folded to lower case with `=` or `:` as delimiter, whole-line comments with
// `#` or `;`, indented continuation lines, a DEFAULT section lent to all
// others, and `%(name)s` / `%%` expansion resolved when the file is read.

#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using IniSection = std::map<std::string, std::string>;

// Every section of a file but DEFAULT, each seen with DEFAULT's keys merged
// in. The lent keys are held once for all sections, not copied into each.
class IniConfig {
 public:
  IniConfig() = default;
  // Sections with every key already merged in.
  IniConfig(std::initializer_list<std::pair<const std::string, IniSection>> sections);
  // Each section's own keys (and the lent keys that read differently there),
  // the lent keys as DEFAULT reads them, and the keys each section writes
  // itself.
  IniConfig(std::map<std::string, IniSection> own, IniSection lent,
            std::map<std::string, std::set<std::string>> written);

  bool contains(const std::string& name) const;
  // The named section with the lent keys merged in; throws std::out_of_range.
  IniSection at(const std::string& name) const;
  IniSection operator[](const std::string& name) const { return at(name); }
  std::vector<std::string> section_names() const;
  // The keys the named section sets itself, without those DEFAULT lends it;
  // empty for a section not in the file.
  std::set<std::string> keys_written(const std::string& name) const;

 private:
  std::map<std::string, IniSection> own_;
  std::map<std::string, std::set<std::string>> written_;
  std::shared_ptr<const IniSection> lent_;
};

bool operator==(const IniConfig& left, const IniConfig& right);
std::ostream& operator<<(std::ostream& out, const IniConfig& config);

// Reads the named file (path used exactly as written) and returns every
// section but DEFAULT, each with DEFAULT's keys merged in and every value
// expanded. Only a regular file of at most 1 MiB is read; an expanded value
// may be at most 64 KiB long. Throws ConfigError naming the file, the line
// and the problem; the value of a key whose name holds "password" is never
// quoted.
IniConfig Parser(const std::string& file_name);

// The same over text already in memory; `file_name` only labels errors.
IniConfig parse_ini_text(const std::string& text, const std::string& file_name);
