#pragma once
// Where a run history may live. The file names the cluster's databases and
// tables, and SQLite acts on whatever the file and the journals beside it
// hold: another user who can place or swap any of them can read the runs,
// plant statements that run inside the next run, or make the run write over
// a file or a device of their choosing. So before SQLite opens anything the
// path is checked as it stands, without following a link and without
// opening anything that could block:
// - no symbolic link anywhere in it (SQLite refuses them too, and would only
//   say that it cannot open the file);
// - the file is a regular file with one name, or absent; its -journal, -wal
//   and -shm likewise;
// - the file and those beside it belong to the running user and no one else
//   can write them;
// - the folder holding it belongs to the running user or root and no one
//   else can write it; each folder above belongs to root or the running user
//   and no one else can write it unless it has the sticky bit (in which
//   others can add names but never remove or replace the running user's).

#include <string>

namespace history {

enum class PathUse {
  // The file is created when absent and written.
  record,
  // The file is only read: it must exist, may belong to another user (root
  // reading a service's history), whose folders then count as that user's
  // too, and must not have a rollback journal beside it, which reading would
  // have to roll back.
  read,
};

// Throws HistoryError naming `path` and the rule it breaks. Returns whether
// the file exists.
bool check_history_path(const std::string& path, PathUse use);

// Whether `a` and `b` name one file: the same path once links are resolved,
// or, both existing, the same device and inode (hard links, bind mounts).
bool names_one_file(const std::string& a, const std::string& b);

}  // namespace history
