#!/usr/bin/env bash
# Serves the bundled demo cluster with the simulated frontend on a free
# loopback port until Ctrl-C (SIGINT) or SIGTERM, with BUILD/demo.ini
# configured for it, and prints commands to try on it. The configuration
# stays when the frontend stops; it then names a closed port.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/simulated_frontend.sh"
# BUILD as given, for the lines shown.
serve_demo_cluster "$root" "$build"
config=$build/demo.ini
write_demo_config "$build_dir/demo.ini" "$frontend_port"

report="$build/healthy_report --config $config"
cat <<TEXT
The demo cluster (demo/cluster.json) is served on 127.0.0.1:$frontend_port;
$config is configured for it. Try, from $root:

  $report
  $report --format json
  $report --format prometheus
  $report --format html --output $build/demo-report.html
  $report --check; echo "status \$?"
  $report --jobs 4
  $report --include 'marketing.*' --replica 3

Ctrl-C stops the cluster.
TEXT

# Ctrl-C reaches the frontend too: it stops, with status 0, as on SIGTERM. A
# stop signal the script gets itself ends the wait below; the exit trap then
# stops the frontend and removes the work folder.
stopped() {
  echo
  echo "The demo cluster is stopped; $config stays."
  exit 0
}
trap stopped INT TERM
status=0
wait "$frontend_pid" || status=$?
frontend_pid=""
((status == 0)) && stopped
echo "the simulated frontend ended with status $status:" >&2
cat "$work/frontend.err" >&2
exit 1
