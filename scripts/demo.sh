#!/usr/bin/env bash
# Starts the simulated frontend with the bundled demo cluster on a free
# loopback port, writes a configuration for it, prints a real report, writes
# the same report as HTML to BUILD/demo-report.html and stops the frontend
# again.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
frontend_pid=""
cleanup() {
  [[ -n "$frontend_pid" ]] && kill "$frontend_pid" 2>/dev/null && wait "$frontend_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$root/$build/simulated_frontend" --cluster "$root/demo/cluster.json" --port 0 > "$work/frontend.out" 2> "$work/frontend.err" &
frontend_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(head -n 1 "$work/frontend.out" 2>/dev/null || true)
  [[ -n "$port" ]] && break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "the simulated frontend did not start:" >&2
  cat "$work/frontend.err" >&2
  exit 1
fi

# The login is the one the cluster description declares.
cluster_value() { sed -n "s/^ \"$1\": \"\(.*\)\",\$/\1/p" "$root/demo/cluster.json" | head -n 1; }
cat > "$work/config.ini" <<INI
[common]
fe_host = 127.0.0.1
fe_query_port = $port
user = $(cluster_value user)
password = $(cluster_value password)
databases =
INI

echo "Simulated frontend on 127.0.0.1:$port with demo/cluster.json; running:"
echo "  $build/healthy_report --config $work/config.ini --replica 1"
echo
"$root/$build/healthy_report" --config "$work/config.ini" --replica 1

# The same cluster as one HTML page; its progress lines go to standard error,
# shown only if the run fails.
html="$root/$build/demo-report.html"
if ! "$root/$build/healthy_report" --config "$work/config.ini" --replica 1 \
    --format html --output "$html" 2> "$work/html.err"; then
  cat "$work/html.err" >&2
  exit 1
fi
echo
echo "HTML report of the same cluster (--format html --output FILE):"
echo "  $html"
