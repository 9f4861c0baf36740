// The install rules: a staged install (DESTDIR) under a prefix puts every
// file where a system tool's files go, and the installed program runs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "healthy_report/version.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The targets of a Markdown text's links and pictures that name a file beside
// it: "docs/x.png" of "![x](docs/x.png)"; not addresses or anchors.
std::vector<std::string> relative_links(const std::string& markdown) {
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  static const std::regex other(R"(^([a-z]+:|#))");
  std::vector<std::string> targets;
  for (std::sregex_iterator it(markdown.begin(), markdown.end(), link), end; it != end; ++it) {
    const std::string target = (*it)[1];
    if (!std::regex_search(target, other)) targets.push_back(target);
  }
  return targets;
}

TEST(Install, LinkCheckTakesOnlyFilesBesideTheText) {
  EXPECT_EQ(relative_links("![p](docs/p.png) [a](#usage) [w](https://example.org) [m](b.md)"),
            (std::vector<std::string>{"docs/p.png", "b.md"}));
}

TEST(Install, StagesEveryFileUnderThePrefix) {
  const TempDir stage;
  const ProcessResult install =
      run_program(HR_CMAKE_COMMAND, {"--install", HR_BINARY_DIR, "--prefix", "/opt/hr"},
                  {{"DESTDIR", stage.path()}});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const fs::path root = fs::path(stage.path()) / "opt/hr";
  for (const std::string file :
       {"bin/healthy_report", "share/man/man1/healthy_report.1.gz",
        "share/doc/healthy_report/example.ini", "share/doc/healthy_report/README.md",
        "share/bash-completion/completions/healthy_report"}) {
    EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
  }
  // Every file the installed README links or shows is installed beside it.
  const fs::path docs = root / "share/doc/healthy_report";
  for (const std::string& target : relative_links(read_text(docs / "README.md"))) {
    EXPECT_TRUE(fs::is_regular_file(docs / target)) << "the README links " << target;
  }
  // The test and demo server is not part of an installation.
  EXPECT_FALSE(fs::exists(root / "bin/simulated_frontend"));

  struct stat program {};
  ASSERT_EQ(stat((root / "bin/healthy_report").c_str(), &program), 0);
  EXPECT_EQ(program.st_mode & 0777, 0755u);
  const ProcessResult version = run_program((root / "bin/healthy_report").string(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "healthy_report " + std::string(kProgramVersion) + "\n");
}

}  // namespace
