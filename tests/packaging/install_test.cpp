// The install rules: a staged install (DESTDIR) under a prefix puts every
// file where a system tool's files go, and the installed program runs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "healthy_report/version.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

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
