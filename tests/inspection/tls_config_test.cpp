#include "inspection/tls_config.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/errors.h"

namespace {

constexpr const char* kFile = "conf.ini";

TlsSettings read(const std::string& common_text) {
  const IniConfig config = parse_ini_text("[common]\n" + common_text, kFile);
  return tls_settings(config.at("common"), kFile);
}

TEST(TlsConfig, NoKeysIsAPlainConnection) {
  const TlsSettings tls = read("fe_host = h\n");
  EXPECT_EQ(tls.mode, SslMode::disabled);
  EXPECT_EQ(tls.ca + tls.cert + tls.key, "");
}

TEST(TlsConfig, ReadsEveryModeAndTheFiles) {
  const std::pair<const char*, SslMode> modes[] = {{"disabled", SslMode::disabled},
                                                   {"preferred", SslMode::preferred},
                                                   {"required", SslMode::required},
                                                   {"verify_ca", SslMode::verify_ca},
                                                   {"verify_identity", SslMode::verify_identity}};
  for (const auto& [text, mode] : modes) {
    SCOPED_TRACE(text);
    const std::string files =
        mode == SslMode::disabled ? "" : "ssl_ca = /c a.pem\nSSL_CERT = c.pem\nssl_key = k.pem\n";
    const TlsSettings tls = read(std::string("ssl_mode = ") + text + "\n" + files);
    EXPECT_EQ(tls.mode, mode);
    if (mode != SslMode::disabled) {
      EXPECT_EQ(tls.ca, "/c a.pem");
      EXPECT_EQ(tls.cert, "c.pem");
      EXPECT_EQ(tls.key, "k.pem");
    }
  }
  EXPECT_EQ(read("ssl_mode = verify_identity\n").ca, "");  // the system's trusted CAs
}

TEST(TlsConfig, RefusesWhatCannotBeMeant) {
  struct Case {
    const char* text;
    const char* error;
  };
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

}  // namespace
