/*
 * Reads a regular file whole through POSIX calls, reporting their failures as FileReadError, and
 * takes the folder part from a path.
 */
#include "utils/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string read_regular_file(const std::string& path, size_t max_size) {
  // Opened without waiting, and read only when it is a regular file.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) throw FileReadError(std::strerror(errno));
  // Closes the descriptor on return and on every throw below.
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};
  struct stat status {};
  // Asks the open descriptor, not the path, so the file checked is the one read even if the path
  // changes meanwhile.
  if (::fstat(descriptor, &status) != 0) throw FileReadError(std::strerror(errno));
  if (S_ISDIR(status.st_mode)) throw FileReadError(std::strerror(EISDIR));
  if (!S_ISREG(status.st_mode)) throw FileReadError("not a regular file");
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw FileReadError(std::strerror(errno));
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
    // Checked after each piece, so the text exceeds the cap by at most one buffer; exactly
    // max_size bytes pass.
    if (text.size() > max_size) {
      throw FileReadError("the file is larger than " + std::to_string(max_size / 1024) + " KiB");
    }
  }
  return text;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
