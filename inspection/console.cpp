/*
 * Prints warning lines, red or plain, and keeps their problems in order until they are taken.
 */
#include "inspection/console.h"

#include <unistd.h>

#include <cstdlib>
#include <iterator>

#include "utils/text.h"

namespace {

constexpr std::string_view kRedStart = "\x1b[31m";
constexpr std::string_view kColourEnd = "\x1b[0m";

}  // namespace

bool Console::colours(bool on_standard_error) {
  // isatty gives 0 on an error too, which then counts as no terminal.
  return colours(on_standard_error, ::isatty(STDERR_FILENO) == 1, std::getenv("NO_COLOR"));
}

bool Console::colours(bool on_standard_error, bool standard_error_is_terminal,
                      const char* no_color) {
  if (no_color != nullptr && *no_color != '\0') return false;
  return !on_standard_error || standard_error_is_terminal;
}

void Console::warn(Problem problem, Text text) {
  // Only the printed line is escaped; the stored problem keeps its raw message. Printing comes
  // first because the problem is moved away next.
  warn_line(text == Text::escaped ? printable_line(problem.message) : problem.message);
  problems_.push_back(std::move(problem));
}

void Console::warn_line(std::string_view line) {
  if (colour_) {
    *out_ << kRedStart << line << kColourEnd << '\n';
  } else {
    *out_ << line << '\n';
  }
}

void Console::record(std::vector<Problem> problems) {
  problems_.insert(problems_.end(), std::make_move_iterator(problems.begin()),
                   std::make_move_iterator(problems.end()));
}
