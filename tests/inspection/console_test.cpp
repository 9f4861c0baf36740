// Whether a pass's warning lines are red: decided from where they go, whether
// standard error is a terminal and the environment's NO_COLOR.

#include "inspection/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Console, WhereTheLinesGoAndNoColorDecideTheColour) {
  struct Case {
    std::string what;
    bool on_standard_error;
    bool standard_error_is_terminal;
    const char* no_color;  // null: not set
    bool colour;
  };
  const std::vector<Case> cases = {
      {"standard output, into a pipe", false, false, nullptr, true},
      {"standard error, a terminal", true, true, nullptr, true},
      {"standard error, a file", true, false, nullptr, false},
      {"NO_COLOR empty counts as not set", false, false, "", true},
      {"NO_COLOR empty, standard error a terminal", true, true, "", true},
      {"NO_COLOR=1 on standard output", false, false, "1", false},
      {"NO_COLOR=1, standard error a terminal", true, true, "1", false},
      {"NO_COLOR=0 is set too: any value", false, true, "0", false},
      {"NO_COLOR=false is set too", false, false, "false", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Console::colours(c.on_standard_error, c.standard_error_is_terminal, c.no_color),
              c.colour);
  }
}

}  // namespace
