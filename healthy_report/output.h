#pragma once
// Where a run's text goes: the report to standard output or to a file that is
// replaced atomically, and the lines printed while the passes run to standard
// error when standard output is kept for the report.

#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

// Replaces `path` with `text` so that a reader sees the old file or the new
// one, never a part: a short-named temporary file in the same folder, flushed
// and synced, renamed over `path`. The new file has the old file's permission
// bits, without set-user-ID, set-group-ID and sticky; a new name gets 0666
// less the umask, as any program's output.
// Throws RunError naming the path when any step fails; the old file is then
// untouched and the temporary file removed, also when SIGINT or SIGTERM ends
// the process meanwhile.
void write_atomically(const std::string& path, std::string_view text);
// The same with the text that `write` puts on the stream it is given, which
// goes to the temporary file as it is written.
void write_atomically(const std::string& path, const std::function<void(std::ostream&)>& write);

// Where --output puts the report, settled before the run connects, so that a
// path that cannot take a report ends the run before anything is sent.
// - A regular file, or a name where nothing is yet, is replaced atomically
//   (write_atomically); behind symbolic links, the last link's target is
//   replaced, in its own folder, and the links stay.
// - A character device or a FIFO (/dev/null, /dev/stdout on a terminal or a
//   pipe) is opened and written straight, never replaced.
// - Anything else (a folder, a socket, a block device) is refused.
class ReportFile {
 public:
  // Throws RunError naming `path` when it cannot take a report.
  explicit ReportFile(const std::string& path);

  // Writes what `write` puts on its stream. Throws RunError naming the path
  // when that fails.
  void write(const std::function<void(std::ostream&)>& write) const;

  // The file that is replaced; the path as given when it is written straight.
  const std::string& target() const { return target_; }
  bool written_straight() const { return straight_; }

 private:
  std::string path_;
  std::string target_;
  bool straight_ = false;
};

// A stream that hands what is written to `target` in blocks of 64 KiB, and
// the rest when flushed or destroyed. A machine-readable report has tens of
// thousands of short lines, and standard output writes each line it is
// handed at once: handed over a block at a time they cost a write each
// block instead of each line, as the framed tables cost one a table.
class BlockStream : public std::ostream {
 public:
  // A failed write of `target` raises its error from the write or flush of
  // this stream; call flush before the end to see it, since destruction
  // drops it.
  explicit BlockStream(std::ostream& target) : std::ostream(&buffer_), buffer_(target) {
    exceptions(target.exceptions());
  }
  ~BlockStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::ostream& target) : target_(target) {
      setp(block_.data(), block_.data() + block_.size());
    }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    bool hand_over();
    std::ostream& target_;
    std::array<char, 64 * 1024> block_{};
  };
  Buffer buffer_;
};

// The stream the passes print to: standard output when `to_standard_error`
// is false, otherwise standard error. Whether warning lines are red there is
// the console's to decide (see Console::colours).
class ProgressStream {
 public:
  explicit ProgressStream(bool to_standard_error)
      : stream_(to_standard_error ? &std::cerr : &std::cout),
        to_standard_error_(to_standard_error) {}
  std::ostream& stream() { return *stream_; }
  bool to_standard_error() const { return to_standard_error_; }

 private:
  std::ostream* stream_;
  bool to_standard_error_;
};
