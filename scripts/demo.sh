#!/usr/bin/env bash
# Starts the simulated frontend with the bundled demo cluster on a free
# loopback port, writes a configuration for it, prints a real report, writes
# the same report as HTML to BUILD/demo-report.html and stops the frontend
# again. `make demo-cluster` keeps such a cluster up instead.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/simulated_frontend.sh"
serve_demo_cluster "$root" "$build"
port=$frontend_port
write_demo_config "$work/config.ini" "$port"

echo "Simulated frontend on 127.0.0.1:$port with demo/cluster.json; running:"
echo "  healthy_report --config CONFIG --replica 1"
echo
"$build_dir/healthy_report" --config "$work/config.ini" --replica 1

# The same cluster as one HTML page, named and labelled as a monitored
# cluster would be; its progress lines go to standard error, shown only if
# the run fails.
html="$build_dir/demo-report.html"
if ! "$build_dir/healthy_report" --config "$work/config.ini" --replica 1 \
    --cluster-name demo --label env=demo --label team=analytics \
    --format html --output "$html" 2> "$work/html.err"; then
  cat "$work/html.err" >&2
  exit 1
fi
echo
echo "HTML report of the same cluster (--cluster-name demo --label env=demo"
echo "--label team=analytics --format html --output FILE):"
echo "  $html"
echo
echo "The demo cluster is stopped again. To keep it up and try the options on it:"
echo "  make demo-cluster"
