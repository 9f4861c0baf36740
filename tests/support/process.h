#pragma once
// Test helpers: temporary folders, running a built program, and a simulated
// frontend started on a free loopback port for the length of a test.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// A file's whole content; empty when it cannot be read.
std::string read_file(const std::string& path);

// Path of a program built by this project (build folder of the tests).
std::string built_program(const std::string& name);

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to path()/name and returns the full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs `program` with `args`, standard input from /dev/null, and captures
// both output streams. `env` entries are added to (or replace) the environment.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& working_dir = "");

// The simulated frontend, started with a cluster description on a free
// loopback port, with a statement log; stopped on destruction.
class FrontendProcess {
 public:
  explicit FrontendProcess(const nlohmann::json& cluster,
                           const std::vector<std::string>& extra_args = {});
  ~FrontendProcess();
  FrontendProcess(const FrontendProcess&) = delete;
  FrontendProcess& operator=(const FrontendProcess&) = delete;

  int port() const { return port_; }
  // Every statement received so far, in order (one per entry).
  std::vector<std::string> statements() const;
  // Writes a configuration file for this frontend into `dir` and returns its path.
  std::string write_config(const TempDir& dir, const std::string& databases = "",
                           const std::string& user = "root",
                           const std::string& password = "") const;

 private:
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
  std::string log_path_;
};
