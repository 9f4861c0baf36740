#include "healthy_report/process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <string_view>

namespace {

// Writes finished lines straight to descriptor 1; a partial line waits for
// its end or for a flush.
class LineOutput : public std::streambuf {
 public:
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return sync() == 0 ? 0 : traits_type::eof();
    const char character = traits_type::to_char_type(c);
    return xsputn(&character, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<size_t>(count));
    const void* last_break = memrchr(text, '\n', static_cast<size_t>(count));
    if (last_break && !write_pending(pending_.rfind('\n') + 1)) return 0;
    return count;
  }

  int sync() override { return write_pending(pending_.size()) ? 0 : -1; }

 private:
  // Writes the first `size` pending bytes; false (with the errno kept) when
  // the descriptor refuses them.
  bool write_pending(size_t size) {
    size_t written = 0;
    while (written < size) {
      const ssize_t count = ::write(STDOUT_FILENO, pending_.data() + written, size - written);
      if (count >= 0) {
        written += static_cast<size_t>(count);
      } else if (errno == EAGAIN) {
        struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
        ::poll(&ready, 1, -1);
      } else if (errno != EINTR) {
        error_ = errno;
        pending_.clear();
        return false;
      }
    }
    pending_.erase(0, size);
    return true;
  }

  std::string pending_;
  int error_ = 0;
};

// Never destroyed: std::cout may still be flushed while static objects go away.
LineOutput& line_output() {
  static LineOutput* const output = new LineOutput;
  return *output;
}

void open_closed_standard_descriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one.
    const int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) ::close(opened);
  }
}

// The temporary file that an ending signal removes. A path the system
// accepts is shorter than PATH_MAX, so a fixed buffer holds it; the flag says
// whether it holds one, and is read by the handler on whichever thread.
char temporary_path[PATH_MAX];
std::atomic<bool> temporary_noted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void end_on_signal(int signal_number) {
  if (temporary_noted.load()) ::unlink(temporary_path);
  ::_exit(128 + signal_number);
}

// Holds SIGINT and SIGTERM for its lifetime.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &ending, &previous_);
  }
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A signal ignored by whoever started the process (a background job of a
// non-interactive shell ignores SIGINT) stays ignored.
void end_on(int signal_number) {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// Random names tried before make_temporary_file gives up: a clash is rare,
// and a folder where a hundred clash holds something else than reports.
constexpr int kTemporaryNameAttempts = 100;

void fill_with_random_letters(char* text, size_t count, std::random_device& random) {
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
  for (size_t index = 0; index < count; ++index) text[index] = kLetters[pick(random)];
}

}  // namespace

void prepare_process() {
  open_closed_standard_descriptors();
  std::cout.rdbuf(&line_output());
  std::cout.exceptions(std::ios::badbit);
  end_on(SIGINT);
  end_on(SIGTERM);
  // A write past the file-size limit (ulimit -f) then fails with EFBIG, as a
  // full disk fails a write, instead of ending the process without a word:
  // the history is unusable for the run, a report file is not replaced.
  ::signal(SIGXFSZ, SIG_IGN);
}

void fail_writes_to_a_vanished_reader() { ::signal(SIGPIPE, SIG_IGN); }

int standard_output_error() { return line_output().error(); }

int make_temporary_file(std::string& path_template, mode_t mode) {
  constexpr std::string_view kPlaceholder = "XXXXXX";
  if (path_template.size() >= sizeof temporary_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (!path_template.ends_with(kPlaceholder)) {
    errno = EINVAL;
    return -1;
  }
  const EndingSignalsHeld held;
  temporary_noted.store(false);
  std::memcpy(temporary_path, path_template.c_str(), path_template.size() + 1);
  char* const placeholder = temporary_path + path_template.size() - kPlaceholder.size();
  // mkstemp makes every file 0600; open applies the umask (and a folder's
  // default ACL) to `mode`, as for any program's output.
  std::random_device random;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    fill_with_random_letters(placeholder, kPlaceholder.size(), random);
    const int descriptor =
        ::open(temporary_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor >= 0) {
      path_template = temporary_path;
      temporary_noted.store(true);
      return descriptor;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void forget_temporary_file() { temporary_noted.store(false); }
