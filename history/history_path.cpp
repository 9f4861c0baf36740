/*
 * Judges a history path by lstat alone and stops at the first broken rule by throwing.
 * check_history_path walks the folders from the root down, then looks at the file, then weighs the
 * owners and modes of both, and last those of the journals beside the file. A PathRefusal made at
 * the start goes through all the steps, so that each can end the check with the same form of
 * message. names_one_file stands apart: it follows links and refuses nothing.
 */
#include "history/history_path.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "history/sqlite_db.h"
#include "utils/text.h"

namespace history {

namespace {

struct Folder {
  std::string path;
  struct stat info {};
};

// Keeps a reference to the path, so it must not outlive the string it was made from. Callers rely
// on because() never returning: they go on without an else, as after a failed lstat.
class PathRefusal {
 public:
  explicit PathRefusal(const std::string& path) : path_(path) {}
  void file_exists() { exists_ = true; }

  [[noreturn]] void because(std::string_view why) const {
    throw HistoryError(
        printable_line(fmt::format("History file {} {}; {}", path_, why,
                                   exists_ ? "it was left as it is" : "nothing was made")));
  }

 private:
  const std::string& path_;
  bool exists_ = false;
};

// The mask drops the file type and keeps the permission, set-id and sticky bits: 0100664 reads as
// "mode 0664".
std::string mode_text(mode_t mode) { return fmt::format("mode {:04o}", mode & 07777); }

// Group write counts like write for everyone: 0664 is refused, 0644 is not.
bool writable_by_others(const struct stat& info) {
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Only puts the working folder in front; "." and ".." stay in the text for folders_of to resolve.
std::string absolute_text(const std::string& path, const PathRefusal& refusal) {
  if (!path.empty() && path.front() == '/') return path;
  std::array<char, PATH_MAX> cwd{};
  if (::getcwd(cwd.data(), cwd.size()) == nullptr)
    refusal.because(fmt::format("cannot be placed: the working folder: {}", std::strerror(errno)));
  std::string absolute = cwd.data();
  absolute += '/';
  absolute += path;
  return absolute;
}

// The folders from the root down to the one holding the file, each looked at
// without following it. The working folder as the system gives it has no
// links; a ".." steps back along folders already found to be no links, so
// it leads where the system would lead.
std::vector<Folder> folders_of(const std::string& path, const PathRefusal& refusal) {
  const std::string absolute = absolute_text(path, refusal);
  std::vector<std::string> parts;
  size_t start = 0;
  // "/a/h.db" gives "", "a" and "h.db". At the last part find returns npos, which min cuts to the
  // size, so start ends one past it and the loop stops.
  while (start <= absolute.size()) {
    const size_t slash = std::min(absolute.find('/', start), absolute.size());
    parts.push_back(absolute.substr(start, slash - start));
    start = slash + 1;
  }
  parts.pop_back();  // the file's own name
  std::vector<Folder> folders(1);
  folders[0].path.push_back('/');
  if (::lstat("/", &folders[0].info) != 0)
    refusal.because(fmt::format("cannot be placed: /: {}", std::strerror(errno)));
  for (const std::string& part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." stays at the root, so folders never becomes empty and back() below is
      // valid.
      if (folders.size() > 1) folders.pop_back();
      continue;
    }
    Folder folder;
    folder.path = folders.back().path;
    if (folder.path != "/") folder.path += '/';
    folder.path += part;
    if (::lstat(folder.path.c_str(), &folder.info) != 0)
      refusal.because(fmt::format("cannot be placed: {}: {}", folder.path, std::strerror(errno)));
    // Comes before the folder test, which a link would also fail, so that the message can tell the
    // user what to name instead.
    if (S_ISLNK(folder.info.st_mode)) {
      refusal.because(fmt::format(
          "has a symbolic link in its folder part: {} (name the folder it leads to instead)",
          folder.path));
    }
    if (!S_ISDIR(folder.info.st_mode))
      refusal.because(fmt::format("cannot be placed: {} is not a folder", folder.path));
    folders.push_back(std::move(folder));
  }
  return folders;
}

// Users whose files and folders the run may trust: itself and root; when it
// only reads, the owner of the file too, who can write it anyway.
struct TrustedOwners {
  uid_t self = ::geteuid();
  std::optional<uid_t> file_owner;
  // Root counts as an owner of folders only. A run of uid 1000 refuses to record into a file of
  // root's, though it may lie under root's folders.
  bool trusts(uid_t owner, bool root_too) const {
    return owner == self || (root_too && owner == 0) || (file_owner && owner == *file_owner);
  }
};

void check_folders(const std::vector<Folder>& folders, const TrustedOwners& owners,
                   const PathRefusal& refusal) {
  for (size_t i = 0; i < folders.size(); ++i) {
    const Folder& folder = folders[i];
    const bool holds_the_file = i + 1 == folders.size();
    if (!owners.trusts(folder.info.st_uid, true)) {
      refusal.because(fmt::format("is in a folder of another user: {} belongs to uid {}",
                                  folder.path, folder.info.st_uid));
    }
    const bool sticky = (folder.info.st_mode & S_ISVTX) != 0;
    // The sticky bit excuses a folder higher up but not the one holding the file: with /tmp at
    // 1777, /tmp/h.db is refused, while /tmp/me/h.db passes if "me" is the run's own at 0700.
    if (writable_by_others(folder.info) && (holds_the_file || !sticky)) {
      refusal.because(fmt::format("is in a folder other users can write: {} ({})", folder.path,
                                  mode_text(folder.info.st_mode)));
    }
  }
}

// The file itself, or (`side`) one of the files SQLite keeps beside it.
void check_file(const std::string& name, const struct stat& info, const TrustedOwners& owners,
                const PathRefusal& refusal, bool side) {
  const std::string subject = side ? fmt::format("has {} beside it, which", name) : "";
  const auto because = [&](const std::string& why) {
    refusal.because(side ? fmt::format("{} {}", subject, why) : why);
  };
  // The type goes first because a link's own mode reads 0777 on Linux and would be reported as
  // writable by others.
  if (!S_ISREG(info.st_mode))
    because(fmt::format("is {}, not a regular file", kind_of(info.st_mode)));
  if (!owners.trusts(info.st_uid, false)) {
    because(fmt::format("belongs to another user (uid {}; this run is uid {})", info.st_uid,
                        owners.self));
  }
  if (writable_by_others(info))
    because(fmt::format("other users can write ({})", mode_text(info.st_mode)));
  // A further name may lie in a folder that this check never walked.
  if (info.st_nlink > 1)
    because(fmt::format("has {} names (hard links); a history has one", info.st_nlink));
}

}  // namespace

bool check_history_path(const std::string& path, PathUse use) {
  PathRefusal refusal(path);
  const std::vector<Folder> folders = folders_of(path, refusal);

  struct stat info {};
  const bool exists = ::lstat(path.c_str(), &info) == 0;
  if (!exists && errno != ENOENT)
    refusal.because(fmt::format("cannot be looked at: {}", std::strerror(errno)));
  if (exists) refusal.file_exists();
  if (!exists && use == PathUse::read) {
    throw HistoryError(printable_line(
        fmt::format("History file {} cannot be read: {}", path, std::strerror(ENOENT))));
  }

  TrustedOwners owners;
  // Must be set before check_folders, which accepts this owner's folders too. When recording it
  // stays empty, leaving the running user and, for folders, root.
  if (exists && use == PathUse::read) owners.file_owner = info.st_uid;
  check_folders(folders, owners, refusal);
  if (exists) check_file(path, info, owners, refusal, false);

  // Looked at even when the history itself is absent, so a leftover of another user also stops a
  // new file from being made.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string side = path + suffix;
    struct stat side_info {};
    if (::lstat(side.c_str(), &side_info) != 0) {
      if (errno == ENOENT) continue;
      refusal.because(fmt::format("cannot look at {} beside it: {}", side, std::strerror(errno)));
    }
    check_file(side, side_info, owners, refusal, true);
    // A run that ended inside a transaction leaves its journal; reading
    // would have to roll it back into the file.
    if (use == PathUse::read && std::string_view(suffix) == "-journal" && side_info.st_size > 0) {
      // An empty journal has nothing to roll back and passes; when recording, one with content
      // passes too.
      refusal.because(fmt::format(
          "has the rollback journal of an unfinished write beside it ({}); reading it would "
          "change the file, a run that records into it recovers it",
          side));
    }
  }
  return exists;
}

bool names_one_file(const std::string& a, const std::string& b) {
  std::error_code a_error, b_error;
  // weakly_canonical resolves the part that exists and keeps the rest, so two spellings of a file
  // not yet made still match: /d/h.db and /d/./h.db. An error here only leaves the decision to the
  // inode test.
  const std::filesystem::path a_resolved = std::filesystem::weakly_canonical(a, a_error);
  const std::filesystem::path b_resolved = std::filesystem::weakly_canonical(b, b_error);
  if (!a_error && !b_error && a_resolved == b_resolved) return true;
  struct stat a_info {
  }, b_info{};
  // Inode numbers repeat between file systems, hence the device as well. If either path cannot be
  // looked at, the answer is false.
  return ::stat(a.c_str(), &a_info) == 0 && ::stat(b.c_str(), &b_info) == 0 &&
         a_info.st_dev == b_info.st_dev && a_info.st_ino == b_info.st_ino;
}

}  // namespace history
