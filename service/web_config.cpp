/*
 * Turns a YAML web configuration into a checked WebConfig and later tells whether the files behind
 * it changed. load_web_config() reads the file, checks its owner and mode, parses the text with
 * parse_web_config() and then reads the certificate, key and client CA that the text names.
 * Parsing itself opens no file: a Parser walks the nodes, and the first rule broken ends the load
 * with a WebConfigError. The files are read by read_small_file(), whose identities collect in
 * WebConfig::sources for web_config_sources_changed() to compare.
 */
#include "service/web_config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "service/basic_auth.h"
#include "utils/regular_file.h"

namespace service {

namespace {

// The web configuration and the files it names are small; a larger file is
// not one of them.
constexpr off_t kMaxFileBytes = 1024 * 1024;

struct NamedClientAuth {
  std::string_view name;
  ClientAuth value;
};
// client_auth() compares these names exactly, case included. A kind added here also needs the
// array size and the list in that method's error message extended.
constexpr std::array<NamedClientAuth, 5> kClientAuthNames{{
    {"NoClientCert", ClientAuth::no_client_cert},
    {"RequestClientCert", ClientAuth::request_client_cert},
    {"RequireAnyClientCert", ClientAuth::require_any_client_cert},
    {"VerifyClientCertIfGiven", ClientAuth::verify_client_cert_if_given},
    {"RequireAndVerifyClientCert", ClientAuth::require_and_verify_client_cert},
}};

struct NamedTlsVersion {
  std::string_view name;
  TlsVersion value;
};
constexpr std::array<NamedTlsVersion, 4> kTlsVersionNames{{
    {"TLS10", TlsVersion::tls10},
    {"TLS11", TlsVersion::tls11},
    {"TLS12", TlsVersion::tls12},
    {"TLS13", TlsVersion::tls13},
}};

// Headers the server sets itself: one from the configuration would contradict
// the body, its encoding or the login challenge.
constexpr std::array<std::string_view, 10> kServerOwnedHeaders{
    "Content-Length", "Content-Type", "Content-Encoding", "Transfer-Encoding", "Connection", "Date",
    "Vary",           "Allow",        "WWW-Authenticate", "Set-Cookie"};

// Header names compare without case, so content-type meets Content-Type in kServerOwnedHeaders.
// The four-iterator form of std::equal also compares lengths, so a mere prefix is no match.
bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A header name is an HTTP token.
bool is_token(std::string_view text) {
  constexpr std::string_view kPunctuation = "!#$%&'*+-.^_`|~";
  // all_of() is true for an empty range, so the empty name has to be refused separately.
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           kPunctuation.find(c) != std::string_view::npos;
  });
}

// A header value holds no line break or other control character but the tab.
bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a byte of 0x80 or more is negative and would count as below 0x20; as
    // unsigned char, UTF-8 text in a value passes.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

class Parser {
 public:
  Parser(const std::string& folder, const std::string& name) : folder_(folder), name_(name) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw WebConfigError(fmt::format("web configuration {}: {}", name_, what));
  }

  // A map node, or null (an empty section); anything else is refused.
  void expect_map(const YAML::Node& node, const std::string& path) const {
    // Iterating a null node gives no entries, so an empty file yields a WebConfig with its
    // defaults, while an empty tls_server_config reaches tls() and fails there for its missing
    // cert_file.
    if (!node.IsMap() && !node.IsNull())
      fail(fmt::format("{} must be a mapping of keys to values", path));
  }

  std::string scalar(const YAML::Node& node, const std::string& path) const {
    // A key with nothing after it is a null node, not a scalar, and is refused here; a quoted
    // empty string is a scalar and passes.
    if (!node.IsScalar()) fail(fmt::format("{} must be a single value", path));
    return node.Scalar();
  }

  std::string key_name(const YAML::Node& key, const std::string& parent) const {
    const std::string name = key.IsScalar() ? key.Scalar() : "?";
    return parent.empty() ? name : parent + "." + name;
  }

  std::string file_name(const YAML::Node& node, const std::string& path) const {
    const std::string value = scalar(node, path);
    if (value.empty()) fail(fmt::format("{} is empty", path));
    if (value.front() == '/') return value;
    return folder_ + "/" + value;
  }

  TlsSettings tls(const YAML::Node& node) const {
    TlsSettings tls;
    for (const auto& entry : node) {
      const std::string path = key_name(entry.first, "tls_server_config");
      const std::string key = entry.first.Scalar();
      if (key == "cert_file") {
        tls.cert_file = file_name(entry.second, path);
      } else if (key == "key_file") {
        tls.key_file = file_name(entry.second, path);
      } else if (key == "client_ca_file") {
        tls.client_ca_file = file_name(entry.second, path);
      } else if (key == "client_auth_type") {
        tls.client_auth = client_auth(scalar(entry.second, path), path);
      } else if (key == "min_version") {
        tls.min_version = tls_version(scalar(entry.second, path), path);
      } else {
        fail(fmt::format("unknown key {}", path));
      }
    }
    // Checked after the loop, so the keys may come in any order; the same goes for
    // check_client_auth(), which compares two of them.
    if (tls.cert_file.empty()) fail("tls_server_config.cert_file is missing");
    if (tls.key_file.empty()) fail("tls_server_config.key_file is missing");
    check_client_auth(tls);
    return tls;
  }

  ClientAuth client_auth(const std::string& text, const std::string& path) const {
    for (const NamedClientAuth& named : kClientAuthNames)
      if (named.name == text) return named.value;
    fail(
        fmt::format("{} is {:?}; expected NoClientCert, RequestClientCert, RequireAnyClientCert, "
                    "VerifyClientCertIfGiven or RequireAndVerifyClientCert",
                    path, text));
  }

  TlsVersion tls_version(const std::string& text, const std::string& path) const {
    for (const NamedTlsVersion& named : kTlsVersionNames)
      if (named.name == text) return named.value;
    fail(fmt::format("{} is {:?}; expected TLS10, TLS11, TLS12 or TLS13", path, text));
  }

  // The server asks a client for its certificate only with a list of the
  // authorities it accepts, so every kind but NoClientCert needs one, and
  // NoClientCert with one would be a policy half written.
  void check_client_auth(const TlsSettings& tls) const {
    const bool asks = tls.client_auth != ClientAuth::no_client_cert;
    if (asks && tls.client_ca_file.empty())
      fail(
          "tls_server_config.client_auth_type asks for client certificates but "
          "tls_server_config.client_ca_file is missing");
    if (!asks && !tls.client_ca_file.empty())
      fail(
          "tls_server_config.client_ca_file is given but tls_server_config.client_auth_type is "
          "NoClientCert");
  }

  std::vector<std::pair<std::string, std::string>> users(const YAML::Node& node) const {
    std::vector<std::pair<std::string, std::string>> users;
    for (const auto& entry : node) {
      const std::string path = key_name(entry.first, "basic_auth_users");
      const std::string user = scalar(entry.first, "a name of basic_auth_users");
      // Basic authentication sends name:password and splits at the first colon, so a name holding
      // one could not be told from its password.
      if (user.empty() || user.find(':') != std::string::npos)
        fail(fmt::format("{:?} cannot be a user name of basic_auth_users (empty, or with ':')",
                         user));
      const std::string hash = scalar(entry.second, path);
      if (const std::optional<std::string> wrong = bcrypt_hash_fault(hash))
        fail(fmt::format("{}: {}", path, *wrong));
      users.emplace_back(user, hash);
    }
    return users;
  }

  std::vector<std::pair<std::string, std::string>> server_config(const YAML::Node& node) const {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& entry : node) {
      const std::string path = key_name(entry.first, "http_server_config");
      if (entry.first.Scalar() != "headers") fail(fmt::format("unknown key {}", path));
      expect_map(entry.second, path);
      for (const auto& header : entry.second) {
        const std::string header_path = key_name(header.first, path);
        const std::string name = scalar(header.first, "a header name of " + path);
        if (!is_token(name)) fail(fmt::format("{:?} is not a header name", name));
        for (std::string_view owned : kServerOwnedHeaders)
          if (same_letters(name, owned))
            fail(fmt::format("{}: the server sets {} itself", header_path, owned));
        const std::string value = scalar(header.second, header_path);
        // A line break in a value would end the header early, and the rest would reach the client
        // as a header or body of its own.
        if (!is_header_value(value))
          fail(fmt::format("{} holds a line break or a control character", header_path));
        headers.emplace_back(name, value);
      }
    }
    return headers;
  }

  WebConfig config(const YAML::Node& root) const {
    WebConfig config;
    expect_map(root, "the file");
    for (const auto& entry : root) {
      const std::string path = key_name(entry.first, "");
      // Runs before the key is recognised, so foo: 1 is reported as not being a mapping rather
      // than as an unknown key.
      expect_map(entry.second, path);
      if (path == "tls_server_config") {
        config.tls = tls(entry.second);
      } else if (path == "basic_auth_users") {
        config.basic_auth_users = users(entry.second);
      } else if (path == "http_server_config") {
        config.headers = server_config(entry.second);
      } else {
        fail(fmt::format("unknown key {}", path));
      }
    }
    return config;
  }

 private:
  // References, not copies: the strings given to the constructor must outlive the Parser.
  // parse_web_config() holds both for the whole parse.
  const std::string& folder_;
  const std::string& name_;
};

// Both the load and the later check build identities here, so they compare field by field. Seconds
// and nanoseconds join in one number: 1700000000 s and 5 ns give 1700000000000000005.
FileIdentity identity_of(const std::string& path, const struct stat& st) {
  return FileIdentity{
      .path = path,
      .device = st.st_dev,
      .inode = st.st_ino,
      .size = st.st_size,
      .modified_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Reads a small regular file through one descriptor, so that the identity
// and the bytes are of the same file. Returns its identity and fills `text`.
FileIdentity read_small_file(const std::string& path, const std::string& what, std::string& text,
                             struct stat& st) {
  const auto fail = [&](const std::string& why) -> WebConfigError {
    return WebConfigError(fmt::format("cannot read {} {}: {}", what, path, why));
  };
  // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO, which the S_ISREG
  // test then refuses; O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw fail(std::strerror(errno));
  // Closes the descriptor on the return and on each throw below. It is created after the fd < 0
  // test, so it holds an open descriptor.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) throw fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
  if (st.st_size > kMaxFileBytes) throw fail("larger than 1 MiB");
  text.assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  // read() may return fewer bytes than asked, so the loop goes on from done. End of file before
  // st_size means the file shrank meanwhile, and resize() then cuts the unread zero bytes off.
  while (done < text.size()) {
    const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw fail(std::strerror(errno));
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  text.resize(done);
  return identity_of(path, st);
}

// The configuration carries passwords' hashes and names the key; another
// user able to change it could let anyone in or swap the certificate.
void check_config_owner(const std::string& path, const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    throw WebConfigError(fmt::format(
        "web configuration {} belongs to another user (uid {}); it must belong to this user or "
        "root",
        path, st.st_uid));
  // Mode 0644 passes; 0664 is refused for its group write bit and printed as 0664.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw WebConfigError(fmt::format(
        "web configuration {} can be written by other users (mode {:04o}); chmod go-w it", path,
        st.st_mode & 07777));
}

void check_key_private(const std::string& path, const struct stat& st) {
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0)
    throw WebConfigError(
        fmt::format("key file {} can be read by other users (mode {:04o}); chmod go-r it", path,
                    st.st_mode & 07777));
}

}  // namespace

WebConfig parse_web_config(std::string_view yaml, const std::string& folder,
                           const std::string& name) {
  const Parser parser(folder, name);
  YAML::Node root;
  try {
    // Has its own try so that a syntax error is reported as not YAML; the second try takes what
    // yaml-cpp throws while the nodes are walked.
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    parser.fail(fmt::format("not YAML: {}", e.what()));
  }
  try {
    return parser.config(root);
  } catch (const YAML::Exception& e) {
    parser.fail(e.what());
  }
}

WebConfig load_web_config(const std::string& path) {
  std::string text;
  struct stat st {};
  const FileIdentity config_identity = read_small_file(path, "web configuration", text, st);
  // Comes before parsing, so that the text of a file others could have written is not acted on and
  // the files it names are not opened.
  check_config_owner(path, st);
  WebConfig config = parse_web_config(text, folder_of(path), path);
  config.sources.push_back(config_identity);
  if (config.tls) {
    TlsSettings& tls = *config.tls;
    config.sources.push_back(read_small_file(tls.cert_file, "cert_file", tls.cert_pem, st));
    config.sources.push_back(read_small_file(tls.key_file, "key_file", tls.key_pem, st));
    // Must follow the key's read directly: st is shared by these reads, and reading the client CA
    // would overwrite the key's mode.
    check_key_private(tls.key_file, st);
    if (!tls.client_ca_file.empty())
      config.sources.push_back(
          read_small_file(tls.client_ca_file, "client_ca_file", tls.client_ca_pem, st));
  }
  return config;
}

bool web_config_sources_changed(const std::vector<FileIdentity>& sources) {
  return std::any_of(sources.begin(), sources.end(), [](const FileIdentity& source) {
    struct stat st {};
    // stat() follows symbolic links as open() does, so a link pointed at a new file shows as a
    // change. A failing stat() counts as a change too.
    if (::stat(source.path.c_str(), &st) != 0) return true;
    return !(identity_of(source.path, st) == source);
  });
}

std::string tls_priorities(TlsVersion min_version) {
  std::string priorities = "NORMAL:-VERS-ALL";
  constexpr std::array<std::string_view, 4> kVersions{"TLS1.0", "TLS1.1", "TLS1.2", "TLS1.3"};
  // Uses the enumerator's value as an index, so TlsVersion and kVersions must keep the same order.
  // For tls12 it starts at 2 and gives NORMAL:-VERS-ALL:+VERS-TLS1.2:+VERS-TLS1.3.
  for (size_t i = static_cast<size_t>(min_version); i < kVersions.size(); ++i)
    priorities += fmt::format(":+VERS-{}", kVersions[i]);
  return priorities;
}

}  // namespace service
