// TLS to a real MariaDB server whose certificates the fixture made at start
// (see mariadb_server.sh): the server certificate names "localhost" only and
// is signed by tls/ca.pem; tls/other-ca.pem signed nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "started_server.h"
#include "support/process.h"
#include "utils/db_handler.h"
#include "utils/errors.h"

namespace {

// Shared base for the TLS tests. A case runs through the helpers in order: tls() builds the
// settings, login() joins them to an account and host, open() turns a connect failure into text,
// and cipher() asks the server whether the session is encrypted. ToolOverTls reuses only the port
// and certificate folder, since it goes through a configuration file instead.
class MariaDbTls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    const std::optional<StartedServer> server = started_server("", why);
    // A fatal failure here returns from SetUp and GoogleTest then skips the test body, so the
    // empty optional is never dereferenced.
    ASSERT_TRUE(server) << why;
    tls_dir_ = server->state + "/tls/";
    port_ = server->port;
  }

  // `ca` is a file name inside the server's TLS folder. When it is empty, settings.ca keeps its
  // default, which is how the `required` cases run without a CA.
  TlsSettings tls(SslMode mode, const std::string& ca = "", bool client_certificate = false) const {
    TlsSettings settings;
    settings.mode = mode;
    if (!ca.empty()) settings.ca = tls_dir_ + ca;
    if (client_certificate) {
      settings.cert = tls_dir_ + "client.pem";
      settings.key = tls_dir_ + "client.key";
    }
    return settings;
  }

  // Opens a connection; returns the connect failure's text, or "" with `db` open.
  static std::string open(DbHanlder& db) {
    // Only ConnectError becomes text; another exception type leaves the helper and fails the test.
    try {
      db.open(false);
    } catch (const ConnectError& error) {
      return error.what();
    }
    return "";
  }

  ConnectionSettings login(const char* user, const char* host, const TlsSettings& settings) const {
    return ConnectionSettings{
        host, port_, user, "hr-secret", "hr_test", settings, kDefaultTimeoutSeconds};
  }

  // The session's cipher as the server sees it; empty for a plain connection.
  static std::string cipher(DbHanlder& db) {
    // The answer is one row of variable name and value, so column 1 holds the cipher. A missing
    // row or a NULL value yields a non-empty marker, so it cannot pass for a plain connection.
    const QueryResult result = db.query("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    if (result.data.size() != 1 || !result.data[0][1]) return "<no answer>";
    return std::string(*result.data[0][1]);
  }

  // Ends with a slash, so file names are appended directly.
  std::string tls_dir_;
  int port_ = 0;
};

TEST_F(MariaDbTls, ModesThatConnectAndTheirEncryption) {
  struct Case {
    const char* title;
    const char* user;
    const char* host;
    TlsSettings settings;
    bool encrypted;
  };
  const Case cases[] = {
      {"no TLS keys", "hr_user", "127.0.0.1", tls(SslMode::disabled), false},
      {"preferred", "hr_user", "127.0.0.1", tls(SslMode::preferred), true},
      {"required", "hr_tls", "127.0.0.1", tls(SslMode::required), true},
      {"verify_ca, host name not checked", "hr_tls", "127.0.0.1", tls(SslMode::verify_ca, "ca.pem"),
       true},
      {"verify_identity", "hr_tls", "localhost", tls(SslMode::verify_identity, "ca.pem"), true},
      {"client certificate", "hr_x509", "127.0.0.1", tls(SslMode::required, "", true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::ostringstream out;
    DbHanlder db(login(c.user, c.host, c.settings), out);
    // Fatal, because cipher() needs an open connection.
    ASSERT_EQ(open(db), "");
    const std::string session_cipher = cipher(db);
    // For "no TLS keys" the cipher is "", so empty() is true and matches !false; an encrypted case
    // needs a non-empty cipher.
    EXPECT_EQ(session_cipher.empty(), !c.encrypted) << session_cipher;
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(MariaDbTls, RefusedCertificatesAndLoginsEndTheConnection) {
  struct Case {
    const char* title;
    const char* user;
    const char* host;
    TlsSettings settings;
    const char* diagnostic;
  };
  // Error 2026 is raised by the client during the TLS setup, while 1045 is the server refusing the
  // account. The first two cases use hr_user, which needs no TLS, so the certificate check alone
  // can explain their failure.
  const Case cases[] = {
      {"verify_ca with a CA that did not sign the certificate", "hr_user", "127.0.0.1",
       tls(SslMode::verify_ca, "other-ca.pem"),
       "error 2026: TLS/SSL error: self-signed certificate in certificate chain (check ssl_mode, "
       "ssl_ca and that "
       "the frontend's certificate names fe_host)"},
      {"verify_identity with a host name the certificate does not name", "hr_user", "127.0.0.1",
       tls(SslMode::verify_identity, "ca.pem"),
       "error 2026: TLS/SSL error: Validation of SSL server certificate failed (check ssl_mode, "
       "ssl_ca and that the "
       "frontend's certificate names fe_host)"},
      {"a login that needs TLS over a plain connection", "hr_tls", "127.0.0.1",
       tls(SslMode::disabled), "error 1045: Access denied for user 'hr_tls'"},
      {"a login that needs a client certificate without one", "hr_x509", "127.0.0.1",
       tls(SslMode::required), "error 1045: Access denied for user 'hr_x509'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::ostringstream out;
    DbHanlder db(login(c.user, c.host, c.settings), out);
    const std::string failure = open(db);
    // A substring match, so text around the diagnostic may vary.
    EXPECT_NE(failure.find(c.diagnostic), std::string::npos) << failure;
    // The password given to login() must not leak into the error text.
    EXPECT_EQ(failure.find("hr-secret"), std::string::npos) << failure;
    EXPECT_EQ(out.str(), "connect failed\n");
  }
}

}  // namespace

namespace {

// The tool itself with the TLS keys of its configuration. The server answers
// the catalog statements with errors, so a run that logs in prints an empty
// report and ends with status 1 (the catalog could not be read); what matters
// here is the login.
class ToolOverTls : public MariaDbTls {
 protected:
  // `tls_keys` is appended to the [common] section as it stands, so it must consist of whole
  // lines; an empty string leaves the TLS keys out. The account is hr_tls, which the server
  // refuses over a plain connection, so a successful login here also implies encryption.
  ProcessResult run_tool(const std::string& host, const std::string& tls_keys) {
    const std::string config = dir_.write(
        "tls.ini", "[common]\nfe_host = " + host + "\nfe_query_port = " + std::to_string(port_) +
                       "\nuser = hr_tls\npassword = hr-secret\ndatabases =\n" + tls_keys);
    return run_program(built_program("healthy_report"), {"--config", config});
  }
  TempDir dir_;
};

TEST_F(ToolOverTls, RequiredConnectsAndRefusedCertificatesEndWithStatusOne) {
  const ProcessResult required = run_tool("127.0.0.1", "ssl_mode = required\n");
  // Status 1 is expected after a login as well as after a refusal, so the start of standard output
  // is what tells the two apart.
  EXPECT_EQ(required.status, 1) << required.err;
  EXPECT_EQ(required.err,
            "healthy_report: the database listing failed: the report is incomplete\n");
  // rfind with position 0 matches only at the very start, making this a prefix test.
  EXPECT_EQ(required.out.rfind("connect successful\n", 0), 0u) << required.out;

  struct Case {
    const char* title;
    const char* host;
    // A std::string, since the CA path is known only at run time.
    std::string keys;
    const char* diagnostic;
  };
  const Case cases[] = {
      {"wrong CA", "127.0.0.1", "ssl_mode = verify_ca\nssl_ca = " + tls_dir_ + "other-ca.pem\n",
       "self-signed certificate in certificate chain"},
      {"wrong host name", "127.0.0.1",
       "ssl_mode = verify_identity\nssl_ca = " + tls_dir_ + "ca.pem\n",
       "Validation of SSL server certificate failed"},
      {"no TLS for a login that needs it", "127.0.0.1", "", "Access denied for user 'hr_tls'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const ProcessResult refused = run_tool(c.host, c.keys);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "connect failed\n");
    // Only the fixed start of the message is compared; the cause is looked for separately below.
    EXPECT_EQ(refused.err.rfind("healthy_report: cannot connect to the frontend at ", 0), 0u)
        << refused.err;
    EXPECT_NE(refused.err.find(c.diagnostic), std::string::npos) << refused.err;
  }
  // Same mode and CA as the "wrong host name" case with only the host changed, which pins that
  // refusal on the name.
  const ProcessResult right_host =
      run_tool("localhost", "ssl_mode = verify_identity\nssl_ca = " + tls_dir_ + "ca.pem\n");
  EXPECT_EQ(right_host.status, 1) << right_host.err;
  EXPECT_EQ(right_host.out.rfind("connect successful\n", 0), 0u) << right_host.out;
}

}  // namespace
