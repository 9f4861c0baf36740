// The documents on disk: a set written privately and replaced by renames, an
// opened document that outlives its replacement, the gzip copy that decodes
// to the document and continues as one gzip stream with text added at
// request time, the check's state read from its status line, and which
// Accept-Encoding values allow gzip.

#include "service/document_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http_client.h"
#include "service/gzip.h"
#include "support/process.h"

namespace {

using service::CheckOutcome;
using service::Document;
using service::DocumentStore;
using service::DocumentWriters;

// Puts the word into each document, so that reading one back tells which set it came from. The
// lambdas copy the word because they are run after this function has returned. There is no writer
// for the gzip copy, which is made from the Prometheus text.
DocumentWriters documents_saying(const std::string& word) {
  return {.prometheus = [word](std::ostream& out) { out << "# " << word << "\nup 1\n"; },
          .html = [word](std::ostream& out) { out << "<p>" << word << "</p>\n"; },
          .json = [word](std::ostream& out) { out << "{\"word\":\"" << word << "\"}\n"; },
          .check = [word](std::ostream& out) { out << "HEALTHY_REPORT OK - " << word << "\n"; }};
}

// Reads through the descriptor and not the path, so it sees the file that was opened even after
// another has taken its name. pread leaves the file position alone, so a document can be read more
// than once. The check is an EXPECT because a gtest ASSERT cannot be used in a function that
// returns a value.
std::string read_opened(const service::OpenedDocument& document) {
  std::string text(document.size, '\0');
  EXPECT_EQ(pread(document.file.get(), text.data(), text.size(), 0),
            static_cast<ssize_t>(text.size()));
  return text;
}

TEST(DocumentStore, WritesThePrivateSetAndReadsItBack) {
  TempDir dir;
  const DocumentStore store(dir.path());
  // Before the first write a missing document is an empty result, not an exception.
  EXPECT_FALSE(store.open(Document::prometheus));
  EXPECT_FALSE(store.open(Document::check));
  service::write_documents(dir.path(), documents_saying("first"));
  for (const Document document : {Document::prometheus, Document::prometheus_gzip, Document::html,
                                  Document::json, Document::check}) {
    struct stat st {};
    ASSERT_EQ(stat(store.path_of(document).c_str(), &st), 0) << store.path_of(document);
    // The mask takes in the setuid, setgid and sticky bits as well, so the mode must be exactly
    // read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << store.path_of(document);
  }
  EXPECT_EQ(read_file(store.path_of(Document::html)), "<p>first</p>\n");
  EXPECT_EQ(read_file(store.path_of(Document::check)), "HEALTHY_REPORT OK - first\n");
  const Gunzipped copy = gunzip(read_file(store.path_of(Document::prometheus_gzip)));
  EXPECT_TRUE(copy.complete);
  EXPECT_EQ(copy.members, 1);
  EXPECT_EQ(copy.text, "# first\nup 1\n");
  // No temporary file is left beside them.
  EXPECT_EQ(run_program("/bin/sh", {"-c", "ls -A \"$0\" | wc -l", dir.path()}).out, "5\n");
}

TEST(DocumentStore, AnOpenedDocumentOutlivesItsReplacement) {
  TempDir dir;
  const DocumentStore store(dir.path());
  service::write_documents(dir.path(), documents_saying("first"));
  // Held open across the second write: a rename gives the name to a new file, while the old one
  // lives on for as long as a descriptor refers to it.
  const std::optional<service::OpenedDocument> opened = store.open(Document::json);
  ASSERT_TRUE(opened);
  service::write_documents(dir.path(), documents_saying("second"));
  EXPECT_EQ(read_opened(*opened), "{\"word\":\"first\"}\n");
  EXPECT_EQ(read_opened(*store.open(Document::json)), "{\"word\":\"second\"}\n");
}

// One writer throws while the others would succeed. The Prometheus text must still be the first
// one, so nothing may be renamed into place until the whole set has been rendered.
TEST(DocumentStore, AFailedWriteKeepsTheLastSet) {
  TempDir dir;
  service::write_documents(dir.path(), documents_saying("first"));
  DocumentWriters failing = documents_saying("second");
  failing.json = [](std::ostream&) { throw std::runtime_error("rendering failed"); };
  EXPECT_THROW(service::write_documents(dir.path(), failing), std::runtime_error);
  const DocumentStore store(dir.path());
  EXPECT_EQ(read_file(store.path_of(Document::prometheus)), "# first\nup 1\n");
  // The directory is passed as $0, the first argument after the sh -c script. ls -A also lists dot
  // files, so a leftover temporary file would raise the count above the four documents and the
  // gzip copy.
  EXPECT_EQ(run_program("/bin/sh", {"-c", "ls -A \"$0\" | wc -l", dir.path()}).out, "5\n");
  // A document whose writer is left out stays as it was.
  DocumentWriters only_check;
  only_check.check = [](std::ostream& out) { out << "HEALTHY_REPORT CRITICAL - x\n"; };
  service::write_documents(dir.path(), only_check);
  EXPECT_EQ(read_file(store.path_of(Document::html)), "<p>first</p>\n");
  EXPECT_EQ(read_file(store.path_of(Document::check)), "HEALTHY_REPORT CRITICAL - x\n");
}

// The names on disk must match the store's own, or open would find nothing and return empty
// instead of throwing. The link leads to a regular file, so it is the link itself that is refused,
// not what it points to.
TEST(DocumentStore, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/report.json").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/etc/passwd", (dir.path() + "/report.html").c_str()), 0);
  const DocumentStore store(dir.path());
  EXPECT_THROW(store.open(Document::json), service::DocumentError);
  EXPECT_THROW(store.open(Document::html), service::DocumentError);
}

// The first line alone decides, by its prefix and a whole state word: a later CRITICAL line does
// not raise a WARNING, and OKAY is not OK. Text that does not fit, empty text included, is unknown
// and never ok.
TEST(CheckOutcome, ReadFromTheStatusLine) {
  const std::vector<std::pair<std::string, CheckOutcome>> cases{
      {"HEALTHY_REPORT OK - 3 tables | tables=3\n", CheckOutcome::ok},
      {"HEALTHY_REPORT WARNING - skew\nCRITICAL x\n", CheckOutcome::warning},
      {"HEALTHY_REPORT CRITICAL - replicas | a=1\n", CheckOutcome::critical},
      {"HEALTHY_REPORT UNKNOWN - cannot connect\n", CheckOutcome::unknown},
      {"HEALTHY_REPORT OKAY - x\n", CheckOutcome::unknown},
      {"OK - x\n", CheckOutcome::unknown},
      {"", CheckOutcome::unknown},
      {"x\nHEALTHY_REPORT OK - later line\n", CheckOutcome::unknown},
  };
  for (const auto& [text, outcome] : cases)
    EXPECT_EQ(service::check_outcome_of(text), outcome) << text;
}

TEST(Gzip, TheCopyContinuesAsOneStream) {
  TempDir dir;
  std::string document;
  for (int i = 0; i < 20000; ++i)
    document += "healthy_report_table_bytes{table=\"t" + std::to_string(i) + "\"} " +
                std::to_string(i * 7919) + "\n";
  // With just this writer set, the gzip copy still appears beside the document. The text comes to
  // about a megabyte, far more than the 32 KB that deflate can look back on.
  service::write_documents(dir.path(), {.prometheus = [&](std::ostream& out) { out << document; },
                                        .html = {},
                                        .json = {},
                                        .check = {}});
  const DocumentStore store(dir.path());
  const std::optional<service::OpenedDocument> copy = store.open(Document::prometheus_gzip);
  ASSERT_TRUE(copy);
  // The empty addition is a case of its own: the kept part and its tail must form a complete
  // stream even with nothing to add. The elements are string literals, so each pass builds a
  // string from one.
  for (const std::string more : {"", "healthy_report_service_runs_total 3\n"}) {
    const std::optional<service::GzipContinuation> continued =
        service::gzip_continuation(copy->file.get(), copy->size, more);
    ASSERT_TRUE(continued);
    // The tail replaces everything after kept_bytes instead of following the whole file, because a
    // gzip trailer holds the checksum and length of all the text and has to be written anew when
    // text is added.
    const std::string whole = read_opened(*copy).substr(0, continued->kept_bytes) + continued->tail;
    const Gunzipped decoded = gunzip(whole);
    EXPECT_TRUE(decoded.complete);
    // Two members in a row would decode to the same text, so the count is what proves that the
    // stream was continued.
    EXPECT_EQ(decoded.members, 1);
    // Compared inside EXPECT_TRUE so that a failure prints the decoded size and not two texts of a
    // megabyte each.
    EXPECT_TRUE(decoded.text == document + more) << decoded.text.size();
  }
}

// An ordinary gzip member gives no continuation, so a caller must be ready for an empty result.
// Joining two members still decodes to both texts but counts as 2, which shows that the helper can
// tell this from the single stream expected above.
TEST(Gzip, AFileNotEndedForContinuingIsLeftAlone) {
  TempDir dir;
  const std::string path = dir.write("other.gz", service::gzip_member("some text\n"));
  const service::FileHandle file(open(path.c_str(), O_RDONLY));
  EXPECT_FALSE(service::gzip_continuation(file.get(), read_file(path).size(), "more"));
  const Gunzipped two = gunzip(read_file(path) + service::gzip_member("more\n"));
  EXPECT_EQ(two.text, "some text\nmore\n");
  EXPECT_EQ(two.members, 2);
}

// Names match whole and in any case, and a weight of zero refuses. The wildcard covers gzip unless
// gzip is named itself, so "*, gzip;q=0" is a refusal, and a weight that cannot be read counts as
// one too.
TEST(Gzip, AcceptEncodingValues) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"gzip", true},
      {"GZIP", true},
      {"deflate, gzip;q=1.0, *;q=0.5", true},
      {"x-gzip", true},
      {"br, gzip ; q=0.8", true},
      {"*", true},
      {"", false},
      {"identity", false},
      {"br, deflate", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"gzipped", false},
      {"gzip;q=abc", false},
  };
  for (const auto& [value, accepted] : cases)
    EXPECT_EQ(service::accepts_gzip(value), accepted) << value;
}

}  // namespace
