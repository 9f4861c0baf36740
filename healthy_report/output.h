#pragma once
// Where a run's text goes: the report to standard output or to a file that is
// replaced atomically, and the lines printed while the passes run to standard
// error when standard output is kept for the report.

#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

// Replaces `path` with `text` so that a reader sees the old file or the new
// one, never a part: a temporary file in the same folder, flushed and synced,
// renamed over `path`. Throws RunError naming the path when any step fails;
// the old file is then untouched and the temporary file removed.
void write_atomically(const std::string& path, std::string_view text);
// The same with the text that `write` puts on the stream it is given, which
// goes to the temporary file as it is written.
void write_atomically(const std::string& path, const std::function<void(std::ostream&)>& write);

// A line-at-a-time stream onto another stream buffer that drops the red
// colour sequences around a warning line (the line's text stays). For
// standard error that is not a terminal, such as a log file.
class ColourStrippingBuffer : public std::streambuf {
 public:
  explicit ColourStrippingBuffer(std::streambuf* target) : target_(target) {}
  ~ColourStrippingBuffer() override { flush_line(); }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  void flush_line();
  std::streambuf* target_;
  std::string line_;
};

// The stream the passes print to: standard output (unchanged) when
// `to_standard_error` is false; otherwise standard error, keeping the colour
// sequences only when standard error is a terminal.
class ProgressStream {
 public:
  explicit ProgressStream(bool to_standard_error);
  ~ProgressStream();
  std::ostream& stream() { return *stream_; }

 private:
  std::unique_ptr<ColourStrippingBuffer> buffer_;
  std::unique_ptr<std::ostream> owned_;
  std::ostream* stream_;
};
