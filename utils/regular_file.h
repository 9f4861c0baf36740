#pragma once
// Reading a whole file that the configuration names: only a regular file, of
// bounded size, and never waiting (a FIFO would block until a writer comes).

#include <cstddef>
#include <stdexcept>
#include <string>

// The largest configuration file, and the largest file it names, that is read.
constexpr size_t kMaxConfigFileSize = 1024 * 1024;

// Why a file could not be read; what() holds the reason without the name.
class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole content of the regular file at `path` (or the one a link there
// leads to), at most `max_size` bytes. Throws FileReadError for a file that
// cannot be opened or read, a directory, anything else that is not a
// regular file (without reading it), and a larger file.
std::string read_regular_file(const std::string& path, size_t max_size);

// The folder part of `path` as written: "." for a bare name, "/" for a
// name in the root.
std::string folder_of(const std::string& path);
