#!/usr/bin/env bash
# Starts or stops a private MariaDB server for the connection tests.
#
#   mariadb_server.sh start STATE_DIR [plain]
#   mariadb_server.sh stop STATE_DIR
#
# start: a fresh data folder under STATE_DIR, the server on a free loopback
# port with its socket in a private path, the test logins and database; the
# port is written to STATE_DIR/port last, so its presence means "ready".
# stop: ends the server and removes its data; never fails when it is gone.
#
# Test logins: hr_nopass (empty password) and hr_user / hr-secret, both with
# all rights on the database hr_test; hr_tls / hr-secret only over TLS and
# hr_x509 / hr-secret only with a client certificate of the test CA. hr_tls
# may also use the database _statistics_, so the tool itself can log in.
#
# TLS: certificates are made afresh under STATE_DIR/tls at every start (EC
# keys, valid for two days): ca.pem (the server's CA), server.pem for the
# host name "localhost" only (so 127.0.0.1 is a wrong host name for it),
# client.pem / client.key signed by the same CA, and other-ca.pem, a CA that
# signed nothing.
#
# plain: the server offers no TLS at all, and writes every connection and
# statement it receives to STATE_DIR/general.log, so a test can show from
# the server's side what a client sent.
set -u

action=${1:-}
state=${2:-}
variant=${3:-}
if [[ -z $action || -z $state ]]; then
  echo "usage: $0 start|stop STATE_DIR [plain]" >&2
  exit 2
fi
mkdir -p "$state" || exit 1
state=$(cd "$state" && pwd)
data="$state/data"
pid_file="$state/mariadbd.pid"
error_log="$state/error.log"
port_file="$state/port"
socket_dir_file="$state/socket_dir"

as_root=()
if [[ $(id -u) -eq 0 ]]; then
  as_root=(--user=root)
fi

find_program() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then
      command -v "$name"
      return 0
    fi
    for dir in /usr/sbin /usr/libexec /usr/local/sbin /usr/local/bin; do
      if [[ -x $dir/$name ]]; then
        echo "$dir/$name"
        return 0
      fi
    done
  done
  return 1
}

server_pid() {
  [[ -s $pid_file ]] && tr -dc '0-9' <"$pid_file"
}

tls="$state/tls"

make_certificates() {
  local openssl
  openssl=$(command -v openssl) || return 1
  rm -rf "$tls" && mkdir -p "$tls" && cd "$tls" || return 1
  new_key() { "$openssl" ecparam -name prime256v1 -genkey -noout -out "$1"; }
  new_ca() {
    new_key "$1.key" &&
      "$openssl" req -x509 -new -key "$1.key" -days 2 -subj "/CN=$2" -out "$1.pem"
  }
  # signed NAME CN EXTENSIONS: a certificate of the test CA.
  signed() {
    new_key "$1.key" &&
      "$openssl" req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr" &&
      printf '%s\n' "$3" >"$1.ext" &&
      "$openssl" x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile "$1.ext" -out "$1.pem"
  }
  new_ca ca "healthy_report test CA" &&
    new_ca other-ca "healthy_report unrelated CA" &&
    signed server localhost "subjectAltName=DNS:localhost" &&
    signed client hr_x509 "extendedKeyUsage=clientAuth" &&
    chmod 600 ./*.key
  local status=$?
  cd - >/dev/null || return 1
  return $status
}

stop_server() {
  local pid
  pid=$(server_pid)
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "mariadbd (pid $pid) did not stop in 30 s; killing it" >&2
      kill -KILL "$pid" 2>/dev/null
      sleep 0.5
    fi
  fi
  rm -f "$pid_file" "$port_file"
  rm -rf "$data" "$tls" "$state/tmp"
  if [[ -s $socket_dir_file ]]; then
    rm -rf "$(cat "$socket_dir_file")"
    rm -f "$socket_dir_file"
  fi
}

fail() {
  echo "mariadb_server.sh: $*" >&2
  if [[ -s $error_log ]]; then
    echo "----- server error log ($error_log) -----" >&2
    cat "$error_log" >&2
  fi
  if [[ -s $state/install.log ]]; then
    echo "----- data folder set-up log -----" >&2
    tail -n 40 "$state/install.log" >&2
  fi
  stop_server
  exit 1
}

# True when something already accepts connections on 127.0.0.1:$1.
port_in_use() {
  if command -v ss >/dev/null 2>&1; then
    ss -Htln "sport = :$1" 2>/dev/null | grep -q .
    return
  fi
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

pick_port() {
  local candidate
  for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! port_in_use "$candidate"; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

case $action in
  stop)
    stop_server
    exit 0
    ;;
  start) ;;
  *)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac

# A server left over from an interrupted run goes first.
stop_server
rm -f "$error_log" "$state/install.log"

mariadbd=$(find_program mariadbd mysqld) ||
  fail "mariadbd not found: install the package mariadb-server (make test does this)"
install_db=$(find_program mariadb-install-db mysql_install_db) ||
  fail "mariadb-install-db not found: install the package mariadb-server (make test does this)"
admin=$(find_program mariadb-admin mysqladmin) ||
  fail "mariadb-admin not found: install the package mariadb-client"
client=$(find_program mariadb mysql) ||
  fail "the mariadb client program was not found: install the package mariadb-client"

# Socket paths are limited to about 100 bytes; a deep build folder gets a
# private folder under /tmp instead.
socket="$state/mysqld.sock"
if ((${#socket} > 100)); then
  socket_dir=$(mktemp -d /tmp/hr-mariadb.XXXXXX) || fail "cannot create a socket folder"
  echo "$socket_dir" >"$socket_dir_file"
  socket="$socket_dir/mysqld.sock"
fi

mkdir -p "$data" || fail "cannot create $data"
# The server's temporary files stay in its own folder: two servers starting
# at once must not meet in /tmp.
mkdir -p "$state/tmp" || fail "cannot create $state/tmp"
export TMPDIR="$state/tmp"
make_certificates >>"$state/install.log" 2>&1 || fail "making the TLS certificates with openssl failed"
"$install_db" --no-defaults --auth-root-authentication-method=normal --skip-test-db \
  --datadir="$data" "${as_root[@]}" >"$state/install.log" 2>&1 ||
  fail "mariadb-install-db failed"

tls_options=(--ssl-ca="$tls/ca.pem" --ssl-cert="$tls/server.pem" --ssl-key="$tls/server.key")
if [[ $variant == plain ]]; then
  rm -f "$state/general.log"
  tls_options=(--skip-ssl --general-log --general-log-file="$state/general.log")
fi

started=0
for attempt in 1 2 3 4 5; do
  port=$(pick_port) || fail "no free loopback port found"
  : >"$error_log"
  # Detached from the caller's output, which the test runner waits on.
  "$mariadbd" --no-defaults "${as_root[@]}" --datadir="$data" --socket="$socket" \
    --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --pid-file="$pid_file" \
    --log-error="$error_log" --innodb-buffer-pool-size=32M --skip-log-bin \
    "${tls_options[@]}" \
    </dev/null >>"$state/server.out" 2>&1 &
  launcher=$!
  for _ in $(seq 1 300); do
    if "$admin" --no-defaults --protocol=socket --socket="$socket" --user=root ping >/dev/null 2>&1; then
      started=1
      break
    fi
    if ! kill -0 "$launcher" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  ((started)) && break
  if kill -0 "$launcher" 2>/dev/null; then
    kill -KILL "$launcher" 2>/dev/null
    fail "mariadbd did not answer within 30 s"
  fi
  if grep -q -i "bind on tcp/ip port" "$error_log"; then
    echo "port $port was taken; trying another (attempt $attempt)" >&2
    rm -f "$pid_file"
    continue
  fi
  fail "mariadbd stopped during start-up"
done
((started)) || fail "mariadbd could not bind a loopback port"

"$client" --no-defaults --protocol=socket --socket="$socket" --user=root <<'SQL' >>"$state/install.log" 2>&1 ||
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE USER 'hr_nopass'@'%';
CREATE USER 'hr_user'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('hr-secret');
CREATE DATABASE hr_test;
GRANT ALL ON hr_test.* TO 'hr_nopass'@'%';
GRANT ALL ON hr_test.* TO 'hr_user'@'%';
CREATE USER 'hr_tls'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('hr-secret') REQUIRE SSL;
CREATE USER 'hr_x509'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('hr-secret') REQUIRE X509;
GRANT ALL ON hr_test.* TO 'hr_tls'@'%';
GRANT ALL ON hr_test.* TO 'hr_x509'@'%';
CREATE DATABASE _statistics_;
GRANT SELECT ON _statistics_.* TO 'hr_tls'@'%';
SQL
  fail "creating the test logins failed"

echo "$port" >"$port_file.tmp" && mv "$port_file.tmp" "$port_file" || fail "cannot write $port_file"
echo "mariadbd is up on 127.0.0.1:$port (pid $(server_pid), socket $socket)"
