#!/usr/bin/env bash
# Installs the Debian packages a task needs, only when some are missing (a
# second run costs nothing).
# Usage: ensure_deps.sh demo   what building and running the two programs needs
#                               (make demo, make demo-cluster, make build)
#        ensure_deps.sh all    that and what the tests, the package check,
#                               fuzzing and the benchmark need
#        ensure_deps.sh --list demo|all   prints the packages, one a line
set -euo pipefail

# The compiler and build tools, and the libraries the program and the
# simulated frontend link (libssl-dev for the simulated frontend's login
# alone: the demo builds the frontend, healthy_report does not link it). The
# demo scripts need only what every Debian system has (bash, coreutils, sed).
demo_packages=(
  g++ cmake make pkg-config
  libmariadb-dev libfmt-dev nlohmann-json3-dev libutf8proc-dev libssl-dev
  # The run history (--history) is a SQLite file.
  libsqlite3-dev
  # The HTTP service (HR_SERVICE): its server with TLS, the web configuration
  # in YAML, the gzip copy of the metrics, the bcrypt check of passwords.
  libmicrohttpd-dev libyaml-cpp-dev zlib1g-dev libcrypt-dev
)

test_packages=(
  libgtest-dev mariadb-server mariadb-client time
  # Output checks: the exposition format's own parser, a headless browser
  # for the HTML report with fonts for its screenshots (CJK names too, which
  # the demo cluster has), the fuzzing compiler and runtime, man page tools
  # and the Debian package checker.
  openssl prometheus chromium fonts-dejavu-core fonts-noto-cjk clang-14 libclang-rt-14-dev
  scdoc groff-base man-db bash-completion dpkg-dev lintian file
  # systemd's check of the service's unit (the package check).
  systemd
  # Runs of the history tests dated on simulated days.
  faketime
  # The formatting check (Debian 12 ships version 14, which the tree follows).
  clang-format
  # Caches compilations across the test build folders (CMake uses it when
  # it is installed).
  ccache
  # Runs of the history on simulated days set the program's clock.
  faketime
  # The HTTP service's tests request its endpoints with it.
  curl
)

usage() {
  echo "usage: ensure_deps.sh [--list] demo|all" >&2
  exit 2
}

list_only=false
if [[ ${1:-} == --list ]]; then
  list_only=true
  shift
fi
case ${1:-} in
  demo) packages=("${demo_packages[@]}") ;;
  all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  *) usage ;;
esac
if $list_only; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "Missing packages (${missing[*]}) and not root: install them as root." >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
