/*
 * Checks how the TLS keys of the [common] section become connection settings, and which
 * combinations are refused. Each test passes its lines through read, which parses them and hands
 * the section to tls_settings, so whatever is refused surfaces as a ConfigError with its full
 * message. The tests move from accepted settings, through keys that contradict each other, to the
 * files the keys name, which have to exist on disk and are created in a temporary folder.
 */
#include "inspection/tls_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "support/process.h"
#include "utils/errors.h"

namespace {

// The configuration is parsed from memory; this name appears in the expected error messages.
constexpr const char* kFile = "conf.ini";

TlsSettings read(const std::string& common_text) {
  const IniConfig config = parse_ini_text("[common]\n" + common_text, kFile);
  return tls_settings(config.at("common"), kFile);
}

TEST(TlsConfig, NoKeysIsAPlainConnection) {
  const TlsSettings tls = read("fe_host = h\n");
  EXPECT_EQ(tls.mode, SslMode::disabled);
  // The joined text is empty only if all three paths are.
  EXPECT_EQ(tls.ca + tls.cert + tls.key, "");
}

TEST(TlsConfig, ReadsEveryModeAndTheFiles) {
  const std::pair<const char*, SslMode> modes[] = {{"disabled", SslMode::disabled},
                                                   {"preferred", SslMode::preferred},
                                                   {"required", SslMode::required},
                                                   {"verify_ca", SslMode::verify_ca},
                                                   {"verify_identity", SslMode::verify_identity}};
  TempDir dir;
  // The space in the name shows that a value runs to the end of its line.
  const std::string ca = dir.write("c a.pem", "CA\n");
  const std::string cert = dir.write("c.pem", "certificate\n");
  const std::string key = dir.write("k.pem", "key\n");
  for (const auto& [text, mode] : modes) {
    SCOPED_TRACE(text);
    // Files given together with the mode disabled are an error, so that mode is read without them.
    // SSL_CERT is in capitals because key names match in any case, unlike the mode values, where
    // REQUIRED is refused.
    const std::string files =
        mode == SslMode::disabled
            ? ""
            : "ssl_ca = " + ca + "\nSSL_CERT = " + cert + "\nssl_key = " + key + "\n";
    const TlsSettings tls = read(std::string("ssl_mode = ") + text + "\n" + files);
    EXPECT_EQ(tls.mode, mode);
    if (mode != SslMode::disabled) {
      EXPECT_EQ(tls.ca, ca);
      EXPECT_EQ(tls.cert, cert);
      EXPECT_EQ(tls.key, key);
    }
  }
  // Only verify_ca insists on ssl_ca; verify_identity is accepted without it.
  EXPECT_EQ(read("ssl_mode = verify_identity\n").ca, "");  // the system's trusted CAs
}

TEST(TlsConfig, RefusesWhatCannotBeMeant) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each message names the key at fault and, where there is one, the missing partner or the modes
  // to choose from. The sixth case gives both ssl_cert and ssl_key, so the pair is complete and
  // the disabled mode is what gets reported. An unset mode and an explicit disabled have different
  // messages.
  const Case cases[] = {
      {"ssl_mode = REQUIRED\n",
       "ssl_mode in section [common] of conf.ini is not one of disabled preferred required "
       "verify_ca verify_identity"},
      {"ssl_mode =\n",
       "ssl_mode in section [common] of conf.ini is not one of disabled preferred required "
       "verify_ca "
       "verify_identity"},
      {"ssl_mode = required\nssl_cert = c.pem\n",
       "ssl_cert in section [common] of conf.ini needs its partner key ssl_key"},
      {"ssl_mode = required\nssl_key = k.pem\n",
       "ssl_key in section [common] of conf.ini needs its partner key ssl_cert"},
      {"ssl_ca = ca.pem\n",
       "ssl_ca in section [common] of conf.ini is given but ssl_mode is not set: set ssl_mode to "
       "preferred, required, "
       "verify_ca or verify_identity"},
      {"ssl_mode = disabled\nssl_cert = c.pem\nssl_key = k.pem\n",
       "ssl_cert in section [common] of conf.ini is given but ssl_mode is disabled: set ssl_mode "
       "to preferred, "
       "required, verify_ca or verify_identity"},
      {"ssl_mode = verify_ca\n",
       "ssl_mode in section [common] of conf.ini is verify_ca, which needs ssl_ca: the file of the "
       "CA that signed the "
       "frontend's certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      read(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}

// The library would open these files itself and wait on a FIFO for ever:
// each is checked first, without waiting, as the configuration file is.
TEST(TlsConfig, NamedFilesMustBeReadableRegularFilesOfBoundedSize) {
  TempDir dir;
  const std::string good = dir.write("good.pem", "PEM\n");
  const std::string fifo = dir.path() + "/fifo.pem";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // Mode 0600 lets the owner read it, so it is refused for its type and not its permissions.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The limit is inclusive: 1048576 bytes pass, one more is refused.
  const std::string large = dir.write("large.pem", std::string(1024 * 1024 + 1, 'x'));
  const std::string largest = dir.write("largest.pem", std::string(1024 * 1024, 'x'));
  struct Case {
    std::string key;
    std::string path;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {"ssl_ca", fifo, "not a regular file"},
      {"ssl_ca", "/dev/zero", "not a regular file"},
      {"ssl_ca", dir.path(), "Is a directory"},
      {"ssl_ca", dir.path() + "/missing.pem", "No such file or directory"},
      {"ssl_ca", large, "the file is larger than 1024 KiB"},
      {"ssl_ca", largest, ""},
      {"ssl_cert", fifo, "not a regular file"},
      {"ssl_key", fifo, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.path);
    // Certificate and key start out valid, so the file under test is the only one that can be
    // refused.
    std::string keys = "ssl_mode = required\nssl_cert = " + good + "\nssl_key = " + good + "\n";
    keys += c.key == "ssl_ca" ? "ssl_ca = " + c.path + "\n" : "";
    // The 3 is the length of " = ", so the whole setting is swapped and its partner key stays in
    // place.
    if (c.key != "ssl_ca")
      keys.replace(keys.find(c.key + " = " + good), c.key.size() + 3 + good.size(),
                   c.key + " = " + c.path);
    const auto started = std::chrono::steady_clock::now();
    try {
      const TlsSettings tls = read(keys);
      // Reached only when the settings were accepted, which is right only for a case with an empty
      // reason.
      EXPECT_EQ(c.reason, "") << "accepted";
    } catch (const ConfigError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot read the file " + c.path + " named by " + c.key +
                                               " in section [common] of conf.ini: " + c.reason);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

}  // namespace
