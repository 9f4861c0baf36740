#!/usr/bin/env bash
# What the HTML report costs next to the framed tables on the benchmark's
# wide cluster (2,000 tables): wall time, CPU time and peak memory of whole
# runs, median of BENCH_RUNS (default 7) interleaved runs with the client and
# the frontend pinned to one core, and the size of the page. Builds nothing.
#
# usage: bench/html_report.sh [BUILD_DIR]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" == /* ]] || build=$root/$build
runs=${BENCH_RUNS:-7}
tool=$build/healthy_report
frontend=$build/simulated_frontend
make_cluster=$build/bench/bench_make_cluster
for program in "$tool" "$frontend" "$make_cluster" /usr/bin/time; do
  [[ -x "$program" ]] || { echo "bench: $program is missing; build first (make build)" >&2; exit 1; }
done
pin=()
command -v taskset > /dev/null && pin=(taskset -c "${BENCH_CPU:-$(( $(nproc) - 1 ))}")

source "$(dirname "$0")/../scripts/simulated_frontend.sh"
make_work_folder

"$make_cluster" wide "$work/wide.json" > /dev/null
start_simulated_frontend "$work" "${pin[@]}" -- "$frontend" --cluster "$work/wide.json" ||
  { echo "bench: the frontend did not start" >&2; exit 1; }
port=$frontend_port
printf '[common]\nfe_host = 127.0.0.1\nfe_query_port = %s\nuser = root\npassword =\ndatabases =\n' "$port" \
  > "$work/config.ini"

# measure FILE COMMAND...: appends "<wall us> <peak KB> <CPU us>" to FILE.
measure() {
  local file=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" > /dev/null 2> "$work/last.err" \
    || { cat "$work/last.err" >&2; echo "bench: failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  tail -n 1 "$work/rss" | awk -v us=$(( (end - start) / 1000 )) '{ printf "%d %d %d\n", us, $1, ($2 + $3) * 1e6 }' >> "$file"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/table" ; : > "$work/html"
for _ in $(seq 1 "$runs"); do
  measure "$work/table" "${pin[@]}" "$tool" --config "$work/config.ini"
  measure "$work/html" "${pin[@]}" "$tool" --config "$work/config.ini" --format html --output "$work/report.html"
done

echo "wide cluster, $runs runs each (median), ${pin[*]:-not pinned}"
printf '%-8s %10s %10s %12s\n' format "wall ms" "CPU ms" "peak KB"
for format in table html; do
  wall=$(cut -d' ' -f1 "$work/$format" | median)
  cpu=$(cut -d' ' -f3 "$work/$format" | median)
  rss=$(cut -d' ' -f2 "$work/$format" | median)
  printf '%-8s %10.1f %10.1f %12d\n' "$format" "$(awk -v v="$wall" 'BEGIN { print v / 1000 }')" \
    "$(awk -v v="$cpu" 'BEGIN { print v / 1000 }')" "$rss"
  eval "${format}_wall=$wall ${format}_cpu=$cpu"
done
awk -v h="$html_wall" -v t="$table_wall" -v hc="$html_cpu" -v tc="$table_cpu" \
  'BEGIN { printf "html/table: wall %.3f, CPU %.3f\n", h / t, hc / tc }'
echo "HTML page: $(stat -c %s "$work/report.html") bytes"
