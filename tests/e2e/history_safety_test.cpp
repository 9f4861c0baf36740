// The run history's file through the built program: paths and files other
// users could reach or plant are refused with nothing made or changed while
// the report is still delivered, --history-show only reads, --history and
// --output cannot name one file, and a file-size limit is a failed write.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "tool_run.h"

namespace {

using namespace tool_run;

constexpr uid_t kOtherUser = 65534;

json shop_cluster(int tables = 1) {
  std::vector<json> all;
  for (int t = 0; t < tables; ++t) {
    all.push_back(olap(fmt::format("orders_{}", t), {partition("p1", 3, 2, "2 GB")},
                       {tablet("1 GB", "1"), tablet("1 GB", "2")}));
  }
  return json{{"databases", {{{"name", "shop"}, {"tables", all}}}}};
}

// Everything under `root` as lstat sees it, with the bytes of regular files.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    std::ostringstream state;
    state << std::oct << info.st_mode << ' ' << std::dec << info.st_uid;
    if (S_ISREG(info.st_mode)) state << ' ' << read_file(entry.path());
    entries[entry.path().string()] = state.str();
  }
  return entries;
}

size_t line_count(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The diagnostics among the lines of standard error (under --check the
// progress lines go there too).
size_t diagnostic_count(const std::string& text) {
  size_t count = 0;
  for (const std::string& line : lines(text)) count += line.rfind("healthy_report: ", 0) == 0;
  return count;
}

void execute_plainly(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

class Tool {
 public:
  explicit Tool(const json& cluster) : frontend_(cluster) {
    // Readable by the other user too, for the runs that drop privileges.
    EXPECT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    config_ = frontend_.write_config(dir_);
    EXPECT_EQ(chmod(config_.c_str(), 0644), 0);
  }
  const TempDir& dir() const { return dir_; }
  const FrontendProcess& frontend() const { return frontend_; }

  ProcessResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"--config", config_};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(built_program("healthy_report"), all, {}, dir_.path());
  }
  // The same run started by `wrapper` (a program that runs its arguments).
  ProcessResult run_under(const std::vector<std::string>& wrapper,
                          const std::vector<std::string>& args) const {
    std::vector<std::string> all(wrapper.begin() + 1, wrapper.end());
    all.insert(all.end(), {built_program("healthy_report"), "--config", config_});
    all.insert(all.end(), args.begin(), args.end());
    return run_program(wrapper.front(), all, {}, dir_.path());
  }
  ProcessResult show(const std::vector<std::string>& args) const {
    return run_program(built_program("healthy_report"), args, {}, dir_.path());
  }

 private:
  TempDir dir_;
  FrontendProcess frontend_;
  std::string config_;
};

struct Refused {
  const char* name;
  // Makes the situation in `folder`; returns the history's path.
  std::function<std::string(const std::string& folder)> make;
  std::string says;
  bool needs_root = false;
};

// A history the run must not use: the report is still delivered with one
// line naming the file and the reason, the status says so (a verdict only
// when it needs the history), and nothing in the folder changes.
TEST(HistorySafety, RefusedHistoriesLeaveEverythingAsItWas) {
  Tool tool(shop_cluster());
  const std::string verdict_alone = tool.run({"--check"}).out;
  const int verdict_status = tool.run({"--check"}).status;

  const auto make_history = [&](const std::string& path) {
    ASSERT_EQ(tool.run({"--history", path}).status, 0);
  };
  const auto theirs = [](const std::string& path) {
    EXPECT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0);
  };
  const std::vector<Refused> cases = {
      {"another user's file in a folder everyone can write",
       [&](const std::string& folder) {
         const std::string shared = folder + "/shared";
         std::filesystem::create_directory(shared);
         EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
         std::ofstream(shared + "/runs.db").close();
         EXPECT_EQ(chmod((shared + "/runs.db").c_str(), 0666), 0);
         theirs(shared + "/runs.db");
         return shared + "/runs.db";
       },
       "is in a folder other users can write: ", true},
      {"a journal another user planted beside the history",
       [&](const std::string& folder) {
         make_history(folder + "/runs.db");
         const std::string journal = folder + "/runs.db-journal";
         std::ofstream(journal) << std::string(4096, 'j');
         EXPECT_EQ(chmod(journal.c_str(), 0600), 0);
         theirs(journal);
         return folder + "/runs.db";
       },
       "runs.db-journal beside it, which belongs to another user", true},
      {"a block device",
       [](const std::string& folder) {
         EXPECT_EQ(mknod((folder + "/runs.db").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
         return folder + "/runs.db";
       },
       "is a block device, not a regular file", true},
      {"a symbolic link in the folder part",
       [](const std::string& folder) {
         std::filesystem::create_directory(folder + "/real");
         std::filesystem::create_directory_symlink(folder + "/real", folder + "/alias");
         return folder + "/alias/runs.db";
       },
       "has a symbolic link in its folder part: "},
      {"a trigger that never ends",
       [&](const std::string& folder) {
         make_history(folder + "/runs.db");
         execute_plainly(folder + "/runs.db",
                         "CREATE TRIGGER forever AFTER INSERT ON runs BEGIN SELECT count(*) FROM "
                         "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                         "SELECT i FROM n); END;");
         return folder + "/runs.db";
       },
       "is a SQLite database of another program"},
      {"a view named like a table",
       [&](const std::string& folder) {
         make_history(folder + "/runs.db");
         execute_plainly(folder + "/runs.db",
                         "DROP TABLE runs; CREATE VIEW runs AS WITH RECURSIVE n(i) AS (SELECT 1 "
                         "UNION ALL SELECT i + 1 FROM n) SELECT i AS id FROM n;");
         return folder + "/runs.db";
       },
       "is a SQLite database of another program"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": making another user's files needs root\n";
      continue;
    }
    TempDir folder;
    const std::string path = c.make(folder.path());
    const auto before = snapshot(folder.path());

    const ProcessResult table = tool.run({"--history", path});
    EXPECT_EQ(table.status, 1) << table.err;
    EXPECT_NE(table.out.find("orders_0"), std::string::npos) << table.out;
    EXPECT_EQ(line_count(table.err), 1u) << table.err;
    EXPECT_NE(table.err.find(path), std::string::npos) << table.err;
    EXPECT_NE(table.err.find(c.says), std::string::npos) << table.err;

    const ProcessResult check = tool.run({"--check", "--history", path});
    EXPECT_EQ(check.status, verdict_status) << check.err;
    EXPECT_EQ(check.out, verdict_alone);
    EXPECT_EQ(diagnostic_count(check.err), 1u) << check.err;

    const ProcessResult new_only = tool.run({"--check", "--new-only", "--history", path});
    EXPECT_EQ(new_only.status, 3);
    EXPECT_NE(new_only.out.find("UNKNOWN history: "), std::string::npos) << new_only.out;

    const ProcessResult shown = tool.show({"--history", path, "--history-show"});
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(line_count(shown.err), 1u) << shown.err;

    EXPECT_EQ(snapshot(folder.path()), before);
  }
}

// --history-show reads a history it may only read, escapes what it prints,
// says so for a table the file does not know, and leaves a file with a hot
// rollback journal as it is.
TEST(HistorySafety, ShowingTheHistoryOnlyReadsIt) {
  Tool tool(shop_cluster());
  const std::string path = tool.dir().path() + "/runs.db";
  ASSERT_EQ(tool.run({"--history", path}).status, 0);
  execute_plainly(path, "UPDATE runs SET status = 'complete' || char(27) || '[31m'");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);

  const ProcessResult shown = tool.show({"--history", path, "--history-show"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("complete\\x1b[31m"), std::string::npos) << shown.out;

  const ProcessResult unknown = tool.show({"--history", path, "--history-show", "sales.nosuch"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(line_count(unknown.err), 1u) << unknown.err;
  EXPECT_NE(unknown.err.find("holds no table sales.nosuch"), std::string::npos) << unknown.err;
  EXPECT_EQ(tool.show({"--history", path, "--history-show", "shop.orders_0"}).status, 0);

  if (geteuid() == 0) {
    // Another user, who may read the file but not write it or its folder.
    const ProcessResult reader =
        run_program("/usr/bin/setpriv",
                    {"--reuid=65534", "--regid=65534", "--clear-groups",
                     built_program("healthy_report"), "--history", path, "--history-show"},
                    {}, tool.dir().path());
    EXPECT_EQ(reader.status, 0) << reader.err;
    EXPECT_EQ(reader.out, shown.out);
  }

  // A journal left by a write that never finished: reading would roll it
  // back into the file.
  const std::string journal = path + "-journal";
  std::ofstream(journal) << std::string(4096, 'j');
  ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
  const std::string file_before = read_file(path);
  const ProcessResult hot = tool.show({"--history", path, "--history-show"});
  EXPECT_EQ(hot.status, 1);
  EXPECT_NE(hot.err.find("rollback journal"), std::string::npos) << hot.err;
  EXPECT_EQ(read_file(path), file_before);
  EXPECT_EQ(read_file(journal), std::string(4096, 'j'));
}

// --history and --output naming one file is a usage error, found before the
// run connects.
TEST(HistorySafety, HistoryAndOutputCannotNameOneFile) {
  Tool tool(shop_cluster());
  const std::string folder = tool.dir().path();
  const std::string history = folder + "/runs.db";
  ASSERT_EQ(tool.run({"--history", history}).status, 0);
  std::filesystem::create_symlink(history, folder + "/link.db");
  ASSERT_EQ(link(history.c_str(), (folder + "/hard.db").c_str()), 0);
  std::filesystem::create_directory_symlink(folder, folder + "/alias");
  const size_t statements_before = tool.frontend().statements().size();
  const auto before = snapshot(folder);

  const std::vector<std::pair<std::string, std::string>> pairs = {
      {history, history},
      {history, "runs.db"},
      {history, folder + "/./runs.db"},
      {history, folder + "/link.db"},
      {history, folder + "/hard.db"},
      {history, folder + "/alias/runs.db"},
      {folder + "/new.db", folder + "/alias/new.db"},
  };
  for (const auto& [history_path, output_path] : pairs) {
    SCOPED_TRACE(history_path + " " + output_path);
    const ProcessResult plain =
        tool.run({"--history", history_path, "--format", "json", "--output", output_path});
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.err.find("names the same file as --history"), std::string::npos) << plain.err;
    const ProcessResult check = tool.run(
        {"--check", "--history", history_path, "--format", "json", "--output", output_path});
    EXPECT_EQ(check.status, 3);
    EXPECT_NE(check.out.find("UNKNOWN"), std::string::npos) << check.out;
  }
  EXPECT_EQ(tool.frontend().statements().size(), statements_before);
  EXPECT_EQ(snapshot(folder), before);
}

// A file-size limit (ulimit -f) makes a write fail as a full disk does: the
// run goes on without its history, or fails to replace its report, and says
// so, instead of ending by the limit's signal.
TEST(HistorySafety, AFileSizeLimitIsAFailedWrite) {
  Tool tool(shop_cluster(400));
  const std::string history = tool.dir().path() + "/runs.db";
  ASSERT_EQ(tool.run({"--history", history}).status, 0);
  const std::vector<std::string> limited = {"/usr/bin/prlimit", "--fsize=65536"};

  const ProcessResult recorded = tool.run_under(limited, {"--history", history});
  EXPECT_EQ(recorded.status, 1) << recorded.err;
  EXPECT_NE(recorded.out.find("orders_399"), std::string::npos);
  EXPECT_EQ(line_count(recorded.err), 1u) << recorded.err;
  EXPECT_NE(recorded.err.find("cannot grow (a write failed: file size limit reached)"),
            std::string::npos)
      << recorded.err;
  const ProcessResult checked = tool.run_under(limited, {"--check", "--history", history});
  EXPECT_EQ(checked.status, tool.run({"--check"}).status) << checked.err;
  EXPECT_EQ(diagnostic_count(checked.err), 1u) << checked.err;
  const ProcessResult new_only =
      tool.run_under(limited, {"--check", "--new-only", "--history", history});
  EXPECT_EQ(new_only.status, 3) << new_only.err;
  // Each run's transaction was rolled back: only the first run is recorded.
  EXPECT_EQ(history::HistoryFile(history, history::HistoryFile::Access::read).runs().size(), 1u);

  const std::string report = tool.dir().write("report.json", "the old report");
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tool.dir().path())) {
      if (entry.path().filename().string().rfind(".healthy_report.", 0) == 0)
        names.push_back(entry.path().string());
    }
    return names;
  };
  const std::vector<std::string> small_limit = {"/usr/bin/prlimit", "--fsize=4096"};
  const ProcessResult written =
      tool.run_under(small_limit, {"--format", "json", "--output", report});
  EXPECT_EQ(written.status, 1) << written.err;
  EXPECT_NE(written.err.find("cannot write the report to " + report), std::string::npos)
      << written.err;
  EXPECT_NE(written.err.find("File too large"), std::string::npos) << written.err;
  const ProcessResult check_written =
      tool.run_under(small_limit, {"--check", "--format", "json", "--output", report});
  EXPECT_EQ(check_written.status, 3) << check_written.err;
  EXPECT_EQ(read_file(report), "the old report");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
