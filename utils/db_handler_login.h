#pragma once
// Part of DbHanlder: what the handler watches while a connection logs in.
//
// The client library hands every byte it reads from the frontend to a hook
// installed here, right after the read and before it acts on them. During a
// login the hook reads the frontend's packets as they arrive:
// - the greeting: when the connection must be encrypted and the greeting
//   does not offer TLS, the socket is shut at once, so the library cannot
//   send the login (user, password proof, database) at all;
// - a switch request: the mechanism the frontend asked for is noted, so a
//   refused mechanism can be named.
// The clear-text mechanism is replaced by one that sends the password only
// over an encrypted connection, whatever the frontend and the settings say.

#include <string>

struct st_mysql;

class LoginWatch {
 public:
  // Watches `connection`'s login on this thread until destroyed; one watch
  // per thread at a time. With `needs_tls`, a greeting that does not offer
  // TLS ends the connection before anything is sent.
  LoginWatch(st_mysql* connection, bool needs_tls);
  ~LoginWatch();
  LoginWatch(const LoginWatch&) = delete;
  LoginWatch& operator=(const LoginWatch&) = delete;

  // The greeting did not offer TLS although the connection needs it.
  bool tls_not_offered() const { return tls_not_offered_; }
  // The mechanism named by the frontend's last switch request; empty: none.
  const std::string& requested_mechanism() const { return requested_mechanism_; }
  // The frontend asked for the password in clear on an unencrypted
  // connection, and it was not sent.
  bool clear_text_refused() const { return clear_text_refused_; }

 private:
  friend struct LoginWatchAccess;
  st_mysql* connection_;
  bool needs_tls_;
  bool tls_not_offered_ = false;
  std::string requested_mechanism_;
  bool clear_text_refused_ = false;
  // Bytes of a packet not yet complete, and how many packets were read.
  std::string pending_;
  int packets_read_ = 0;
};

// Installs the read hook and the guarded clear-text mechanism, once per
// process; `connection` is any initialised handle, for the library's error
// reporting. Returns false when the guarded mechanism could not be
// installed: the clear-text mechanism must then not be accepted at all.
bool install_login_watch(st_mysql* connection);
