// The browser the screenshots are taken with draws the cluster's CJK names
// (the demo has 用户画像) with glyphs, not empty boxes: a font the browser's
// font configuration finds covers them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

TEST(BrowserFonts, AFontCoversTheCjkCharactersOfTableNames) {
  struct Case {
    std::string what;
    std::string code_point;  // hexadecimal, as fontconfig's charset takes it
  };
  const std::vector<Case> cases = {
      {"用, simplified Chinese", "7528"},
      {"畫, traditional Chinese", "756b"},
      {"注, Japanese kanji", "6ce8"},
      {"ひ, hiragana", "3072"},
      {"한, Hangul", "d55c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult fonts =
        run_program("/usr/bin/fc-list", {":charset=" + c.code_point, "family"});
    ASSERT_EQ(fonts.status, 0) << fonts.err;
    EXPECT_NE(fonts.out, "") << "no font covers U+" << c.code_point
                             << ": scripts/ensure_deps.sh all installs one";
  }
}

}  // namespace
