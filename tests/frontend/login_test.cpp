// Logging in and the commands other than statements.

#include "fixtures.h"
#include "support/process.h"

using minitest::Cell;
using minitest::Client;
using minitest::connect_ok;
using minitest::Login;
using minitest::Reply;

namespace {

// Describes a single database, so a client that got in sees exactly one row from SHOW PROC '/dbs'.
// The outermost braces after "databases" make the list and the next pair makes its one object;
// with one pair less the value would turn into an object.
nlohmann::json cluster_with_login(const std::string& user, const std::string& password) {
  return {{"user", user}, {"password", password}, {"databases", {{{"id", "1"}, {"name", "db"}}}}};
}

TEST(Login, RightAndWrongCredentials) {
  struct Case {
    const char* configured_password;
    const char* user;
    const char* password;
    bool accepted;
  };
  // The refused rows differ from the accepted ones in one point each: letter case, nothing sent, a
  // trailing space, the user, or a password where none is configured. The last row takes quotes, a
  // semicolon and non-ASCII letters through the description and the login unchanged.
  const Case cases[] = {
      {"secret", "root", "secret", true},
      {"secret", "root", "Secret", false},
      {"secret", "root", "", false},
      {"secret", "root", "secret ", false},
      {"secret", "admin", "secret", false},
      {"", "root", "", true},
      {"", "root", "x", false},
      {"pä;ss\"wörd", "root", "pä;ss\"wörd", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / '" + c.password + "' against '" + c.configured_password +
                 "'");
    // The configured user is root in each case, so the row with admin fails on the name although
    // its password is right.
    FrontendProcess fe(cluster_with_login("root", c.configured_password));
    Client client;
    Login login;
    login.port = fe.port();
    login.user = c.user;
    login.password = c.password;
    Reply r = client.connect(login);
    if (c.accepted) {
      EXPECT_EQ(r.error, 0u) << r.message;
      // Shows that the connection can be used after the login, not merely that the login was
      // answered.
      EXPECT_EQ(client.query("SHOW PROC '/dbs';").rows.size(), 1u);
    } else {
      // 1045 with SQL state 28000 is what MySQL servers send for denied access. The message has to
      // name the user as the client sent it; the rest of its text is left open.
      EXPECT_EQ(r.error, 1045u);
      EXPECT_EQ(r.sqlstate, "28000");
      EXPECT_NE(r.message.find(std::string("Access denied for user '") + c.user + "'"),
                std::string::npos)
          << r.message;
    }
  }
}

TEST(Login, DefaultUserIsRootWithoutPassword) {
  // An explicit empty object, because a default-constructed json value would be null.
  FrontendProcess fe(nlohmann::json::object());
  // The empty password has to be passed, since connect_ok otherwise sends "secret"; the user is
  // its default, root.
  auto client = connect_ok(fe.port(), "");
  Reply r = client->query("SHOW PROC '/dbs';");
  EXPECT_EQ(r.error, 0u);
  EXPECT_TRUE(r.rows.empty());
}

// A client that starts with another authentication method is switched to
// mysql_native_password and then checked the same way.
TEST(Login, SwitchFromAnotherPlugin) {
  FrontendProcess fe(cluster_with_login("root", "secret"));
  for (const char* password : {"secret", "wrong"}) {
    Client client;
    Login login;
    login.port = fe.port();
    login.password = password;
    // Makes the client library begin with this method, so the frontend has to ask for the switch
    // before it can check the password.
    login.auth_plugin = "caching_sha2_password";
    Reply r = client.connect(login);
    // Wrapped in a std::string to compare the text; two char pointers would compare addresses.
    EXPECT_EQ(r.error, std::string(password) == "secret" ? 0u : 1045u)
        << password << ": " << r.message;
  }
}

TEST(Login, AnyDefaultDatabaseOrNone) {
  FrontendProcess fe(cluster_with_login("root", ""));
  for (const char* db : {"_statistics_", "", "nonexistent"}) {
    Client client;
    Login login;
    login.port = fe.port();
    login.database = db;
    Reply r = client.connect(login);
    EXPECT_EQ(r.error, 0u) << db << ": " << r.message;
    Reply current = client.query("SELECT DATABASE()");
    ASSERT_EQ(current.rows.size(), 1u);
    // For an empty name Client::connect passes a null database, and DATABASE() then has to be NULL
    // rather than an empty text. The names given need not exist in the description, which holds
    // just "db".
    EXPECT_EQ(current.rows[0][0], *db ? Cell(db) : std::nullopt);
  }
}

TEST(Commands, PingInitDbAndUnknownCommand) {
  FrontendProcess fe(cluster_with_login("root", ""));
  auto client = connect_ok(fe.port(), "");
  EXPECT_EQ(client->ping().error, 0u);
  // "other" is not in the description either; selecting it succeeds and replaces the _statistics_
  // chosen at login.
  EXPECT_EQ(client->select_db("other").error, 0u);
  EXPECT_EQ(client->query("SELECT DATABASE()").rows[0][0], "other");
  EXPECT_EQ(client->query("select USER()").rows[0][0], "root@127.0.0.1");
  Reply unknown = client->unsupported_command();
  // 1047 is the MySQL error for an unknown command.
  EXPECT_EQ(unknown.error, 1047u);
  // The connection goes on after an unknown command.
  EXPECT_EQ(client->ping().error, 0u);
  EXPECT_EQ(client->query("SHOW PROC '/dbs';").rows.size(), 1u);
  // Housekeeping statements of command-line clients.
  EXPECT_EQ(client->query("SET NAMES utf8").error, 0u);
  EXPECT_EQ(client->query("select @@version_comment limit 1").rows.size(), 1u);
  // Statements are not logged for the other commands.
  EXPECT_EQ(fe.statements(),
            (std::vector<std::string>{"SELECT DATABASE()", "select USER()", "SHOW PROC '/dbs';",
                                      "SET NAMES utf8", "select @@version_comment limit 1"}));
}

}  // namespace
