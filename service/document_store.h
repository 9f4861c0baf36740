#pragma once
// The documents of the last finished run, kept as files in the service's
// state folder and handed out from there:
//   metrics.prom      the Prometheus document
//   metrics.prom.gz   the same, compressed once when it is written
//   report.html       the HTML page
//   report.json       the JSON document
//   check.txt         the check text; its status line ("HEALTHY_REPORT
//                     WARNING - ...") holds the check's state, so that the
//                     state and the text it heads are one file and never
//                     disagree
// Each is replaced by a rename, so a reader that opened one keeps reading
// the document it opened while a run replaces it, and memory never holds a
// whole document.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "utils/errors.h"

namespace service {

class DocumentError : public RunError {
 public:
  using RunError::RunError;
};

enum class Document { prometheus, prometheus_gzip, html, json, check };

std::string_view document_file_name(Document document);

// An open descriptor, closed on destruction unless released.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct OpenedDocument {
  FileHandle file;
  uint64_t size = 0;
  // When the run that wrote it replaced it (seconds since the epoch).
  int64_t modified_seconds = 0;
};

// The check's state as the status line of a check text names it.
enum class CheckOutcome { ok, warning, critical, unknown };

// The state named by the first line of a check text; unknown when the line
// is not a status line.
CheckOutcome check_outcome_of(std::string_view check_text);

// Reads the documents of a state folder. Holds nothing but the folder's
// name, so it is shared by the server's threads as it is.
class DocumentStore {
 public:
  explicit DocumentStore(std::string folder) : folder_(std::move(folder)) {}

  const std::string& folder() const { return folder_; }
  std::string path_of(Document document) const;

  // The document as it is now, opened for reading; nothing when the folder
  // holds none (no run finished yet). Throws DocumentError when it exists
  // but cannot be opened, or is not a regular file.
  std::optional<OpenedDocument> open(Document document) const;

  // The state named by the check text, read from its first line; nothing
  // when there is no check text. `document` is the opened check text.
  static CheckOutcome check_outcome(const OpenedDocument& document);

 private:
  std::string folder_;
};

// The documents of one run, each written by its function onto the stream it
// is given (straight into a temporary file: no document is held whole). A
// function left empty keeps that document as it was.
struct DocumentWriters {
  std::function<void(std::ostream&)> prometheus;
  std::function<void(std::ostream&)> html;
  std::function<void(std::ostream&)> json;
  std::function<void(std::ostream&)> check;
};

// Writes the documents into `folder` as temporary files (mode 0600: the
// folder is the service's private state), the Prometheus document's gzip
// copy made from it once, then renames each over its name, the check text
// last, and syncs the folder. A failure before the renames leaves every
// document as it was and removes the temporary files; throws DocumentError
// naming the file.
//
// The gzip copy ends its compressed data with a sync point ahead of an empty
// final block, so that the server can continue the one gzip stream with the
// series it adds at request time instead of appending a second member.
void write_documents(const std::string& folder, const DocumentWriters& writers);

}  // namespace service
