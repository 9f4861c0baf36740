#include "healthy_report/output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "healthy_report/process.h"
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

}  // namespace

namespace {

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

bool can_make_devices() { return ::geteuid() == 0; }

// Sets the process's umask for its lifetime.
class UmaskSet {
 public:
  explicit UmaskSet(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskSet() { ::umask(previous_); }
  UmaskSet(const UmaskSet&) = delete;
  UmaskSet& operator=(const UmaskSet&) = delete;

 private:
  mode_t previous_;
};

// A report is made to be read by others: a new file is 0666 less the umask,
// as a shell's redirection makes it; a replaced file keeps its own bits,
// whatever the umask, less set-user-ID, set-group-ID and sticky.
TEST(ReportFile, ANewReportIsMadeAsAnyOutputAReplacedOneKeepsItsMode) {
  struct Case {
    std::string what;
    mode_t umask;
    std::optional<mode_t> existing;  // the mode of the file replaced; none for a new name
    mode_t expected;
  };
  const std::vector<Case> cases = {
      {"new, umask 022", 022, std::nullopt, 0644},
      {"new, umask 002", 002, std::nullopt, 0664},
      {"new, umask 027", 027, std::nullopt, 0640},
      {"new, umask 077", 077, std::nullopt, 0600},
      {"new, umask 000", 000, std::nullopt, 0666},
      {"replaced 0600, umask 000", 000, 0600, 0600},
      {"replaced 0644, umask 077", 077, 0644, 0644},
      {"replaced 0775, umask 022", 022, 0775, 0775},
      {"replaced 6755, umask 022", 022, 06755, 0755},
      {"replaced 1666, umask 022", 022, 01666, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.path() + "/report.prom";
    if (c.existing) {
      std::ofstream(path) << "old\n";
      ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
    }
    {
      const UmaskSet mask(c.umask);
      ReportFile(path).write([](std::ostream& out) { out << "new\n"; });
    }
    EXPECT_EQ(read(path), "new\n");
    EXPECT_EQ(status_of(path).st_mode & 07777, c.expected);
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

// What is at the path decides how the report gets there: a regular file or a
// new name is replaced atomically (behind links, their final target, in its
// own folder); a FIFO or a character device is written straight and stays.
TEST(ReportFile, WhatIsAtThePathDecidesHowTheReportGetsThere) {
  struct Case {
    std::string what;
    // Prepares the folder; the report goes to folder/report.
    std::function<void(const std::string& folder)> prepare;
    std::string replaced;  // the file that then holds the report, under the folder
    mode_t mode;           // its permission bits
    std::vector<std::string> folder_entries;  // afterwards, sorted
  };
  const auto write_file = [](const std::string& path, mode_t mode) {
    std::ofstream(path) << "old\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const std::vector<Case> cases = {
      {"a new name", [](const std::string&) {}, "report", 0644, {"report"}},
      {"a file of mode 0640",
       [&](const std::string& f) { write_file(f + "/report", 0640); },
       "report",
       0640,
       {"report"}},
      // Set-user-ID, set-group-ID and sticky are never carried over.
      {"a file of mode 6777",
       [&](const std::string& f) { write_file(f + "/report", 06777); },
       "report",
       0777,
       {"report"}},
      {"a chain of links into another folder",
       [&](const std::string& f) {
         fs::create_directory(f + "/other");
         write_file(f + "/other/final", 0644);
         fs::create_symlink(f + "/other/final", f + "/middle");  // absolute
         fs::create_symlink("middle", f + "/report");            // relative
       },
       "other/final",
       0644,
       {"middle", "other", "report"}},
      {"a link whose target is not there yet",
       [](const std::string& f) {
         fs::create_directory(f + "/other");
         fs::create_symlink("other/new", f + "/report");
       },
       "other/new",
       0644,
       {"other", "report"}},
  };
  const UmaskSet mask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.prepare(dir.path());
    const std::string path = dir.path() + "/report";
    const std::map<std::string, fs::file_type> links_before = [&] {
      std::map<std::string, fs::file_type> types;
      for (const auto& entry : fs::directory_iterator(dir.path()))
        types[entry.path().filename()] = entry.symlink_status().type();
      return types;
    }();
    ReportFile file(path);
    EXPECT_FALSE(file.written_straight());
    file.write([](std::ostream& out) { out << "new\n"; });
    const std::string replaced = dir.path() + "/" + c.replaced;
    EXPECT_EQ(read(replaced), "new\n");
    EXPECT_TRUE(S_ISREG(status_of(replaced).st_mode));
    EXPECT_EQ(status_of(replaced).st_mode & 07777, c.mode);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.folder_entries);  // no temporary file left anywhere
    if (fs::exists(dir.path() + "/other")) {
      EXPECT_EQ(entries(dir.path() + "/other"), 1u);
    }
    // Links stay links.
    for (const auto& [name, type] : links_before) {
      if (type == fs::file_type::symlink) {
        EXPECT_TRUE(fs::is_symlink(dir.path() + "/" + name)) << name;
      }
    }
  }
}

TEST(ReportFile, AFifoIsWrittenStraight) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Through a link, as /dev/stdout reaches a pipe.
  fs::create_symlink(fifo, dir.path() + "/report");
  std::string received;
  std::thread reader([&] { received = read(fifo); });
  ReportFile file(dir.path() + "/report");
  EXPECT_TRUE(file.written_straight());
  file.write([](std::ostream& out) { out << std::string(300000, 'r') << '\n'; });
  reader.join();
  EXPECT_EQ(received, std::string(300000, 'r') + "\n");
  EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/report"));
  EXPECT_EQ(entries(dir.path()), 2u);
}

// A character device of our own (the null device's numbers) in a temporary
// folder: the report is written into it and the device stays a device.
TEST(ReportFile, ACharacterDeviceIsWrittenStraight) {
  if (!can_make_devices()) GTEST_SKIP() << "making a device node needs root";
  TempDir dir;
  const std::string device = dir.path() + "/null";
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
  for (const std::string& path : {device, dir.path() + "/link"}) {
    if (path != device) fs::create_symlink(device, path);
    ReportFile file(path);
    EXPECT_TRUE(file.written_straight());
    file.write([](std::ostream& out) { out << "into the device\n"; });
    EXPECT_TRUE(S_ISCHR(status_of(device).st_mode));
    EXPECT_EQ(status_of(device).st_rdev, makedev(1, 3));
  }
  EXPECT_EQ(entries(dir.path()), 2u);
}

// Anything else is refused when the ReportFile is made, before a run would
// connect, and is left as it was.
TEST(ReportFile, OtherKindsOfFileAreRefused) {
  struct Case {
    std::string what;
    std::function<bool(const std::string& path)> prepare;  // false: skip
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const std::string& p) { return fs::create_directory(p); }, "it is a folder"},
      {"a link to a folder",
       [](const std::string& p) {
         fs::create_directory(p + ".d");
         fs::create_symlink(p + ".d", p);
         return true;
       },
       "it is a folder"},
      {"a socket",
       [](const std::string& p) {
         const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         const bool bound =
             ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(listening);
         return bound;
       },
       "it is a socket"},
      {"a block device",
       [](const std::string& p) {
         return can_make_devices() && ::mknod(p.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
       },
       "it is a block device"},
      {"a loop of links",
       [](const std::string& p) {
         fs::create_symlink(p + ".b", p);
         fs::create_symlink(p, p + ".b");
         return true;
       },
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.path() + "/report";
    if (!c.prepare(path)) {
      ADD_FAILURE() << "cannot prepare " << c.what;
      continue;
    }
    const struct stat before = status_of(path);
    try {
      ReportFile file(path);
      ADD_FAILURE() << "not refused";
    } catch (const RunError& error) {
      EXPECT_EQ(std::string(error.what()).find("cannot write the report to " + path + ": "), 0u)
          << error.what();
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
    const struct stat after = status_of(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// A name as long as the file system allows: the temporary name is short.
TEST(ReportFile, NamesUpToTheFileSystemLimit) {
  TempDir dir;
  const long limit = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 0);
  const std::string path = dir.path() + "/" + std::string(static_cast<size_t>(limit), 'n');
  for (const char* text : {"first\n", "second\n"}) {  // made, then replaced
    ReportFile(path).write([text](std::ostream& out) { out << text; });
    EXPECT_EQ(read(path), text);
  }
  EXPECT_EQ(entries(dir.path()), 1u);
}

// SIGTERM (or SIGINT) while the report is written: the process ends with
// 128 + signal as always, and its temporary file goes with it.
TEST(ReportFile, AnEndingSignalRemovesTheTemporaryFile) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    const std::string path = dir.write("report.prom", "old\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(signal_number, SIG_DFL);
      prepare_process();
      ReportFile(path).write([&](std::ostream& out) {
        out << std::string(100000, 'p') << std::flush;
        ::raise(signal_number);
      });
      ::_exit(99);  // the signal did not end the process
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 128 + signal_number);
    EXPECT_EQ(read(path), "old\n");
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

}  // namespace
