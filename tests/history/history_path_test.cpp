// Where a history may live: each path another user could reach is refused
// before SQLite opens anything, with the file and its folder left exactly as
// they were (no byte changed, no file made beside it); the paths that pass
// are used.

#include "history/history_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "support/process.h"

namespace {

using history::HistoryError;
using history::HistoryFile;
using history::PathUse;

// The second test also hands this number over as the group, and one case there expects "uid 65534"
// in the refusal, so the two must change together.
constexpr uid_t kOtherUser = 65534;

// Everything under `root` as lstat sees it, with the bytes of regular files:
// two snapshots are equal when nothing was made, removed or changed.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Sorted by path, so comparing two snapshots does not depend on the order in which the folder
  // lists its entries. `root` itself gets no entry.
  std::map<std::string, std::string> entries;
  // The iterator does not descend into symbolic links to folders, so a link such as `alias` stays
  // one entry.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    // lstat describes a link itself, not its target. An entry that cannot be examined is left out
    // of the map.
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    std::ostringstream state;
    // The mode includes the file type: a regular file with mode 0600, owned by root and having one
    // name, gives "100600 0 1". The link count shows a hard link added or removed.
    state << std::oct << info.st_mode << ' ' << std::dec << info.st_uid << ' ' << info.st_nlink;
    // Restricted to regular files because opening a FIFO to read its bytes would wait for a
    // writer, and several cases leave a FIFO or a device here.
    if (S_ISREG(info.st_mode)) state << ' ' << read_file(entry.path());
    entries[entry.path().string()] = state.str();
  }
  return entries;
}

// A history holding one run.
void make_history(const std::string& path) {
  // `file` is local, so the history is closed on return, before a case changes its mode, its owner
  // or what lies beside it.
  HistoryFile file(path, HistoryFile::Access::record);
  history::RunRecord run;
  run.started_at = history::Seconds(std::chrono::seconds(1'800'000'000));
  run.key = {"127.0.0.1", 9030, {"sales"}};
  run.status = "complete";
  // The values are matched to fields by position and must follow the order of declaration. No test
  // here looks at them; they just give the history some content.
  run.tables = {{"sales", "orders", 5e9, 3, 48, 1e8, 2e7, 0.2, 1.4, {}}};
  file.record(run);
}

// Returns `path` so that calls can nest, building a parent and then a child:
// make_folder(make_folder(dir + "/open", 0777) + "/mine", 0700).
std::string make_folder(const std::string& path, mode_t mode, uid_t owner = geteuid()) {
  std::filesystem::create_directory(path);
  // Set explicitly because create_directory is subject to the umask, which would usually strip the
  // write bits that the 0777 and 01777 cases depend on.
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  // A group of -1 leaves the group as it is. With the default owner nothing changes hands, so this
  // works without root.
  EXPECT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
  return path;
}

// bind is what creates the socket file. The function returns void because the ASSERT macros leave
// it with a plain return; the case that called it then carries on.
void make_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so that the terminating zero copied by strcpy fits too.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor leaves the name on disk, which is all the case needs.
  close(fd);
}

// One situation and its expected outcome. `make` runs before the first snapshot, so what it sets
// up does not count as a change.
struct Case {
  const char* name;
  // Makes the situation in the test's folder; returns the path to use.
  std::function<std::string(const std::string& dir)> make;
  PathUse use;
  // What the refusal says; empty: the path is used.
  std::string refusal;
};

// Opens the history as `use` asks and compares what happened with `c`.
void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  const std::string path = c.make(dir.path());
  // Taken after `make` and before the history is opened, so a difference later can only come from
  // the attempt to open it.
  const auto before = snapshot(dir.path());
  const auto access =
      c.use == PathUse::record ? HistoryFile::Access::record : HistoryFile::Access::read;
  try {
    // The constructor alone is under test: a refusal must come out of it as a HistoryError.
    // Another exception type is not caught here and fails the test.
    HistoryFile file(path, access);
    EXPECT_TRUE(c.refusal.empty()) << "used";
    // An accepted path skips the snapshot comparison below, since using it may rightly create or
    // change files.
    return;
  } catch (const HistoryError& error) {
    const std::string message = error.what();
    // If a path that should be used is refused, this is the check that reports it: searching for
    // an empty `refusal` succeeds at position 0, so the next one passes.
    EXPECT_FALSE(c.refusal.empty()) << message;
    EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    // The message must quote the path as the caller gave it, even when the trouble lies in a file
    // beside it or a folder above it.
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  EXPECT_EQ(snapshot(dir.path()), before);
}

// What any user can arrange.
TEST(HistoryPath, PathsOthersCouldReachAreRefusedUntouched) {
  const auto history_in = [](const std::string& dir) {
    make_history(dir + "/runs.db");
    return dir + "/runs.db";
  };
  // Returns a maker for a Case. `suffix` and `mode` are captured by value because the maker runs
  // long after this call has ended. With mode 0600 the side file passes the permission check, so
  // the "-journal" read case is refused for the journal's presence alone.
  const auto history_with_side = [](const std::string& suffix, mode_t mode) {
    return [suffix, mode](const std::string& dir) {
      make_history(dir + "/runs.db");
      std::ofstream(dir + "/runs.db" + suffix) << std::string(64, 'j');
      EXPECT_EQ(chmod((dir + "/runs.db" + suffix).c_str(), mode), 0);
      return dir + "/runs.db";
    };
  };
  // The first five cases must be used, the rest refused. Most refused cases start from an
  // otherwise acceptable setup and spoil one thing, so that the expected text points at the rule
  // being tested.
  const std::vector<Case> cases = {
      {"a new file in a private folder", [](const std::string& dir) { return dir + "/runs.db"; },
       PathUse::record, ""},
      {"a history of the user's", history_in, PathUse::record, ""},
      {"read a history of the user's", history_in, PathUse::read, ""},
      {"a folder above that others can write, with the sticky bit",
       [](const std::string& dir) {
         // The sticky bit stops other users from renaming or removing `mine`, so a shared folder
         // higher up is acceptable. The same folder directly around the history is refused in a
         // later case, as is one higher up without the bit.
         return make_folder(make_folder(dir + "/shared", 01777) + "/mine", 0700) + "/runs.db";
       },
       PathUse::record, ""},
      {"a relative path climbing back",
       [](const std::string& dir) {
         // `a` has to exist for "a/.." to resolve. The path then means runs.db directly in the
         // test's folder.
         make_folder(dir + "/a", 0700);
         return dir + "/a/../runs.db";
       },
       PathUse::record, ""},

      {"the file is a symbolic link",
       [](const std::string& dir) {
         // The target is a proper history, so the link itself is the one ground for refusal.
         make_history(dir + "/real.db");
         std::filesystem::create_symlink(dir + "/real.db", dir + "/runs.db");
         return dir + "/runs.db";
       },
       PathUse::record, "is a symbolic link, not a regular file"},
      {"a symbolic link to nothing yet",
       [](const std::string& dir) {
         // An open that followed the link and created its target would leave elsewhere.db behind,
         // which the second snapshot would show.
         std::filesystem::create_symlink(dir + "/elsewhere.db", dir + "/runs.db");
         return dir + "/runs.db";
       },
       PathUse::record, "is a symbolic link, not a regular file"},
      {"a symbolic link in the folder part",
       [](const std::string& dir) {
         make_folder(dir + "/real", 0700);
         std::filesystem::create_directory_symlink(dir + "/real", dir + "/alias");
         return dir + "/alias/runs.db";
       },
       PathUse::record, "has a symbolic link in its folder part: "},
      {"read through a symbolic link in the folder part",
       [](const std::string& dir) {
         make_history(make_folder(dir + "/real", 0700) + "/runs.db");
         std::filesystem::create_directory_symlink(dir + "/real", dir + "/alias");
         return dir + "/alias/runs.db";
       },
       PathUse::read, "has a symbolic link in its folder part: "},
      {"a folder", [](const std::string& dir) { return make_folder(dir + "/runs.db", 0700); },
       PathUse::record, "is a folder, not a regular file"},
      {"a FIFO, which must not block",
       [](const std::string& dir) {
         EXPECT_EQ(mkfifo((dir + "/runs.db").c_str(), 0600), 0);
         return dir + "/runs.db";
       },
       PathUse::record, "is a FIFO, not a regular file"},
      {"read a FIFO",
       [](const std::string& dir) {
         // A plain open for reading waits until a writer appears, so looking at this path by
         // opening it that way would hang the test rather than fail it.
         EXPECT_EQ(mkfifo((dir + "/runs.db").c_str(), 0600), 0);
         return dir + "/runs.db";
       },
       PathUse::read, "is a FIFO, not a regular file"},
      {"a socket",
       [](const std::string& dir) {
         make_socket(dir + "/runs.db");
         return dir + "/runs.db";
       },
       PathUse::record, "is a socket, not a regular file"},
      {"a file others can write",
       [&](const std::string& dir) {
         const std::string path = history_in(dir);
         EXPECT_EQ(chmod(path.c_str(), 0666), 0);
         return path;
       },
       PathUse::record, "other users can write (mode 0666)"},
      {"read a file its group can write",
       [&](const std::string& dir) {
         const std::string path = history_in(dir);
         // 0620 gives write permission to the group but not to everyone, so this fails if just the
         // last octal digit is checked.
         EXPECT_EQ(chmod(path.c_str(), 0620), 0);
         return path;
       },
       PathUse::read, "other users can write (mode 0620)"},
      {"a file with a second name",
       [&](const std::string& dir) {
         const std::string path = history_in(dir);
         // Both names now share one inode with a link count of 2, the number the refusal quotes.
         EXPECT_EQ(link(path.c_str(), (dir + "/copy.db").c_str()), 0);
         return path;
       },
       PathUse::record, "has 2 names (hard links)"},
      {"a -wal others can write", history_with_side("-wal", 0666), PathUse::record,
       "runs.db-wal beside it, which other users can write (mode 0666)"},
      {"a -shm its group can write", history_with_side("-shm", 0660), PathUse::read,
       "runs.db-shm beside it, which other users can write (mode 0660)"},
      {"a -journal beside a new file that others can write",
       [](const std::string& dir) {
         // No history is made here: the files beside the path must be checked even when runs.db
         // does not exist yet.
         std::ofstream(dir + "/runs.db-journal") << "planted";
         EXPECT_EQ(chmod((dir + "/runs.db-journal").c_str(), 0666), 0);
         return dir + "/runs.db";
       },
       PathUse::record, "runs.db-journal beside it, which other users can write"},
      {"a -wal that is a symbolic link",
       [&](const std::string& dir) {
         const std::string path = history_in(dir);
         std::ofstream(dir + "/elsewhere") << "x";
         std::filesystem::create_symlink(dir + "/elsewhere", path + "-wal");
         return path;
       },
       PathUse::record, "runs.db-wal beside it, which is a symbolic link, not a regular file"},
      {"a -wal with a second name",
       [&](const std::string& dir) {
         const std::string path = history_in(dir);
         std::ofstream(dir + "/elsewhere") << "x";
         // Keeps the mode acceptable, so that the second name is what gets refused. The mode
         // belongs to the inode and therefore holds for the "-wal" name as well.
         EXPECT_EQ(chmod((dir + "/elsewhere").c_str(), 0600), 0);
         EXPECT_EQ(link((dir + "/elsewhere").c_str(), (path + "-wal").c_str()), 0);
         return path;
       },
       PathUse::record, "runs.db-wal beside it, which has 2 names"},
      {"read beside a rollback journal", history_with_side("-journal", 0600), PathUse::read,
       "has the rollback journal of an unfinished write beside it"},
      {"a folder others can write, even with the sticky bit",
       [](const std::string& dir) { return make_folder(dir + "/shared", 01777) + "/runs.db"; },
       PathUse::record, "is in a folder other users can write: "},
      {"read in a folder its group can write",
       [](const std::string& dir) {
         // Private at first because make_history goes through HistoryFile too and would be refused
         // in a folder its group can write. The folder is opened up once the history exists.
         make_folder(dir + "/shared", 0700);
         make_history(dir + "/shared/runs.db");
         EXPECT_EQ(chmod((dir + "/shared").c_str(), 0770), 0);
         return dir + "/shared/runs.db";
       },
       PathUse::read, "is in a folder other users can write: "},
      {"a folder above that others can write, without the sticky bit",
       [](const std::string& dir) {
         // The history's own folder is private; the refusal must name the folder above it,
         // together with that folder's mode.
         return make_folder(make_folder(dir + "/open", 0777) + "/mine", 0700) + "/runs.db";
       },
       PathUse::record, "/open (mode 0777)"},
      {"a folder that does not exist", [](const std::string& dir) { return dir + "/none/runs.db"; },
       PathUse::record, "/none: No such file or directory"},
      {"a folder part that is a file",
       [](const std::string& dir) {
         std::ofstream(dir + "/plain") << "x";
         return dir + "/plain/runs.db";
       },
       PathUse::record, "/plain is not a folder"},
  };
  for (const Case& c : cases) run_case(c);
}

// Files and folders of another user: only the superuser can make them.
TEST(HistoryPath, FilesAndFoldersOfAnotherUserAreRefusedUntouched) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's files needs root";
  // Gives away one entry without following a link and without touching what a folder contains.
  // Returning the path lets it wrap make_folder or end a maker.
  const auto theirs = [](const std::string& path) {
    EXPECT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0);
    return path;
  };
  // A service's history in the service's own folder.
  const auto service_history = [&](const std::string& dir) {
    // Built while everything still belongs to root, then given away: recording into another user's
    // folder is refused, as the second case below shows, so make_history could not run afterwards.
    const std::string folder = make_folder(dir + "/service", 0700);
    make_history(folder + "/runs.db");
    theirs(folder + "/runs.db");
    theirs(folder);
    return folder + "/runs.db";
  };
  // The first two cases share one setup and differ in `use`: root may read a service's history in
  // place but may not record into it.
  const std::vector<Case> cases = {
      {"read a service's history", service_history, PathUse::read, ""},
      {"record into a service's history", service_history, PathUse::record,
       "is in a folder of another user: "},
      {"a file another user made beforehand",
       [&](const std::string& dir) {
         std::ofstream(dir + "/runs.db").close();
         EXPECT_EQ(chmod((dir + "/runs.db").c_str(), 0600), 0);
         return theirs(dir + "/runs.db");
       },
       PathUse::record, "belongs to another user (uid 65534; this run is uid 0)"},
      {"a history another user took over",
       [&](const std::string& dir) {
         // Unlike the case before it, this is a complete history with valid content; its owner
         // alone must be enough to refuse it.
         make_history(dir + "/runs.db");
         return theirs(dir + "/runs.db");
       },
       PathUse::record, "belongs to another user"},
      {"a -journal another user planted",
       [&](const std::string& dir) {
         make_history(dir + "/runs.db");
         std::ofstream(dir + "/runs.db-journal") << std::string(512, 'j');
         EXPECT_EQ(chmod((dir + "/runs.db-journal").c_str(), 0600), 0);
         theirs(dir + "/runs.db-journal");
         return dir + "/runs.db";
       },
       PathUse::record, "runs.db-journal beside it, which belongs to another user"},
      {"a -wal another user planted beside a new file",
       [&](const std::string& dir) {
         std::ofstream(dir + "/runs.db-wal") << "";
         EXPECT_EQ(chmod((dir + "/runs.db-wal").c_str(), 0600), 0);
         theirs(dir + "/runs.db-wal");
         return dir + "/runs.db";
       },
       PathUse::record, "runs.db-wal beside it, which belongs to another user"},
      {"a folder of another user",
       [&](const std::string& dir) { return theirs(make_folder(dir + "/f", 0755)) + "/runs.db"; },
       PathUse::record, "is in a folder of another user: "},
      {"a folder above of another user",
       [&](const std::string& dir) {
         // `mine` belongs to root, but its parent does not. Mode 0755 lets nobody except the owner
         // write there, so ownership of the parent is what decides.
         return make_folder(theirs(make_folder(dir + "/f", 0755)) + "/mine", 0700) + "/runs.db";
       },
       PathUse::record, "is in a folder of another user: "},
      {"a character device",
       [](const std::string& dir) {
         // Making a device node needs root, which is why the device cases are in this test and not
         // with the FIFO and the socket.
         EXPECT_EQ(mknod((dir + "/runs.db").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
         return dir + "/runs.db";
       },
       PathUse::record, "is a character device, not a regular file"},
      {"a block device",
       [](const std::string& dir) {
         EXPECT_EQ(mknod((dir + "/runs.db").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
         return dir + "/runs.db";
       },
       PathUse::record, "is a block device, not a regular file"},
      {"read a block device",
       [](const std::string& dir) {
         EXPECT_EQ(mknod((dir + "/runs.db").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
         return dir + "/runs.db";
       },
       PathUse::read, "is a block device, not a regular file"},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(HistoryPath, NamesOfOneFile) {
  TempDir dir;
  const std::string file = dir.write("runs.db", "x");
  // Gives runs.db two further names, a symbolic and a hard link, and gives the folder a second
  // name through a link inside it that points back to it.
  std::filesystem::create_symlink(file, dir.path() + "/link.db");
  ASSERT_EQ(link(file.c_str(), (dir.path() + "/hard.db").c_str()), 0);
  std::filesystem::create_directory_symlink(dir.path(), dir.path() + "/alias");
  // `one` is the answer expected for the two paths in either order.
  struct Pair {
    std::string a, b;
    bool one;
  };
  // The hard link can be recognised by the file's identity but not by resolving paths. For the two
  // new.db names there is no file to compare, so the answer must come from the folder and the last
  // part of the name. The final pair guards against treating two missing files as the same one.
  const std::vector<Pair> pairs = {
      {file, file, true},
      {file, dir.path() + "/./runs.db", true},
      {file, dir.path() + "/link.db", true},
      {file, dir.path() + "/hard.db", true},
      {dir.path() + "/alias/new.db", dir.path() + "/new.db", true},  // neither exists yet
      {file, dir.path() + "/new.db", false},
      {dir.path() + "/a.db", dir.path() + "/b.db", false},
  };
  for (const Pair& pair : pairs) {
    EXPECT_EQ(history::names_one_file(pair.a, pair.b), pair.one) << pair.a << " " << pair.b;
    // Asked again with the arguments swapped, because the answer must not depend on which path
    // comes first, notably when just one of them exists.
    EXPECT_EQ(history::names_one_file(pair.b, pair.a), pair.one) << pair.b << " " << pair.a;
  }
}

}  // namespace
