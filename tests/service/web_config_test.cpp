// The web configuration: the keys of the shared format are read, relative
// file names resolve against the file's folder, every other key and every
// wrong value is refused naming its path, and a file another user could
// change, or a key file others could read, is refused.

#include "service/web_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using service::ClientAuth;
using service::load_web_config;
using service::parse_web_config;
using service::TlsVersion;
using service::WebConfig;
using service::WebConfigError;

// Well formed; never checked against a password here.
const std::string kHash = "$2y$04$" + std::string(53, 'a');

// The folder "/etc/hr" is the base for relative names, so certs/server.crt must come out as
// /etc/hr/certs/server.crt. The name "web.yml" is the one each refusal has to mention.
WebConfig parse(const std::string& yaml) { return parse_web_config(yaml, "/etc/hr", "web.yml"); }

// Turns a refusal into text the table of cases can search. A configuration taken without complaint
// yields "accepted", which holds none of the expected fragments, so it fails the search. An
// exception of another type is not caught and fails the test.
std::string refusal_of(const std::string& yaml) {
  try {
    parse(yaml);
  } catch (const WebConfigError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(WebConfig, EmptyFileMeansPlainHttpWithoutLogin) {
  // Three ways for a file to hold no content: no bytes, only a document marker, only a comment.
  for (const std::string yaml : {"", "---\n", "# nothing\n"}) {
    const WebConfig config = parse(yaml);
    EXPECT_FALSE(config.tls) << yaml;
    EXPECT_TRUE(config.basic_auth_users.empty());
    EXPECT_TRUE(config.headers.empty());
  }
}

TEST(WebConfig, ReadsEveryKeyAndResolvesRelativeNames) {
  // The raw string is cut twice to splice in kHash, which is built at run time. The two-space
  // indents inside it are part of the YAML and decide which key belongs to which section.
  const WebConfig config = parse(std::string(R"(
tls_server_config:
  cert_file: certs/server.crt
  key_file: /secure/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca.crt
  min_version: TLS13
basic_auth_users:
  prometheus: )") + kHash + R"(
  alice: )" + kHash + R"(
http_server_config:
  headers:
    Strict-Transport-Security: max-age=31536000
    Content-Security-Policy: default-src 'none'
)");
  // Stops the test here if the section is absent, since the lines below dereference it.
  ASSERT_TRUE(config.tls);
  EXPECT_EQ(config.tls->cert_file, "/etc/hr/certs/server.crt");
  // An absolute name stays as written; only relative ones get the folder in front.
  EXPECT_EQ(config.tls->key_file, "/secure/server.key");
  EXPECT_EQ(config.tls->client_ca_file, "/etc/hr/ca.crt");
  EXPECT_EQ(config.tls->client_auth, ClientAuth::require_and_verify_client_cert);
  EXPECT_EQ(config.tls->min_version, TlsVersion::tls13);
  // Users and headers keep the order of the file: prometheus comes before alice, and
  // Content-Security-Policy is second, though sorting would put each of them the other way round.
  ASSERT_EQ(config.basic_auth_users.size(), 2u);
  EXPECT_EQ(config.basic_auth_users[0].first, "prometheus");
  EXPECT_EQ(config.basic_auth_users[1].first, "alice");
  EXPECT_EQ(config.basic_auth_users[1].second, kHash);
  ASSERT_EQ(config.headers.size(), 2u);
  EXPECT_EQ(config.headers[1].first, "Content-Security-Policy");
  EXPECT_EQ(config.headers[1].second, "default-src 'none'");
}

TEST(WebConfig, TlsDefaultsToNoClientCertificateAndTls12) {
  const WebConfig config = parse("tls_server_config: {cert_file: a.crt, key_file: a.key}\n");
  ASSERT_TRUE(config.tls);
  EXPECT_EQ(config.tls->client_auth, ClientAuth::no_client_cert);
  EXPECT_EQ(config.tls->min_version, TlsVersion::tls12);
  // The priority string first drops every protocol version, then adds back those allowed. A
  // minimum of TLS 1.2 therefore still offers 1.3, while a minimum of 1.3 leaves just that one.
  EXPECT_EQ(service::tls_priorities(TlsVersion::tls12),
            "NORMAL:-VERS-ALL:+VERS-TLS1.2:+VERS-TLS1.3");
  EXPECT_EQ(service::tls_priorities(TlsVersion::tls13), "NORMAL:-VERS-ALL:+VERS-TLS1.3");
}

TEST(WebConfig, RefusesWhatItCannotUseNamingThePath) {
  // `named` is a fragment of the message, not the whole of it, so the wording around it may change
  // without breaking a case.
  struct Case {
    std::string yaml;
    std::string named;
  };
  // A complete section ending in a line break, so that a case can append one more key indented by
  // two spaces. One case repeats cert_file this way, as a list.
  const std::string tls = "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n";
  // The client certificate rules run both ways: a type that asks for certificates needs
  // client_ca_file, and client_ca_file needs such a type. Header names match in any case, so
  // content-length is refused as Content-Length. A bcrypt hash has 60 characters, as kHash does
  // with 7 + 53; "$2y$04$short" has 12. In the X-A case the doubled backslashes leave the escapes
  // to YAML, whose double quotes turn them into a real line break.
  const std::vector<Case> cases{
      {"tls_config: {}\n", "unknown key tls_config"},
      {tls + "  foo: 1\n", "unknown key tls_server_config.foo"},
      {"http_server_config:\n  http2: true\n", "unknown key http_server_config.http2"},
      {"tls_server_config:\n  cert_file: a.crt\n", "tls_server_config.key_file is missing"},
      {"tls_server_config:\n  key_file: a.key\n", "tls_server_config.cert_file is missing"},
      {tls + "  min_version: TLS14\n", "tls_server_config.min_version is \"TLS14\""},
      {tls + "  client_auth_type: RequireClientCert\n", "tls_server_config.client_auth_type is"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n", "client_ca_file is missing"},
      {tls + "  client_auth_type: RequestClientCert\n", "client_ca_file is missing"},
      {tls + "  client_ca_file: ca.crt\n", "client_auth_type is NoClientCert"},
      {tls + "  cert_file: [a, b]\n", "tls_server_config.cert_file must be a single value"},
      {"basic_auth_users:\n  bob: secret\n", "basic_auth_users.bob: not a bcrypt hash"},
      {"basic_auth_users:\n  bob: $1$abc$def\n", "basic_auth_users.bob: not a bcrypt hash"},
      {"basic_auth_users:\n  bob: $2y$04$short\n", "60 characters"},
      {"basic_auth_users: [bob]\n", "basic_auth_users must be a mapping"},
      {"http_server_config:\n  headers:\n    Content-Type: text/html\n",
       "http_server_config.headers.Content-Type: the server sets Content-Type itself"},
      {"http_server_config:\n  headers:\n    content-length: 3\n", "sets Content-Length itself"},
      {"http_server_config:\n  headers:\n    WWW-Authenticate: Basic\n", "sets WWW-Authenticate"},
      {"http_server_config:\n  headers:\n    Set-Cookie: a=b\n", "sets Set-Cookie"},
      {"http_server_config:\n  headers:\n    Content-Encoding: gzip\n", "sets Content-Encoding"},
      {"http_server_config:\n  headers:\n    Transfer-Encoding: chunked\n", "Transfer-Encoding"},
      {"http_server_config:\n  headers:\n    \"Bad Name\": x\n",
       "\"Bad Name\" is not a header name"},
      {"http_server_config:\n  headers:\n    X-A: \"a\\r\\nX-B: b\"\n", "holds a line break"},
      {"- a\n- b\n", "the file must be a mapping"},
      {"tls_server_config: [\n", "not YAML"},
  };
  for (const Case& c : cases) {
    const std::string refusal = refusal_of(c.yaml);
    EXPECT_NE(refusal.find(c.named), std::string::npos) << c.yaml << "\n→ " << refusal;
    // The message must also name the file, whichever key is at fault.
    EXPECT_NE(refusal.find("web.yml"), std::string::npos) << refusal;
  }
}

// A folder with a certificate and key (not real ones: loading reads but does
// not parse them) and a web configuration naming them.
struct ConfigFolder {
  TempDir dir;
  std::string config;
  std::string key;
  ConfigFolder() {
    dir.write("server.crt", "certificate\n");
    key = dir.write("server.key", "key\n");
    // Modes are set explicitly because those of a newly written file depend on the umask. With the
    // key at 0600 and the configuration at 0644 the folder is accepted as it stands, so each
    // refusal below comes from the one thing its case changes.
    chmod(key.c_str(), 0600);
    config = dir.write("web.yml",
                       "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n");
    chmod(config.c_str(), 0644);
  }
};

TEST(WebConfigFile, ReadsTheFilesItNames) {
  ConfigFolder folder;
  const WebConfig config = load_web_config(folder.config);
  ASSERT_TRUE(config.tls);
  EXPECT_EQ(config.tls->cert_pem, "certificate\n");
  EXPECT_EQ(config.tls->key_pem, "key\n");
  // One source for the configuration itself and one for each of the two files it names.
  EXPECT_EQ(config.sources.size(), 3u);
  EXPECT_FALSE(service::web_config_sources_changed(config.sources));
}

TEST(WebConfigFile, RefusesFilesOthersCanChangeOrRead) {
  struct Case {
    std::string what;
    // Spoils one thing in a folder that would load. A const folder is enough, since the files on
    // disk change and not the members.
    std::function<void(const ConfigFolder&)> make;
    std::string refusal;
  };
  // Each mode differs from the accepted one by a single bit: 0664 adds group write, 0646 write for
  // others, 0640 group read, 0604 read for others. Giving a file to uid 65534 takes the privilege
  // to change owners, which root has. ASSERT_EQ inside that lambda leaves only the lambda, not the
  // test.
  const std::vector<Case> cases{
      {"group-writable config", [](const ConfigFolder& f) { chmod(f.config.c_str(), 0664); },
       "can be written by other users (mode 0664)"},
      {"world-writable config", [](const ConfigFolder& f) { chmod(f.config.c_str(), 0646); },
       "can be written by other users (mode 0646)"},
      {"config of another user",
       [](const ConfigFolder& f) { ASSERT_EQ(chown(f.config.c_str(), 65534, 65534), 0); },
       "belongs to another user (uid 65534)"},
      {"key readable by the group", [](const ConfigFolder& f) { chmod(f.key.c_str(), 0640); },
       "can be read by other users (mode 0640)"},
      {"key readable by anyone", [](const ConfigFolder& f) { chmod(f.key.c_str(), 0604); },
       "can be read by other users (mode 0604)"},
      {"missing certificate",
       [](const ConfigFolder& f) { unlink((f.dir.path() + "/server.crt").c_str()); },
       "cannot read cert_file"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that one change never carries over into the next.
    ConfigFolder folder;
    c.make(folder);
    try {
      load_web_config(folder.config);
      // Records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const WebConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

TEST(WebConfigFile, ChangesOfTheFileOrOfACertificateAreSeen) {
  ConfigFolder folder;
  const WebConfig config = load_web_config(folder.config);
  // A renewed certificate, written under its name as a new file.
  const std::string renewed = folder.dir.write("server.crt.new", "renewed certificate\n");
  // The rename puts a different file under the old name, while `config` still holds what was noted
  // at loading.
  ASSERT_EQ(rename(renewed.c_str(), (folder.dir.path() + "/server.crt").c_str()), 0);
  EXPECT_TRUE(service::web_config_sources_changed(config.sources));

  // Loading again takes a new snapshot; the old one would go on reporting the certificate's change
  // and hide whether the next edit is seen.
  const WebConfig again = load_web_config(folder.config);
  EXPECT_FALSE(service::web_config_sources_changed(again.sources));
  // Only the configuration changes this time, which shows that it is watched as well as the files
  // it names.
  folder.dir.write("web.yml", "basic_auth_users: {}\n");
  EXPECT_TRUE(service::web_config_sources_changed(again.sources));
}

}  // namespace
