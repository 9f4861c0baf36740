#pragma once
#include <string>
#include <string_view>

// Warning lines are red whether or not standard output is a terminal.
inline std::string red(std::string_view text) {
  std::string line = "\x1b[31m";
  line.append(text);
  line.append("\x1b[0m");
  return line;
}
