// The process helpers that the other test programs build on.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/process.h"

namespace {

// The loop writes 40 times 100,000 bytes to each stream, 4,000,000 in all. A helper that read one
// stream to its end before the other would wait forever, because the shell blocks as soon as the
// unread pipe is full.
TEST(RunProgram, LargeOutputOnBothStreamsDoesNotBlock) {
  // Far more than a pipe holds, on both streams, interleaved.
  ProcessResult r =
      run_program("/bin/sh", {"-c",
                              "i=0; while [ $i -lt 40 ]; do "
                              "head -c 100000 /dev/zero | tr '\\0' o; "
                              "head -c 100000 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(4'000'000, 'o'));
  EXPECT_EQ(r.err, std::string(4'000'000, 'e'));
}

TEST(RunProgram, ExitStatusAndSignals) {
  EXPECT_EQ(run_program("/bin/sh", {"-c", "exit 3"}).status, 3);
  // The shell signals itself, $$ being its process id. SIGTERM is 15, and death by a signal is
  // reported as 128 plus its number.
  EXPECT_EQ(run_program("/bin/sh", {"-c", "kill -TERM $$"}).status, 128 + 15);
  // A program that cannot be started gives 127, the status a shell uses for a command it does not
  // find.
  EXPECT_EQ(run_program("/nonexistent/program", {}).status, 127);
}

TEST(RunProgram, ArgumentsEnvironmentInputAndWorkingDirectory) {
  TempDir dir;
  setenv("HR_SUPPORT_KEPT", "kept", 1);
  setenv("HR_SUPPORT_REPLACED", "old", 1);
  // The word after the script becomes $0, so "two words" is $1 and has to arrive unsplit. One
  // variable is inherited, one replaced and one added. The final cat returns without output only
  // if the standard input is empty and at its end; an open input would hang the test.
  ProcessResult r =
      run_program("/bin/sh",
                  {"-c",
                   "printf '%s|%s|%s|%s|' \"$1\" \"$HR_SUPPORT_KEPT\" \"$HR_SUPPORT_REPLACED\" "
                   "\"$HR_SUPPORT_NEW\"; pwd; cat",
                   "sh", "two words"},
                  {{"HR_SUPPORT_REPLACED", "new"}, {"HR_SUPPORT_NEW", "added"}}, dir.path());
  // The variables belong to the whole test process, so they are removed for the tests that follow.
  unsetenv("HR_SUPPORT_KEPT");
  unsetenv("HR_SUPPORT_REPLACED");
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared in canonical form, because pwd may print the resolved path when the temporary
  // directory lies behind a symbolic link.
  EXPECT_EQ(r.out,
            "two words|kept|new|added|" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(TempDirTest, WritesFilesAndRemovesEverything) {
  // Declared outside the block so that the path can still be checked after the directory object is
  // gone.
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    // The folders in between do not exist yet; write has to create them.
    std::string file = dir.write("sub/folder/a.txt", "hello\n");
    EXPECT_EQ(file, path + "/sub/folder/a.txt");
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "hello");
    // Created while the first directory exists, so the two must not share a name.
    TempDir other;
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BuiltProgram, EnvironmentWins) {
  const char* old = std::getenv("HR_BINARY_DIR");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("HR_BINARY_DIR", "/some/where", 1);
  EXPECT_EQ(built_program("x"), "/some/where/x");
  unsetenv("HR_BINARY_DIR");
  // Without the variable, the directory compiled in through the macro of the same name is used.
  EXPECT_EQ(built_program("x"), std::string(HR_BINARY_DIR) + "/x");
  // If the variable was not set before, the unsetenv above has already restored that state.
  if (old) setenv("HR_BINARY_DIR", saved.c_str(), 1);
}

TEST(FrontendProcessTest, WritesConfigurationForItsPort) {
  FrontendProcess fe(nlohmann::json::object());
  TempDir dir;
  std::string path = fe.write_config(dir, "a,b", "admin", "pw");
  std::ifstream in(path);
  // The extra parentheses keep this from being read as the declaration of a function.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "[common]\nfe_host = 127.0.0.1\nfe_query_port = " + std::to_string(fe.port()) +
                         "\nuser = admin\npassword = pw\ndatabases = a,b\n");
  // Writing the configuration must not send anything to the frontend.
  EXPECT_TRUE(fe.statements().empty());
}

TEST(FrontendProcessTest, ReportsAFrontendThatDoesNotStart) {
  // Expects exactly one non-fatal failure whose text contains "unknown key", so the frontend's own
  // error output has to reach the test report. The exception is swallowed because the constructor
  // may throw after reporting, and one that escaped would fail this test.
  EXPECT_NONFATAL_FAILURE(
      {
        try {
          FrontendProcess fe(nlohmann::json{{"unknown_key", 1}});
        } catch (const std::exception&) {
        }
      },
      "unknown key");
}

}  // namespace
