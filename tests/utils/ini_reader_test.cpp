/*
 * Pins down the INI dialect that parse_ini_text and Parser accept, and the exact wording of the
 * errors they raise. Most cases go through parse_ini_text on in-memory text, with "f.ini" as the
 * name that messages start with. The ParserFile tests write real files into a temporary directory
 * and read them through Parser. Accepted input is compared as a whole IniConfig or key by key.
 * Refused input goes through the two helpers that turn a ConfigError into its message, so one
 * comparison covers both the refusal and its text.
 */
#include "utils/ini_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "utils/errors.h"

namespace {

// The message of the ConfigError that reading `text` raises, or "(accepted)".
std::string config_error(const std::string& text) {
  // Only ConfigError is turned into text. An exception of another type leaves the helper and fails
  // the calling test, so a wrong exception type can't pass as a refusal.
  try {
    parse_ini_text(text, "f.ini");
  } catch (const ConfigError& error) {
    return error.what();
  }
  // No expected message equals this text, so input that is accepted by mistake shows up as a plain
  // mismatch.
  return "(accepted)";
}

// The same for reading the file at `path`.
std::string config_file_error(const std::string& path) {
  try {
    Parser(path);
  } catch (const ConfigError& error) {
    return error.what();
  }
  return "(accepted)";
}

// One accepted input. The name appears in failure output through SCOPED_TRACE, since all the cases
// share one loop.
struct ReadCase {
  std::string name;
  std::string text;
  // The finished result: keys folded, DEFAULT keys merged into each section, references expanded.
  // DEFAULT itself is not listed as a section.
  IniConfig expected;
};

TEST(ParseIniText, ReadsTheDialect) {
  // A line continues a value only when it is indented deeper than its key line: with "a" at two
  // blanks, "two" at three continues it, while "b" at two and "c" at one start new keys. The NUL
  // case passes its length, 12, because a std::string built from the bare literal would stop at
  // the NUL. Keys are expected in folded form, and a reference such as %(HOST)s is folded before
  // it is looked up.
  const std::vector<ReadCase> cases = {
      {"empty file", "", {}},
      {"only comments and blanks", "# a\n; b\n\n   \n", {}},
      {"section without keys", "[s]\n", {{"s", {}}}},
      {"both delimiters, first one counts",
       "[s]\na = 1\nb: 2\nc = x:y=z\nd : e = f\nurl=http://h:80/\n",
       {{"s", {{"a", "1"}, {"b", "2"}, {"c", "x:y=z"}, {"d", "e = f"}, {"url", "http://h:80/"}}}}},
      {"blanks around key and value dropped",
       "[s]\n  \tkey  =   value with  blanks \t\n",
       {{"s", {{"key", "value with  blanks"}}}}},
      {"unicode blanks are blanks",
       "[s]\n\u3000key\u00a0=\u2003value\u2028\n",
       {{"s", {{"key", "value"}}}}},
      {"empty value", "[s]\npassword =\nuser=\n", {{"s", {{"password", ""}, {"user", ""}}}}},
      {"keys fold to lower case",
       "[common]\nFE_HOST = h\nUser = u\nÄRGER = x\n",
       {{"common", {{"fe_host", "h"}, {"user", "u"}, {"ärger", "x"}}}}},
      // Dotted capital I lowers to two code points; capital sigma takes its
      // final form at the end of a word. Neither collides with a plain key.
      {"keys fold by full Unicode lower case",
       "[s]\nİ = 1\ni = 2\nΟΔΟΣ = 3\nοδοσ = 4\nΣ = 5\n",
       {{"s", {{"i\u0307", "1"}, {"i", "2"}, {"οδος", "3"}, {"οδοσ", "4"}, {"σ", "5"}}}}},
      {"section names are exact",
       "[Common]\na=1\n[common]\na=2\n[ common ]\na=3\n",
       {{"Common", {{"a", "1"}}}, {"common", {{"a", "2"}}}, {" common ", {{"a", "3"}}}}},
      {"remark after the header",
       "[common] ; main section\na=1\n[x]]y] z\nb=2\n",
       {{"common", {{"a", "1"}}}, {"x]]y", {{"b", "2"}}}}},
      {"indented header", "  [s]\na = 1\n", {{"s", {{"a", "1"}}}}},
      {"quotes and backslashes are plain",
       "[s]\npassword = \"p w\"\nb = 'x'\\n\n",
       {{"s", {{"password", "\"p w\""}, {"b", "'x'\\n"}}}}},
      {"no comments after a value",
       "[s]\na = 1 ; one\nb = x # y\n",
       {{"s", {{"a", "1 ; one"}, {"b", "x # y"}}}}},
      {"indented comment lines are comments", "[s]\n  # c\n\t; d\na=1\n", {{"s", {{"a", "1"}}}}},
      {"continuation lines",
       "[s]\na = one\n  two\n\tthree\nb = x\n",
       {{"s", {{"a", "one\ntwo\nthree"}, {"b", "x"}}}}},
      {"continuation of an empty first line", "[s]\na =\n  two\n", {{"s", {{"a", "\ntwo"}}}}},
      {"blank lines inside a value stay, at the end they go",
       "[s]\na = one\n\n  two\n\n\nb = x\n\n",
       {{"s", {{"a", "one\n\ntwo"}, {"b", "x"}}}}},
      {"comment between continuation lines is dropped",
       "[s]\na = one\n# c\n  two\n",
       {{"s", {{"a", "one\ntwo"}}}}},
      {"continuation depth is relative to the key line",
       "[s]\n  a = one\n   two\n  b = x\n c = y\n",
       {{"s", {{"a", "one\ntwo"}, {"b", "x"}, {"c", "y"}}}}},
      {"an indented key line continues the one above",
       "[s]\na = 1\n  b = 2\n",
       {{"s", {{"a", "1\nb = 2"}}}}},
      {"a header is never a continuation target",
       "[s]\n  [t]\n  a = 1\n",
       {{"s", {}}, {"t", {{"a", "1"}}}}},
      {"CR LF lines",
       "[common]\r\nuser = u\r\npassword = p\r\n  more\r\n",
       {{"common", {{"user", "u"}, {"password", "p\nmore"}}}}},
      {"lone CR lines",
       "[common]\ruser = u\rpassword = p\r",
       {{"common", {{"user", "u"}, {"password", "p"}}}}},
      {"no final line break", "[s]\na = 1", {{"s", {{"a", "1"}}}}},
      {"DEFAULT lends its keys; own key wins",
       "[DEFAULT]\nuser = d\nport = 1\n[common]\nuser = c\n[other]\n",
       {{"common", {{"user", "c"}, {"port", "1"}}}, {"other", {{"user", "d"}, {"port", "1"}}}}},
      {"a second DEFAULT header adds to the first",
       "[DEFAULT]\na=1\n[s]\n[DEFAULT]\nb=2\n",
       {{"s", {{"a", "1"}, {"b", "2"}}}}},
      {"a section may repeat a DEFAULT key", "[DEFAULT]\na=1\n[s]\na=2\n", {{"s", {{"a", "2"}}}}},
      {"lower-case default is an ordinary section",
       "[default]\na=1\n[s]\n",
       {{"default", {{"a", "1"}}}, {"s", {}}}},
      {"percent expansion",
       "[s]\npassword = 100%%\nhost = h\nurl = %(HOST)s:%(port)s/%%x\nport = 9\n",
       {{"s", {{"password", "100%"}, {"host", "h"}, {"url", "h:9/%x"}, {"port", "9"}}}}},
      {"reference resolved from DEFAULT, in the section's scope",
       "[DEFAULT]\nurl = %(host)s\nhost = d\n[s]\nhost = s\n[t]\n",
       {{"s", {{"url", "s"}, {"host", "s"}}}, {"t", {{"url", "d"}, {"host", "d"}}}}},
      {"doubled percent inside a referenced value",
       "[s]\na = %(b)s\nb = 5%%\n",
       {{"s", {{"a", "5%"}, {"b", "5%"}}}}},
      {"a reference may span a continuation",
       "[s]\na = x\n  y\nb = [%(a)s]\n",
       {{"s", {{"a", "x\ny"}, {"b", "[x\ny]"}}}}},
      {"NUL and other bytes are plain text",
       std::string("[s]\na = x\0y\n", 12),
       {{"s", {{"a", std::string("x\0y", 3)}}}}},
      {"other line separators do not end a line",
       "[s]\na = x\x0by\u2028z\n",
       {{"s", {{"a", "x\x0by\u2028z"}}}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An unexpected ConfigError is recorded against the current case and the loop goes on.
    // Uncaught, it would end the test and hide the cases that follow.
    try {
      EXPECT_EQ(parse_ini_text(c.text, "f.ini"), c.expected);
    } catch (const ConfigError& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

// CR LF and LF files read the same.
TEST(ParseIniText, LineEndsDoNotMatter) {
  // Puts a line break in every position that matters: after a header, inside a continued value, on
  // a blank line within the value, and around a comment that follows it.
  const std::string lf = "[DEFAULT]\nx = 1\n[common]\nfe_host = h\npassword = a\n  b\n\n  c\n# c\n";
  std::string crlf;
  std::string cr;
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  // The LF reading is the reference for the other two. Values must match as well, so a break
  // inside a value is stored as a plain LF whatever the file uses.
  const IniConfig expected = parse_ini_text(lf, "f.ini");
  EXPECT_EQ(parse_ini_text(crlf, "f.ini"), expected);
  EXPECT_EQ(parse_ini_text(cr, "f.ini"), expected);
  // Checks the reference itself, as three readings that were wrong in the same way would still be
  // equal. The blank line inside the value stays, and the comment after it adds nothing.
  EXPECT_EQ(expected.at("common").at("password"), "a\nb\n\nc");
}

// Builds a section where each key refers to the next and the last holds plain text. For 2 it gives
// k0 = %(k1)s, k1 = %(k2)s, k2 = end, so expanding k0 follows exactly `references` links.
std::string chain_of_references(int references) {
  std::string text = "[s]\n";
  for (int i = 0; i < references; ++i) {
    text += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s\n";
  }
  return text + "k" + std::to_string(references) + " = end\n";
}

TEST(ParseIniText, TenNestedReferencesResolveElevenFail) {
  const IniConfig ten = parse_ini_text(chain_of_references(10), "f.ini");
  EXPECT_EQ(ten.at("s").at("k0"), "end");
  // With 11 links only k0 goes over the limit, as k1 needs just ten. Together with the case above,
  // this fixes the limit at exactly ten.
  const std::string eleven = config_error(chain_of_references(11));
  EXPECT_NE(eleven.find("nested more than 10"), std::string::npos) << eleven;
}

// One refused input, used for the general errors and for those about secrets.
struct ErrorCase {
  std::string name;
  std::string text;
  std::string message;  // the whole message, file name first
};

TEST(ParseIniText, RefusesBrokenFiles) {
  // Line-level errors carry a line number that counts blank lines and comments, with CR LF as one
  // break. Expansion errors here name the section and key instead, and blame the key being
  // expanded: with a = %(b)s and b = 5%x, the message is about a. A self reference has no error of
  // its own; it runs into the nesting limit. An unclosed or empty bracket pair is treated as a key
  // line, which decides the message it gets.
  const std::vector<ErrorCase> cases = {
      {"key before any section", "# c\n\nfe_host = x\n[s]\n",
       "f.ini:3: key line before any section header: 'fe_host = x'"},
      {"no delimiter", "[s]\na = 1\njust words\n",
       "f.ini:3: line has no '=' or ':' between a key and its value: 'just words'"},
      {"nothing before the delimiter", "[s]\n = 1\n",
       "f.ini:2: no key before the delimiter: '= 1'"},
      {"nothing before a colon", "[s]\n\t: 1\n", "f.ini:2: no key before the delimiter: ': 1'"},
      {"empty brackets are not a header", "[s]\n[]\n",
       "f.ini:2: line has no '=' or ':' between a key and its value: '[]'"},
      {"unclosed header", "[s\n", "f.ini:1: key line before any section header: '[s'"},
      {"duplicate section", "[s]\na=1\n[t]\n[s]\n", "f.ini:4: section [s] given twice"},
      {"duplicate key after folding", "[s]\nuser = a\nUSER = b\n",
       "f.ini:3: key 'user' given twice in section [s]"},
      {"duplicate key with the other delimiter", "[s]\na = 1\na: 2\n",
       "f.ini:3: key 'a' given twice in section [s]"},
      {"duplicate key across DEFAULT headers", "[DEFAULT]\na=1\n[s]\n[DEFAULT]\nA=2\n",
       "f.ini:5: key 'a' given twice in section [DEFAULT]"},
      {"byte-order mark", "\xEF\xBB\xBF[common]\nuser = u\n",
       "f.ini:1: the file starts with a byte-order mark, so its first line is not a section "
       "header"},
      {"invalid UTF-8", "[s]\na = 1\nb = \xFF\n", "f.ini:3: text is not valid UTF-8"},
      {"encoded surrogate", "[s]\r\nb = \xED\xA0\x80\r\n", "f.ini:2: text is not valid UTF-8"},
      {"truncated sequence at the end", "[s]\nb = \xC3", "f.ini:2: text is not valid UTF-8"},
      {"single percent", "[s]\npass = 50%off\n",
       "f.ini: section [s], key pass: '%' must be followed by '%' or '(', found: '%off'"},
      {"percent at the end", "[s]\na = 5%\n",
       "f.ini: section [s], key a: '%' must be followed by '%' or '(', found: '%'"},
      {"bad percent in an unused section", "[common]\nuser=u\n[other]\nx = a % b\n",
       "f.ini: section [other], key x: '%' must be followed by '%' or '(', found: '% b'"},
      {"bad percent in DEFAULT", "[DEFAULT]\nx = %d\n",
       "f.ini: section [DEFAULT], key x: '%' must be followed by '%' or '(', found: '%d'"},
      {"reference without closing", "[s]\na = %(b\nb = 1\n",
       "f.ini: section [s], key a: bad reference '%(b'"},
      {"reference without s", "[s]\na = %(b)d\nb = 1\n",
       "f.ini: section [s], key a: bad reference '%(b)d'"},
      {"empty reference", "[s]\na = %()s\n", "f.ini: section [s], key a: bad reference '%()s'"},
      {"missing key", "[s]\na = %(nope)s\n",
       "f.ini: section [s], key a: reference to a missing key 'nope'"},
      {"key of another section is not seen", "[t]\nb = 1\n[s]\na = %(b)s\n",
       "f.ini: section [s], key a: reference to a missing key 'b'"},
      {"self reference", "[s]\na = %(a)s\n",
       "f.ini: section [s], key a: references nested more than 10 deep"},
      {"a referenced value with a bad percent", "[s]\na = %(b)s\nb = 5%x\n",
       "f.ini: section [s], key a: '%' must be followed by '%' or '(', found: '%x'"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(config_error(c.text), c.message);
  }
}

// A secret's value is never quoted: the message names the file, the line and
// the key. Each case's secret text is "S3cr" followed by something.
TEST(ParseIniText, SecretsAreNeverQuoted) {
  // Unlike the expansion errors above, these carry a line number in place of the quoted value.
  // Hiding also applies to a key that merely refers to a secret: login is an ordinary key, but the
  // bad text comes from password. For a missing key, even the name looked up is left out, because
  // it is part of the secret's value.
  const std::vector<ErrorCase> cases = {
      {"single percent", "[s]\npassword = %S3cret!\n",
       "f.ini:2: section [s], key password: '%' must be followed by '%' or '(' (the value is not "
       "shown)"},
      {"bad reference", "[s]\na = 1\nPassword = x%(S3cr\n",
       "f.ini:3: section [s], key password: bad reference (the value is not shown)"},
      {"missing key", "[s]\ndb_password = %(S3cret)s\n",
       "f.ini:2: section [s], key db_password: reference to a missing key (the value is not "
       "shown)"},
      {"lent by DEFAULT", "[DEFAULT]\n\npassword = S3cr%t\n[common]\n",
       "f.ini:3: section [DEFAULT], key password: '%' must be followed by '%' or '(' (the value is "
       "not shown)"},
      {"referenced by another key", "[s]\nlogin = %(password)s@h\npassword = S3cr%t\n",
       "f.ini:2: section [s], key login: '%' must be followed by '%' or '(' (the value is not "
       "shown)"},
      {"key line before any section", "password = S3cret\n[s]\n",
       "f.ini:1: key line before any section header: (a secret's line, not shown)"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = config_error(c.text);
    EXPECT_EQ(message, c.message);
    // Independent of the table: it still fails if an expected message is edited to contain the
    // secret.
    EXPECT_EQ(message.find("S3cr"), std::string::npos);
  }
}

// Ten references per key over many levels would expand to gigabytes; the
// cap ends the expansion as soon as a value passes 64 KiB.
TEST(ParseIniText, ExpandedValuesAreCapped) {
  std::string bomb = "[s]\nk0 = xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
  // Ten levels keep k10 at ten nested references, which the nesting limit allows, so the size cap
  // is what has to stop it. Each level multiplies the length by ten, so k10 would hold 10^10
  // copies of k0.
  for (int level = 1; level <= 10; ++level) {
    std::string line = "k" + std::to_string(level) + " = ";
    for (int i = 0; i < 10; ++i) line += "%(k" + std::to_string(level - 1) + ")s";
    bomb += line + "\n";
  }
  // k5 to k9 are too long as well, each holding at least 100,000 copies of k0, yet k10 is the key
  // named. A change in the order in which keys are expanded can therefore change this message.
  EXPECT_EQ(config_error(bomb),
            "f.ini: section [s], key k10: the value is longer than 64 KiB once its references are "
            "expanded");

  // 65,534 characters plus the two of b make exactly 65,536, which is accepted. With "yyz" the
  // total is 65,537 and the same line is refused, so the cap is inclusive.
  const std::string exactly(64 * 1024 - 2, 'x');
  const IniConfig at_the_cap = parse_ini_text("[s]\na = " + exactly + "%(b)s\nb = yy\n", "f.ini");
  EXPECT_EQ(at_the_cap.at("s").at("a").size(), 64u * 1024);
  EXPECT_EQ(config_error("[s]\na = " + exactly + "%(b)s\nb = yyz\n"),
            "f.ini: section [s], key a: the value is longer than 64 KiB once its references are "
            "expanded");
}

// Many DEFAULT keys and many sections: each lent key is expanded once unless
// a section changes what it refers to, and the sections share the rest.
TEST(ParseIniText, LentKeysCostGrowsWithTheFile) {
  std::string text = "[DEFAULT]\nhost = d\n";
  // 4000 lent keys in 4000 sections make 16 million pairs. Expanding or copying each pair
  // separately is the cost that the time limit below is meant to catch.
  for (int i = 0; i < 4000; ++i)
    text += "k" + std::to_string(i) + " = %(host)s:" + std::to_string(i) + "\n";
  for (int i = 0; i < 4000; ++i)
    text += "[s" + std::to_string(i) + "]\nown = " + std::to_string(i) + "\n";
  // The only section that overrides host, and so the only one whose lent values have to differ
  // from the shared ones.
  text += "[moved]\nhost = m\n";
  const auto start = std::chrono::steady_clock::now();
  const IniConfig config = parse_ini_text(text, "f.ini");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  // The 4000 numbered sections plus [moved]; DEFAULT is not counted.
  EXPECT_EQ(config.section_names().size(), 4001u);
  EXPECT_EQ(config.at("s17").at("k3999"), "d:3999");
  EXPECT_EQ(config.at("s17").at("own"), "17");
  // A section that sets a key the lent values refer to reads them its way.
  EXPECT_EQ(config.at("moved").at("k5"), "m:5");
  // The override in [moved] must not leak into values that other sections share.
  EXPECT_EQ(config.at("s3").at("k5"), "d:5");
}

TEST(ParseIniText, ExpansionErrorsAnywhereFailTheFile) {
  // A lent value that is fine in DEFAULT but nests too deep, or grows too
  // long, in the one section that changes what it refers to.
  std::string deep = "[DEFAULT]\na = %(b)s\nb = x\n[fine]\n[s]\nb = %(c)s\n";
  // Builds c, cc and so on up to nine letters, each referring to the name one letter longer. In
  // [s], b needs one link to reach c and nine more to reach the ten-letter key, which makes ten
  // and is allowed. The lent a adds one more and fails, although in DEFAULT and [fine] it needs a
  // single link.
  for (int i = 0; i < 9; ++i)
    deep += "c" + std::string(i, 'c') + " = %(cc" + std::string(i, 'c') + ")s\n";
  deep += "cccccccccc = end\n";
  EXPECT_EQ(config_error(deep), "f.ini: section [s], key a: references nested more than 10 deep");

  // 40 KiB is within the cap for b itself, but a repeats it twice and reaches 80 KiB. In DEFAULT
  // the same a is just "xx".
  const std::string half(40 * 1024, 'x');
  EXPECT_EQ(config_error("[DEFAULT]\na = %(b)s%(b)s\nb = x\n[fine]\n[s]\nb = " + half + "\n"),
            "f.ini: section [s], key a: the value is longer than 64 KiB once its references are "
            "expanded");

  // Every section changes the key that all lent values refer to: the values
  // of the whole file have a cap too.
  std::string wide = "[DEFAULT]\nx = 1\n";
  // Every section overrides x, so no lent value can be shared and 16 million separate values are
  // needed. Their text is one character each, about 16,000,000 bytes against a cap of 16,777,216,
  // so the refusal depends on the total counting more than the value text.
  for (int i = 0; i < 4000; ++i) wide += "k" + std::to_string(i) + " = %(x)s\n";
  for (int i = 0; i < 4000; ++i) wide += "[s" + std::to_string(i) + "]\nx = 2\n";
  EXPECT_EQ(config_error(wide), "f.ini: the values expand to more than 16 MiB in all");
}

// Same content as the byte-order mark case above without the three leading bytes, which shows that
// they alone cause that refusal.
TEST(ParseIniText, FileWithoutByteOrderMarkIsRead) {
  const IniConfig config = parse_ini_text("[common]\nuser = u\n", "f.ini");
  EXPECT_EQ(config.at("common").at("user"), "u");
}

// Gives each test its own empty directory, since gtest builds a new fixture object per test. Tests
// can therefore reuse names such as config.ini without seeing each other's files.
class ParserFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be a writable array: mkdtemp replaces the six trailing X characters in place with the
    // name it picked.
    char pattern[] = "/tmp/ini_reader_test.XXXXXX";
    // A fatal failure here skips the test body, so no test runs with an empty dir_.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes links and FIFOs themselves without following or opening them.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned. Binary mode keeps CR LF as given, and opening truncates an existing
    // file, which lets a test replace its content.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(ParserFile, ReadsTheNamedFile) {
  const std::string path = write("config.ini", "[common]\nfe_host = h\n[DEFAULT]\nuser = u\n");
  const IniConfig config = Parser(path);
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // macro arguments.
  EXPECT_EQ(config, (IniConfig{{"common", {{"fe_host", "h"}, {"user", "u"}}}}));
}

TEST_F(ParserFile, PathIsUsedAsWritten) {
  write("-", "[common]\nuser = dash\n");
  write("~", "[common]\nuser = tilde\n");
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the checks.
  const std::string old_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  IniConfig dash;
  IniConfig tilde;
  // Catching the error lets control reach the line that restores the working directory even when a
  // read fails.
  try {
    dash = Parser("-");
    tilde = Parser("~");
  } catch (const ConfigError& error) {
    ADD_FAILURE() << error.what();
  }
  // Must happen before TearDown deletes dir_; otherwise later tests would run from a directory
  // that no longer exists.
  std::filesystem::current_path(old_dir);
  EXPECT_EQ(dash["common"]["user"], "dash");
  EXPECT_EQ(tilde["common"]["user"], "tilde");
}

TEST_F(ParserFile, UnreadableFilesAreConfigErrors) {
  // The reasons are the system's own texts for ENOENT and EISDIR. They are searched for, not
  // compared whole, so the wording around them is free.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir_ + "/missing.ini", "No such file or directory"},
      {dir_, "Is a directory"},
      {dir_ + "/missing/x.ini", "No such file or directory"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const std::string message = config_file_error(path);
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
  }
}

// Only regular files are read, and only up to 1 MiB: a device or a FIFO
// would never end (or never start).
TEST_F(ParserFile, RefusesWhatIsNotABoundedRegularFile) {
  // Nothing ever writes to this FIFO, and a plain blocking open for reading would wait for a
  // writer. A reader that does so hangs the test instead of failing it.
  const std::string fifo = dir_ + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Valid INI text whose filler sits in a comment, so size is the only reason to refuse it. The
  // filler alone is 1 MiB, and the lines before it push the file over.
  const std::string big =
      write("big.ini", "[common]\nuser = u\n# " + std::string(1024 * 1024, 'x') + "\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev/zero", "cannot read configuration file /dev/zero: not a regular file"},
      {fifo, "cannot read configuration file " + fifo + ": not a regular file"},
      {big, "cannot read configuration file " + big + ": the file is larger than 1024 KiB"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(config_file_error(path), message);
  }
  // The filler continues this comment until the file is exactly 1,048,576 bytes, which is still
  // accepted. The last line has no line break, as one more byte would pass the cap.
  const std::string at_the_cap = "[common]\nuser = u\n#";
  const std::string path =
      write("cap.ini", at_the_cap + std::string(1024 * 1024 - at_the_cap.size(), 'x'));
  EXPECT_EQ(Parser(path).at("common").at("user"), "u");
  // A link to a regular file is read like the file.
  const std::string link = dir_ + "/link.ini";
  // The regular-file check has to look at the link's target, not at the link itself.
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(Parser(link).at("common").at("user"), "u");
}

TEST_F(ParserFile, ErrorsNameTheFile) {
  const std::string path = write("bad.ini", "[s]\r\n[s]\r\n");
  EXPECT_EQ(config_file_error(path), path + ":2: section [s] given twice");
}

// Each call reads the file afresh.
TEST_F(ParserFile, NothingIsCached) {
  const std::string path = write("config.ini", "[common]\nuser = a\n");
  EXPECT_EQ(Parser(path).at("common").at("user"), "a");
  // Same path and same length as before, so a cache that goes by name or size would return the old
  // user.
  write("config.ini", "[common]\nuser = b\n");
  EXPECT_EQ(Parser(path).at("common").at("user"), "b");
}

}  // namespace
