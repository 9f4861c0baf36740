/*
 * Writes a run's documents into a folder and opens them again for reading. Each document goes to a
 * temporary file beside its final name; once all are written and synced, they are renamed into
 * place in the order they were created. PendingSet owns the temporary files and removes those not
 * yet renamed when a step throws. Readers get an open descriptor with size and time taken from
 * that same descriptor, so a later replacement does not disturb them. The check text can also be
 * read back for its state.
 */
#include "service/document_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <streambuf>
#include <vector>

#include "service/gzip.h"

namespace service {

namespace {

constexpr std::string_view kCheckPrefix = "HEALTHY_REPORT ";
// The longest status line start that names a state: the prefix and
// "CRITICAL ".
constexpr size_t kStatusBytes = 64;

// Reads errno, so it must run before another call can change it.
std::string system_error(const std::string& what, const std::string& path) {
  return fmt::format("{} {}: {}", what, path, std::strerror(errno));
}

// A stream buffer over a descriptor, writing in blocks; a failed write
// makes the stream fail, and the error is kept for the message.
class FileBuffer : public std::streambuf {
 public:
  explicit FileBuffer(int fd) : fd_(fd), block_(64 * 1024) {
    setp(block_.data(), block_.data() + block_.size());
  }
  int error() const { return error_; }

 protected:
  // Called when the block is full. The block is written out first, then `c`, which had found no
  // room, becomes the first character of the emptied block. An eof as `c` asks only for the
  // writing.
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* next = pbase();
    while (next < pptr()) {
      const ssize_t wrote = ::write(fd_, next, static_cast<size_t>(pptr() - next));
      // A signal before anything was written is no failure, so the write is tried again. A short
      // write is handled by moving `next` on by what was taken.
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        // Kept here because errno may have changed by the time the writer returns and the stream
        // is looked at.
        error_ = errno;
        return false;
      }
      next += wrote;
    }
    setp(block_.data(), block_.data() + block_.size());
    return true;
  }

  int fd_;
  std::vector<char> block_;
  int error_ = 0;
};

// One document being written: its temporary file beside its name.
struct PendingFile {
  // Emptied once the file has its final name, which tells the destructor that nothing is left to
  // remove.
  std::string temporary;
  std::string target;
  FileHandle file;
};

class PendingSet {
 public:
  explicit PendingSet(std::string folder) : folder_(std::move(folder)) {}
  ~PendingSet() {
    for (const PendingFile& file : files_)
      if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
  }
  PendingSet(const PendingSet&) = delete;
  PendingSet& operator=(const PendingSet&) = delete;

  // "report.json" is written as ".report.json.new" in the same folder, since a rename works only
  // within one file system. The reference returned holds until the next create, which may move the
  // vector's elements.
  PendingFile& create(Document document) {
    const std::string name(document_file_name(document));
    PendingFile file{.temporary = folder_ + "/." + name + ".new",
                     .target = folder_ + "/" + name,
                     .file = FileHandle()};
    // A temporary file of a write that was cut off may be there: replaced.
    ::unlink(file.temporary.c_str());
    // O_EXCL makes the open fail if the name exists again after the unlink, so a foreign file is
    // not written into. Reading is allowed too because the gzip copy is made from the plain file's
    // descriptor.
    file.file = FileHandle(
        ::open(file.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.file.get() < 0) throw DocumentError(system_error("cannot create", file.temporary));
    files_.push_back(std::move(file));
    return files_.back();
  }

  void write(Document document, const std::function<void(std::ostream&)>& writer) {
    PendingFile& file = create(document);
    FileBuffer buffer(file.file.get());
    std::ostream out(&buffer);
    writer(out);
    // Writes out the last, partly filled block; FileBuffer does not do so when destroyed.
    out.flush();
    if (!out) {
      // system_error takes its text from errno, so the kept error is put back. EIO stands in when
      // the stream failed without a failed write.
      errno = buffer.error() != 0 ? buffer.error() : EIO;
      throw DocumentError(system_error("cannot write", file.temporary));
    }
  }

  void gzip_copy_of(const PendingFile& plain) {
    // The descriptor is taken before create, which may move the vector's elements and leave
    // `plain` dangling.
    const int source = plain.file.get();
    PendingFile& file = create(Document::prometheus_gzip);
    try {
      gzip_file_with_sync_end(source, file.file.get());
    } catch (const std::runtime_error& e) {
      throw DocumentError(fmt::format("cannot write {}: {}", file.temporary, e.what()));
    }
  }

  PendingFile* find(Document document) {
    const std::string target = folder_ + "/" + std::string(document_file_name(document));
    for (PendingFile& file : files_)
      if (file.target == target) return &file;
    return nullptr;
  }

  // Syncs every file, then renames each in the order they were created.
  void commit() {
    // All files are synced before the first rename: a failed sync leaves every former document in
    // place, and no final name gets contents that are not yet on disk.
    for (const PendingFile& file : files_)
      if (::fsync(file.file.get()) != 0)
        throw DocumentError(system_error("cannot write", file.temporary));
    for (PendingFile& file : files_) {
      if (::rename(file.temporary.c_str(), file.target.c_str()) != 0)
        throw DocumentError(system_error("cannot replace", file.target));
      file.temporary.clear();
    }
    // Syncing the folder makes the renames themselves last through a crash. The new documents are
    // already in place by now, so a failure here is not reported.
    FileHandle folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
  }

 private:
  std::string folder_;
  std::vector<PendingFile> files_;
};

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test, assigning a handle to itself would close its descriptor and keep the dead
  // number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

std::string_view document_file_name(Document document) {
  switch (document) {
    case Document::prometheus:
      return "metrics.prom";
    case Document::prometheus_gzip:
      return "metrics.prom.gz";
    case Document::html:
      return "report.html";
    case Document::json:
      return "report.json";
    case Document::check:
      return "check.txt";
  }
  return "";
}

// "HEALTHY_REPORT WARNING ..." leaves "WARNING" after the prefix is cut and the rest ends at its
// first blank. Another prefix, an incomplete word or an empty text gives unknown.
CheckOutcome check_outcome_of(std::string_view check_text) {
  const std::string_view line = check_text.substr(0, check_text.find('\n'));
  if (!line.starts_with(kCheckPrefix)) return CheckOutcome::unknown;
  const std::string_view rest = line.substr(kCheckPrefix.size());
  const std::string_view state = rest.substr(0, rest.find(' '));
  if (state == "OK") return CheckOutcome::ok;
  if (state == "WARNING") return CheckOutcome::warning;
  if (state == "CRITICAL") return CheckOutcome::critical;
  return CheckOutcome::unknown;
}

std::string DocumentStore::path_of(Document document) const {
  return folder_ + "/" + std::string(document_file_name(document));
}

std::optional<OpenedDocument> DocumentStore::open(Document document) const {
  const std::string path = path_of(document);
  // O_NONBLOCK keeps the open from hanging on a pipe under this name; the regular-file test below
  // then refuses it.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() < 0) {
    // A document not written yet is an ordinary answer, while every other error throws.
    if (errno == ENOENT) return std::nullopt;
    throw DocumentError(system_error("cannot open", path));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw DocumentError(system_error("cannot read", path));
  if (!S_ISREG(st.st_mode)) throw DocumentError(fmt::format("{} is not a regular file", path));
  return OpenedDocument{.file = std::move(file),
                        .size = static_cast<uint64_t>(st.st_size),
                        .modified_seconds = st.st_mtim.tv_sec};
}

CheckOutcome DocumentStore::check_outcome(const OpenedDocument& document) {
  std::array<char, kStatusBytes> start{};
  ssize_t got = 0;
  do {
    // Reads at offset 0 without moving the descriptor's position, so the document can still be
    // read from its start afterwards.
    got = ::pread(document.file.get(), start.data(), start.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return CheckOutcome::unknown;
  return check_outcome_of(std::string_view(start.data(), static_cast<size_t>(got)));
}

// A document without a writer is skipped, and a former one of that name stays as it is.
void write_documents(const std::string& folder, const DocumentWriters& writers) {
  PendingSet set(folder);
  if (writers.prometheus) {
    set.write(Document::prometheus, writers.prometheus);
    // The copy is made from the finished temporary file, so the writer runs once for both forms.
    // find cannot return null here, as the line above created the entry.
    set.gzip_copy_of(*set.find(Document::prometheus));
  }
  if (writers.html) set.write(Document::html, writers.html);
  if (writers.json) set.write(Document::json, writers.json);
  // Last: the check text's arrival says that the whole set is in place.
  if (writers.check) set.write(Document::check, writers.check);
  // Up to here only temporary files were touched, so a writer that throws leaves the former set
  // unchanged.
  set.commit();
}

}  // namespace service
