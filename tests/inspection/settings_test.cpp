/*
 * Checks how the text of a configuration file becomes connection settings, warnings about unknown
 * keys and a list of database names. Most tests parse a small text, take its [common] section and
 * hand that to the function under test; others build the section directly to control one value at
 * a time. The file name is passed along at each step because the error messages quote it. Failures
 * are compared as message text, since that text is what tells a user which key to correct.
 */
#include "inspection/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/errors.h"
#include "utils/ini_reader.h"

namespace {

constexpr const char* kFile = "conf.ini";

// Turns a ConfigError into its message so that one comparison checks both that the action throws
// and what it says. The text for no error matches no expected message, and an exception of another
// type is not caught, so it still fails the test.
std::string config_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const ConfigError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(CommonSection, FoundOnlyUnderItsExactName) {
  // Sections that differ in letter case stay separate: the later [Common] must not overwrite
  // `user`.
  const IniConfig config = parse_ini_text("[common]\nuser = u\n[Common]\nuser = x\n", kFile);
  EXPECT_EQ(common_section(config, kFile).at("user"), "u");

  // [DEFAULT] on its own does not stand in for [common], although its keys are passed on to a
  // [common] section that exists.
  for (const std::string text : {"", "[Common]\nuser = u\n", "[ common ]\nuser = u\n", "[COMMON]\n",
                                 "[DEFAULT]\nuser = u\n"}) {
    SCOPED_TRACE(text);
    const IniConfig other = parse_ini_text(text, kFile);
    EXPECT_EQ(config_error([&] { common_section(other, kFile); }),
              "no [common] section in conf.ini");
  }
}

TEST(ConnectionSettings, ReadsTheFourKeys) {
  // Each line carries one reading rule: `user` is inherited from [DEFAULT], FE_HOST is found under
  // its lower-case name, and 09030 is decimal in spite of the leading zero. In the password the
  // quotes are kept, the semicolon starts no comment and %% becomes a single %.
  const IniConfig config = parse_ini_text(
      "[DEFAULT]\nuser = root\n"
      "[common]\nFE_HOST = 127.0.0.1\nfe_query_port = 09030\npassword = \"p;w%%\"\ndatabases =\n",
      kFile);
  const ConnectionSettings settings = connection_settings(common_section(config, kFile), kFile);
  EXPECT_EQ(settings.host, "127.0.0.1");
  EXPECT_EQ(settings.port, 9030);
  EXPECT_EQ(settings.user, "root");
  EXPECT_EQ(settings.password, "\"p;w%\"");
  // The session's database does not come from the `databases` key, which is empty here.
  EXPECT_EQ(settings.database, "_statistics_");
}

TEST(ConnectionSettings, EmptyPasswordIsAllowed) {
  // A key that is present but empty differs from a missing one, which the next test shows to be an
  // error. The port text also shows that a plus sign and surrounding blanks are accepted.
  const IniSection common = {
      {"fe_host", "h"}, {"fe_query_port", " +1 "}, {"user", "u"}, {"password", ""}};
  const ConnectionSettings settings = connection_settings(common, kFile);
  EXPECT_EQ(settings.password, "");
  EXPECT_EQ(settings.port, 1);
}

TEST(ConnectionSettings, MissingKeysAreNamed) {
  const IniSection full = {
      {"fe_host", "h"}, {"fe_query_port", "9030"}, {"user", "u"}, {"password", "p"}};
  for (const std::string key : {"fe_host", "fe_query_port", "user", "password"}) {
    SCOPED_TRACE(key);
    // Starts from the full section each time, so exactly one key is missing and the message can
    // only name that one.
    IniSection common = full;
    common.erase(key);
    EXPECT_EQ(config_error([&] { connection_settings(common, kFile); }),
              "no key '" + key + "' in section [common] of conf.ini");
  }
  // `databases` is not needed for the connection.
  EXPECT_NO_THROW(connection_settings(full, kFile));
}

TEST(ConnectionSettings, PortMustBeATcpPort) {
  // Both ends of the range, 1 and 65535; 0 and 65536 just outside it are among the refused texts
  // below.
  const std::vector<std::pair<std::string, int>> good = {
      {"1", 1}, {"65535", 65535}, {" 9030\t", 9030}};
  for (const auto& [text, port] : good) {
    SCOPED_TRACE(text);
    const IniSection common = {
        {"fe_host", "h"}, {"fe_query_port", text}, {"user", "u"}, {"password", "p"}};
    EXPECT_EQ(connection_settings(common, kFile).port, port);
  }
  // Beyond the range, the whole text must be a number: 9030x and 1e3 must not be read up to their
  // first odd character, and the twenty-digit value must not wrap round into the range.
  for (const std::string text : {"", "0", "-1", "65536", "90 30", "9030x", "port", "1e3",
                                 "99999999999999999999", "9030\n1"}) {
    SCOPED_TRACE(text);
    const IniSection common = {
        {"fe_host", "h"}, {"fe_query_port", text}, {"user", "u"}, {"password", "p"}};
    const std::string message = config_error([&] { connection_settings(common, kFile); });
    // rfind with position 0 finds the text only at the very start, so this is a prefix check that
    // leaves the rest of the message free.
    EXPECT_EQ(
        message.rfind("fe_query_port in section [common] of conf.ini is not a port number", 0), 0u)
        << message;
    // Matters for the value with a line break in it: quoted raw, it would split the message over
    // two lines.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(UnknownKeys, WarnedWithTheClosestKnownKey) {
  // `base` is inherited from [DEFAULT] and is warned about like a key written in [common]. A
  // suggestion is given even for a distant word such as `unrelated`, while `ssl_mode` is known and
  // stays silent.
  const IniConfig config = parse_ini_text(
      "[DEFAULT]\nbase = /etc\n"
      "[common]\nfe_host = h\nfe_query_prot = 9030\nusr = u\npasswd = p\ndatabase = db\n"
      "ssl_mode = required\nunrelated = x\n",
      kFile);
  // In the order of the keys, which are stored folded to lower case.
  EXPECT_EQ(unknown_key_warnings(common_section(config, kFile), kFile),
            (std::vector<std::string>{
                "unknown key 'base' in section [common] of conf.ini is not read (did you mean "
                "'user'?)",
                "unknown key 'database' in section [common] of conf.ini is not read (did you mean "
                "'databases'?)",
                "unknown key 'fe_query_prot' in section [common] of conf.ini is not read (did you "
                "mean 'fe_query_port'?)",
                "unknown key 'passwd' in section [common] of conf.ini is not read (did you mean "
                "'password'?)",
                "unknown key 'unrelated' in section [common] of conf.ini is not read (did you mean "
                "'user'?)",
                "unknown key 'usr' in section [common] of conf.ini is not read (did you mean "
                "'user'?)",
            }));
  // Every key of this [common] section is known, and keys of other sections are not looked at, so
  // `anything` raises no warning.
  const IniConfig known = parse_ini_text(
      "[common]\nfe_host = h\nfe_query_port = 1\nuser = u\npassword = p\ndatabases =\n"
      "ssl_mode = required\nssl_ca = a\nssl_cert = c\nssl_key = k\n[other]\nanything = 1\n",
      kFile);
  EXPECT_EQ(unknown_key_warnings(common_section(known, kFile), kFile), std::vector<std::string>{});
}

// A mistyped TLS key would connect with less protection than asked for.
TEST(UnknownKeys, AnUnknownTlsKeyIsAConfigurationError) {
  // The same function that returns warnings for other unknown keys throws for these. The second
  // line is in upper case to show that the message gives the folded name.
  for (const auto& [line, message] : std::vector<std::pair<std::string, std::string>>{
           {"ssl_moed = verify_identity",
            "unknown key 'ssl_moed' in section [common] of conf.ini: a TLS key the tool does not "
            "know is refused (did you mean 'ssl_mode'?)"},
           {"SSL_CA_FILE = ca.pem",
            "unknown key 'ssl_ca_file' in section [common] of conf.ini: a TLS key the tool does "
            "not know is refused (did you mean 'ssl_ca'?)"},
       }) {
    SCOPED_TRACE(line);
    const IniConfig config = parse_ini_text("[common]\nfe_host = h\n" + line + "\n", kFile);
    EXPECT_EQ(config_error([&] { unknown_key_warnings(common_section(config, kFile), kFile); }),
              message);
  }
}

TEST(DatabaseList, CutAtEveryComma) {
  // An empty value is no names at all, not one empty name; otherwise n commas give n + 1 names.
  // Blanks, empty names and repeats are kept as written, so "a, b" asks for a database whose name
  // starts with a blank.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a, b", {"a", " b"}},
      {"a,,a", {"a", "", "a"}},
      {",", {"", ""}},
      {" ", {" "}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {"db one,db\ntwo", {"db one", "db\ntwo"}},
  };
  for (const auto& [value, names] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(database_list(value), names);
  }
}

}  // namespace
