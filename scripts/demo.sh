#!/usr/bin/env bash
# Starts the simulated frontend with the bundled demo cluster on a free
# loopback port, writes a configuration for it, prints a real report, writes
# the same report as HTML to BUILD/demo-report.html and stops the frontend
# again.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/simulated_frontend.sh"
make_work_folder

start_simulated_frontend "$work" -- "$root/$build/simulated_frontend" --cluster "$root/demo/cluster.json"
port=$frontend_port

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
