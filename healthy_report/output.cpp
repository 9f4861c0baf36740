#include "healthy_report/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "healthy_report/process.h"
#include "utils/errors.h"

namespace {

[[noreturn]] void fail_writing(const std::string& path, const std::string& step, int error) {
  throw RunError("cannot write the report to " + path + ": " + step + ": " + std::strerror(error));
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (close can report a delayed write error).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Writes all of `text`; 0, or the error number of the write that failed.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// An output stream buffer onto a file descriptor, so that a report can be
// written into the temporary file as it is produced. The first failed write
// is kept and raised by `finish`, which also writes what is still buffered.
class DescriptorBuffer : public std::streambuf {
 public:
  DescriptorBuffer(int fd, const std::string& path) : fd_(fd), path_(path) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

  void finish() {
    drain();
    if (error_) fail_writing(path_, "write", error_);
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    if (error_ == 0)
      error_ = write_all(fd_, std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
  }

  int fd_;
  const std::string& path_;
  int error_ = 0;
  std::array<char, 64 * 1024> buffer_{};
};

// A report is meant to be read by others (a textfile collector, a web
// server): a new one is made as any program's output, 0666 less the umask.
constexpr mode_t kNewReportMode = 0666;

// The permission bits of the file a report replaces, without set-user-ID,
// set-group-ID and sticky, which a report must never carry; nothing for a
// new name.
std::optional<mode_t> replaced_mode(const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) return existing.st_mode & 0777;
  return std::nullopt;
}

// Links followed at most, as the kernel does when it opens a path.
constexpr int kMaxLinks = 40;

// The end of the chain of symbolic links that starts at `path`: the path
// itself when it is no link, the last link's target when that target does not
// exist (yet).
std::string final_target(const std::string& path) {
  std::filesystem::path current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current.string();
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length < 0) fail_writing(path, "cannot read the link " + current.string(), errno);
    if (static_cast<size_t>(length) == link.size())
      fail_writing(path, "cannot read the link " + current.string(), ENAMETOOLONG);
    const std::filesystem::path next(std::string(link.data(), static_cast<size_t>(length)));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  fail_writing(path, "following its links", ELOOP);
}

std::string kind_of_file(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISSOCK(mode)) return "it is a socket";
  if (S_ISBLK(mode)) return "it is a block device";
  return "it is not a regular file";
}

}  // namespace

void write_atomically(const std::string& path, std::string_view text) {
  write_atomically(path, [text](std::ostream& out) { out << text; });
}

void write_atomically(const std::string& path, const std::function<void(std::ostream&)>& write) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  // A short name of its own, so that a target name as long as the file
  // system allows still leaves room for it.
  std::string temporary = (folder / ".healthy_report.XXXXXX").string();
  Descriptor file(make_temporary_file(temporary, kNewReportMode));
  if (file.get() < 0)
    fail_writing(path, "cannot create a temporary file in " + folder.string(), errno);
  try {
    const std::optional<mode_t> mode = replaced_mode(path);
    if (mode && ::fchmod(file.get(), *mode) != 0) fail_writing(path, "chmod", errno);
    DescriptorBuffer buffer(file.get(), path);
    std::ostream out(&buffer);
    write(out);
    buffer.finish();
    if (::fsync(file.get()) != 0) fail_writing(path, "fsync", errno);
    if (file.close() != 0) fail_writing(path, "close", errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail_writing(path, "rename", errno);
    forget_temporary_file();
  } catch (...) {
    ::unlink(temporary.c_str());
    forget_temporary_file();
    throw;
  }
  // The rename itself reaches the disk with the folder; a failure here leaves
  // a complete file in place, so it is not reported.
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (directory.get() >= 0) ::fsync(directory.get());
}

ReportFile::ReportFile(const std::string& path) : path_(path), target_(path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
      straight_ = true;
      return;
    }
    if (!S_ISREG(info.st_mode))
      throw RunError("cannot write the report to " + path + ": " + kind_of_file(info.st_mode) +
                     " (--output takes a regular file, a character device or a FIFO)");
  } else if (errno != ENOENT) {
    fail_writing(path, "stat", errno);
  }
  target_ = final_target(path);
}

void ReportFile::write(const std::function<void(std::ostream&)>& write) const {
  if (!straight_) {
    write_atomically(target_, write);
    return;
  }
  // A FIFO waits here for its reader, as a shell's redirection does.
  Descriptor file(::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) fail_writing(path_, "open", errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fail_writing(path_, "stat", errno);
  if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode))
    throw RunError("cannot write the report to " + path_ + ": it changed while the run went on");
  DescriptorBuffer buffer(file.get(), path_);
  std::ostream out(&buffer);
  write(out);
  buffer.finish();
  if (file.close() != 0) fail_writing(path_, "close", errno);
}

BlockStream::~BlockStream() {
  try {
    flush();
  } catch (...) {
    // Already reported by an explicit flush, or the stream is being
    // abandoned because of another failure.
  }
}

BlockStream::Buffer::int_type BlockStream::Buffer::overflow(int_type c) {
  if (!hand_over()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

int BlockStream::Buffer::sync() {
  if (!hand_over()) return -1;
  target_.flush();
  return target_ ? 0 : -1;
}

bool BlockStream::Buffer::hand_over() {
  target_.write(pbase(), pptr() - pbase());
  setp(block_.data(), block_.data() + block_.size());
  return static_cast<bool>(target_);
}
