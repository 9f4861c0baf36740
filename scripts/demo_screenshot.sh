#!/usr/bin/env bash
# Regenerates docs/demo-report.png: runs the demo (which writes
# BUILD/demo-report.html) and photographs the top of that page in a headless
# browser. The browser gets a fresh profile and a proxy on a closed loopback
# port, so nothing it does leaves the machine.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
browser=${HR_BROWSER:-/usr/lib/chromium/chromium}
[[ -x "$browser" ]] || { echo "demo_screenshot: $browser is missing (make deps installs chromium)" >&2; exit 1; }

"$root/scripts/demo.sh" "$build" > /dev/null
page="$root/$build/demo-report.html"
png="$root/docs/demo-report.png"
mkdir -p "$root/docs"

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
timeout 100 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --disable-extensions \
  --disable-breakpad --hide-scrollbars --user-data-dir="$profile" \
  --proxy-server=http://127.0.0.1:9 --proxy-bypass-list='<-loopback>' \
  --window-size=1200,1500 --screenshot="$png" "file://$page" > /dev/null 2> "$profile/browser.err" || {
  cat "$profile/browser.err" >&2
  exit 1
}
echo "wrote $png from $page"
