#!/usr/bin/env bash
# make demo-cluster's script: it serves the demo cluster until Ctrl-C, every
# command it prints runs against that cluster, and Ctrl-C (SIGINT to the
# whole foreground job, as a terminal sends it) stops it cleanly, leaving the
# configuration behind.
# Usage: demo_cluster_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
root=$1
build=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() {
  echo "demo_cluster_test: $*" >&2
  echo "--- the script printed:" >&2
  cat "$out" >&2
  exit 1
}

rm -f "$build/demo.ini"
# A job of its own, with SIGINT at its default as in a terminal's foreground
# job (a background job of a script would have it ignored).
setsid env --default-signal=INT "$root/scripts/demo_cluster.sh" "$build" > "$out" 2>&1 &
job=$!
for _ in $(seq 1 200); do
  grep -q '^Ctrl-C stops the cluster' "$out" && break
  kill -0 "$job" 2> /dev/null || fail "ended before it was ready"
  sleep 0.05
done
grep -q '^Ctrl-C stops the cluster' "$out" || fail "not ready after 10 s"
[[ $(stat -c %a "$build/demo.ini") == 600 ]] || fail "demo.ini is readable by others"

# Every command it prints, run from the source folder.
commands=$(grep "^  $build/healthy_report " "$out") || fail "printed no commands"
[[ $(wc -l <<< "$commands") -ge 7 ]] || fail "printed fewer than 7 commands"
while read -r command; do
  result=$(cd "$root" && bash -c "$command" 2> /dev/null) || fail "failed: $command"
  [[ -n "$result" || $command == *--output* ]] || fail "printed nothing: $command"
done <<< "$commands"
[[ -s "$build/demo-report.html" ]] || fail "the html command wrote no page"

kill -INT -- "-$job"
status=0
wait "$job" || status=$?
[[ $status -eq 0 ]] || fail "Ctrl-C ended it with status $status"
grep -q "The demo cluster is stopped; $build/demo.ini stays." "$out" || fail "no stop message"
[[ -f "$build/demo.ini" ]] || fail "demo.ini was removed"
if "$build/healthy_report" --config "$build/demo.ini" > /dev/null 2>&1; then
  fail "the cluster still answers after Ctrl-C"
fi
echo "demo cluster served, every printed command ran, Ctrl-C stopped it"
