#!/usr/bin/env bash
# Installs the Debian packages that building, testing, the demo and the
# benchmark need, only when some are missing (a second run costs nothing).
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libmariadb-dev libfmt-dev nlohmann-json3-dev libutf8proc-dev libssl-dev
  libsqlite3-dev
  mariadb-server mariadb-client time
  # Output checks: the exposition format's own parser, a headless browser
  # for the HTML report, the fuzzing compiler and runtime, man page tools
  # and the Debian package checker.
  openssl prometheus chromium fonts-dejavu-core clang-14 libclang-rt-14-dev
  scdoc groff-base man-db bash-completion dpkg-dev lintian file
  # The formatting check (Debian 12 ships version 14, which the tree follows).
  clang-format
)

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
