#pragma once
// Console: where the lines of a pass go. A warning goes through it once and
// is both printed and recorded as a Problem for the machine-readable
// formats; it alone decides whether a warning line is red.

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspection/records.h"

class Console {
 public:
  // `colour`: warning lines carry the red colour sequences.
  explicit Console(std::ostream& out, bool colour = true) : out_(&out), colour_(colour) {}

  // Whether warning lines are red: always on standard output, where the
  // report expects them; on standard error only when it is a terminal, so
  // that a log file holds plain text; never when the environment's NO_COLOR
  // is set and not empty, the common convention for turning colour off. The
  // tool has no option of its own for colour that could override it.
  static bool colours(bool on_standard_error);
  // The same decision from what colours reads: `no_color` is the value of
  // NO_COLOR, null when it is not set.
  static bool colours(bool on_standard_error, bool standard_error_is_terminal,
                      const char* no_color);

  // Plain lines (progress, debug echoes) are written here.
  std::ostream& out() { return *out_; }
  void set_output(std::ostream& out) { out_ = &out; }
  bool colour() const { return colour_; }
  void set_colour(bool colour) { colour_ = colour; }

  // How a warning's text is printed: names from the frontend may hold
  // control characters and are escaped; text from the operator's own
  // configuration is printed as written.
  enum class Text { escaped, as_written };
  // Prints the problem's message as a warning line and records the problem
  // as it is.
  void warn(Problem problem, Text text = Text::escaped);
  // Prints a warning line, as given, that no problem stands for (the run
  // ends after it).
  void warn_line(std::string_view line);
  // Records a problem whose line was printed elsewhere (by the connection).
  void record(Problem problem) { problems_.push_back(std::move(problem)); }
  void record(std::vector<Problem> problems);

  // The problems recorded so far, in order; handing them over empties the list.
  std::vector<Problem> take_problems() { return std::exchange(problems_, {}); }

 private:
  std::ostream* out_;
  bool colour_;
  std::vector<Problem> problems_;
};
