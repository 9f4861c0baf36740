#include "healthy_report/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"
#include "utils/errors.h"

namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t entries(const std::string& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteAtomically, ReplacesTheFileAndKeepsItsMode) {
  TempDir dir;
  const std::string path = dir.write("report.prom", "old\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  write_atomically(path, "new\n");
  EXPECT_EQ(read(path), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left behind

  const std::string fresh = dir.path() + "/fresh.json";
  write_atomically(fresh, "");
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(read(fresh), "");
}

TEST(WriteAtomically, AFailureLeavesNothingBehind) {
  TempDir dir;
  // A folder in the way: the rename cannot replace it.
  fs::create_directory(dir.path() + "/taken");
  try {
    write_atomically(dir.path() + "/taken", "text");
    FAIL() << "no RunError";
  } catch (const RunError& error) {
    EXPECT_NE(std::string(error.what()).find(dir.path() + "/taken"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(fs::is_directory(dir.path() + "/taken"));
  EXPECT_EQ(entries(dir.path()), 1u);

  EXPECT_THROW(write_atomically(dir.path() + "/missing/report.json", "text"), RunError);
}

TEST(WriteAtomically, StreamsALongReportAndDropsOneThatFailsPartWay) {
  TempDir dir;
  const std::string path = dir.write("report.json", "old\n");
  std::string expected;
  for (int line = 0; line < 20000; ++line) expected += "line " + std::to_string(line) + "\n";
  write_atomically(path, [&](std::ostream& out) {
    for (int line = 0; line < 20000; ++line) out << "line " << line << '\n';
  });
  EXPECT_EQ(read(path), expected);

  // Rendering that fails after some text reached the temporary file.
  EXPECT_THROW(write_atomically(path,
                                [](std::ostream& out) {
                                  out << std::string(200000, 'x');
                                  throw RunError("rendering failed");
                                }),
               RunError);
  EXPECT_EQ(read(path), expected);
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ColourStrippingBuffer, DropsTheRedSequencesOfWarningLinesOnly) {
  std::ostringstream target;
  {
    ColourStrippingBuffer buffer(target.rdbuf());
    std::ostream out(&buffer);
    out << "connect successful\n"
        << "\x1b[31mThe database x not found,please check config.ini.\x1b[0m\n"
        << "In progress............" << 1 << '/' << 2 << '\n'
        << "a \x1b[31mred\x1b[0m word stays\n"
        << "\x1b[31m"
        << "split "
        << "line"
        << "\x1b[0m" << '\n'
        << "no line break at the end";
  }
  EXPECT_EQ(target.str(),
            "connect successful\n"
            "The database x not found,please check config.ini.\n"
            "In progress............1/2\n"
            "a \x1b[31mred\x1b[0m word stays\n"
            "split line\n"
            "no line break at the end");
}

}  // namespace
