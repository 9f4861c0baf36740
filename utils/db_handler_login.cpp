#include "utils/db_handler_login.h"

#include <mysql.h>
#include <mysql/plugin_auth.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

// The library's hook for the bytes it reads and writes: exported by the
// library but not declared in its headers. `mode` is 0 for a read, 1 for a
// write; `length` is the read's result, (size_t)-1 for a failed read.
extern "C" int ma_pvio_register_callback(my_bool register_callback,
                                         void (*callback)(int mode, MYSQL* mysql,
                                                          const unsigned char* buffer,
                                                          size_t length));

namespace {

// An authentication mechanism as the library loads it. The library's header
// that declares this layout cannot be included (it needs headers the library
// does not install), so it is repeated here with the library's values.
struct AuthenticationPlugin {
  MYSQL_CLIENT_PLUGIN_HEADER
  int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};
constexpr int kAuthenticationPluginType = 2;
constexpr unsigned int kAuthenticationInterfaceVersion = 0x0100;

constexpr uint32_t kClientSsl = 1u << 11;
constexpr unsigned char kProtocolVersion10 = 10;
constexpr unsigned char kErrorPacket = 0xFF;
constexpr unsigned char kSwitchRequest = 0xFE;
constexpr size_t kHeaderSize = 4;

thread_local LoginWatch* watched = nullptr;

// True when the greeting's payload offers TLS; false for any other greeting,
// a malformed one included.
bool greeting_offers_tls(std::string_view payload) {
  if (payload.empty() || static_cast<unsigned char>(payload[0]) != kProtocolVersion10) return false;
  const size_t version_end = payload.find('\0', 1);
  if (version_end == std::string_view::npos) return false;
  // Then the connection number (4), the first scramble part (8), a filler (1)
  // and the lower two bytes of the capabilities.
  const size_t capabilities = version_end + 1 + 4 + 8 + 1;
  if (payload.size() < capabilities + 2) return false;
  const uint32_t lower =
      static_cast<unsigned char>(payload[capabilities]) |
      static_cast<uint32_t>(static_cast<unsigned char>(payload[capabilities + 1])) << 8;
  return (lower & kClientSsl) != 0;
}

// A switch request names the mechanism up to a zero byte; the request
// without a name is the oldest one's.
std::string switch_mechanism(std::string_view payload) {
  if (payload.size() == 1) return "mysql_old_password";
  const std::string_view rest = payload.substr(1);
  return std::string(rest.substr(0, rest.find('\0')));
}

}  // namespace

struct LoginWatchAccess {
  // One complete packet from the frontend, in the order they arrive.
  static void packet(LoginWatch& watch, MYSQL* connection, std::string_view payload) {
    const bool greeting = watch.packets_read_++ == 0;
    if (greeting) {
      // An error instead of a greeting ends the login without an answer.
      const bool error = !payload.empty() && static_cast<unsigned char>(payload[0]) == kErrorPacket;
      if (watch.needs_tls_ && !error && !greeting_offers_tls(payload)) {
        watch.tls_not_offered_ = true;
        // Reading and writing fail from now on: the login is never sent.
        shutdown(static_cast<int>(mysql_get_socket(connection)), SHUT_RDWR);
      }
      return;
    }
    if (!payload.empty() && static_cast<unsigned char>(payload[0]) == kSwitchRequest) {
      watch.requested_mechanism_ = switch_mechanism(payload);
    }
  }

  static void bytes_read(int mode, MYSQL* connection, const unsigned char* buffer, size_t length) {
    LoginWatch* watch = watched;
    if (watch == nullptr || watch->connection_ != connection || mode != 0) return;
    if (static_cast<ssize_t>(length) <= 0 || watch->tls_not_offered_) return;
    std::string& pending = watch->pending_;
    pending.append(reinterpret_cast<const char*>(buffer), length);
    while (pending.size() >= kHeaderSize) {
      const size_t size = static_cast<unsigned char>(pending[0]) |
                          static_cast<size_t>(static_cast<unsigned char>(pending[1])) << 8 |
                          static_cast<size_t>(static_cast<unsigned char>(pending[2])) << 16;
      if (pending.size() < kHeaderSize + size) return;
      packet(*watch, connection, std::string_view(pending).substr(kHeaderSize, size));
      pending.erase(0, kHeaderSize + size);
    }
  }

  // The clear-text mechanism: the password and a zero byte, only when the
  // connection is encrypted at this moment.
  static int send_password_if_encrypted(MYSQL_PLUGIN_VIO* vio, MYSQL* connection) {
    if (mysql_get_ssl_cipher(connection) == nullptr) {
      if (watched != nullptr && watched->connection_ == connection) {
        watched->clear_text_refused_ = true;
      }
      return CR_ERROR;
    }
    const char* password = connection->passwd != nullptr ? connection->passwd : "";
    const auto size = static_cast<int>(std::strlen(password) + 1);
    if (vio->write_packet(vio, reinterpret_cast<const unsigned char*>(password), size) != 0) {
      return CR_ERROR;
    }
    return CR_OK;
  }
};

namespace {

AuthenticationPlugin guarded_clear_text = {
    kAuthenticationPluginType,
    kAuthenticationInterfaceVersion,
    "mysql_clear_password",
    "healthy_report",
    "the password in clear, sent only over an encrypted connection",
    {1, 0, 0},
    "see healthy_report",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    LoginWatchAccess::send_password_if_encrypted,
};

}  // namespace

LoginWatch::LoginWatch(st_mysql* connection, bool needs_tls)
    : connection_(connection), needs_tls_(needs_tls) {
  watched = this;
}

LoginWatch::~LoginWatch() { watched = nullptr; }

bool install_login_watch(st_mysql* connection) {
  static std::once_flag once;
  static bool guarded = false;
  std::call_once(once, [connection] {
    ma_pvio_register_callback(1, LoginWatchAccess::bytes_read);
    // The library's own clear-text mechanism is loaded only when a frontend
    // first asks for it; registered first, this one takes its place.
    guarded =
        mysql_client_register_plugin(
            connection, reinterpret_cast<st_mysql_client_plugin*>(&guarded_clear_text)) != nullptr;
  });
  return guarded;
}
