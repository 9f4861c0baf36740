#!/usr/bin/env bash
# The service's costs: `make bench` runs it after bench/run.sh; it also runs
# alone. Builds nothing. Three measurements, each against the simulated
# frontend on 127.0.0.1:
# - scrapes during a run: the documents of a run of BENCH_SERVICE_TABLES
#   tables (default 2,000) served while the service's second run is in
#   progress, 50 concurrent clients making 200 requests of /metrics (then
#   200 more asking for gzip); first byte and whole body at the 99th
#   percentile. Twice: during a run that mostly waits (every statement
#   answered 1 ms late) and during one that keeps the machine busy (a
#   cluster of BENCH_SERVICE_BUSY_TABLES tables, default 50,000, at full
#   speed);
# - memory while serving a large run: after a run of
#   BENCH_SERVICE_LARGE_TABLES tables (default 100,000), the service's
#   resident memory between runs, then its highest while 50 concurrent
#   clients fetch each document 200 times;
# - memory over many runs: the demo cluster's runs, BENCH_SERVICE_RUNS of
#   them (default 1,000) with the history, run one after another in one
#   process; resident memory after 10 runs and after the last.
#
# usage: bench/service.sh [BUILD_DIR]     (default: build)
# Writes bench/results/TIMESTAMP-service.json.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
build=$(build_folder "${1:-}")
tables=${BENCH_SERVICE_TABLES:-2000}
busy_tables=${BENCH_SERVICE_BUSY_TABLES:-50000}
large_tables=${BENCH_SERVICE_LARGE_TABLES:-100000}
service_runs=${BENCH_SERVICE_RUNS:-1000}
concurrency=50
requests=200

tool=$build/healthy_report
frontend=$build/simulated_frontend
make_cluster=$build/bench/bench_make_cluster
scrape=$build/bench/bench_scrape
service_runs_program=$build/bench/bench_service_runs
for program in "$tool" "$frontend" "$make_cluster" "$scrape" "$service_runs_program"; do
  [[ -x "$program" ]] || { echo "bench: $program is missing; build first (make bench)" >&2; exit 1; }
done

source "$root/scripts/simulated_frontend.sh"
make_work_folder
service_pid=""
stop_service() {
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2> /dev/null || true
    wait "$service_pid" 2> /dev/null || true
    service_pid=""
  fi
}
trap 'stop_service; stop_simulated_frontend; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

write_config() {  # FILE PORT
  cat > "$1" <<INI
[common]
fe_host = 127.0.0.1
fe_query_port = $2
user = root
password =
databases =
INI
  chmod 600 "$1"
}

# start_service NAME OPTIONS...: the service on a free loopback port, its
# standard error in WORK/NAME.err; sets service_pid and service_port.
start_service() {
  local name=$1
  shift
  mkdir -m 700 -p "$work/$name"
  "$tool" --serve 127.0.0.1:0 --state-dir "$work/$name" "$@" 2> "$work/$name.err" &
  service_pid=$!
  service_port=""
  for _ in $(seq 1 200); do
    service_port=$(sed -n 's/^healthy_report: listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/$name.err")
    [[ -n "$service_port" ]] && return 0
    kill -0 "$service_pid" 2> /dev/null || break
    sleep 0.05
  done
  cat "$work/$name.err" >&2
  fail "the service did not start"
}

# finished_runs NAME: the runs the service has ended so far.
finished_runs() { grep -c '^healthy_report: run started' "$work/$1.err" || true; }

# wait_for_runs NAME COUNT SECONDS
wait_for_runs() {
  local deadline=$((SECONDS + $3))
  while (( $(finished_runs "$1") < $2 )); do
    (( SECONDS < deadline )) || fail "the service's run $2 did not end within $3 s"
    kill -0 "$service_pid" 2> /dev/null || { cat "$work/$1.err" >&2; fail "the service ended"; }
    sleep 0.1
  done
}

resident_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
field() { tr ' ' '\n' <<< "$1" | sed -n "s/^$2=//p"; }

timestamp=$(date -u +%Y%m%dT%H%M%SZ)
echo "service costs ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"

# scrape_metrics NAME KIND: 200 scrapes of /metrics, then 200 asking for
# gzip, from 50 clients at once; sets plain[KIND] and gzip[KIND], and
# in_progress[KIND] to whether the service NAME's second run was still going
# when they ended.
declare -A plain gzip in_progress
scrape_metrics() {
  local name=$1 kind=$2
  plain[$kind]=$("$scrape" "$service_port" /metrics "$concurrency" "$requests") ||
    fail "scrapes failed: ${plain[$kind]}"
  gzip[$kind]=$("$scrape" "$service_port" /metrics "$concurrency" "$requests" --gzip) ||
    fail "scrapes failed: ${gzip[$kind]}"
  in_progress[$kind]=$([[ $(finished_runs "$name") == 1 ]] && echo true || echo false)
  stop_service
  echo "scrapes of /metrics, $tables tables, during a $kind run (still going at the end: ${in_progress[$kind]}):"
  echo "  plain: ${plain[$kind]}"
  echo "  gzip:  ${gzip[$kind]}"
}

# 1a. Scrapes during a run that mostly waits on the cluster, as against a
# remote one: every statement is answered 1 ms late. The first run is
# longer than the interval, so the second starts as soon as it ends; the
# scrapes go to it.
"$make_cluster" scale "$tables" "$work/scrape.json" > /dev/null
start_simulated_frontend "$work" -- "$frontend" --cluster "$work/scrape.json" --latency-ms 1 ||
  fail "the simulated frontend did not start"
write_config "$work/scrape.ini" "$frontend_port"
start_service waiting --config "$work/scrape.ini" --interval 10 --max-time 0
wait_for_runs waiting 1 300
sleep 0.5
scrape_metrics waiting waiting

# 1b. Scrapes during a run that keeps the machine busy: the first run
# measures the same 2,000 tables at full speed, then the configuration
# names a frontend of BENCH_SERVICE_BUSY_TABLES tables (default 50,000), so
# that the second run, 10 s after the first began, keeps the service and
# its frontend working for some seconds while the first run's document is
# scraped.
"$make_cluster" scale "$busy_tables" "$work/busy.json" > /dev/null
start_simulated_frontend "$work" -- "$frontend" --cluster "$work/scrape.json" ||
  fail "the simulated frontend did not start"
write_config "$work/busy.ini" "$frontend_port"
start_service busy --config "$work/busy.ini" --interval 10 --max-time 0
second_run_at=$((SECONDS + 10))
wait_for_runs busy 1 10
start_simulated_frontend "$work" -- "$frontend" --cluster "$work/busy.json" ||
  fail "the simulated frontend did not start"
write_config "$work/busy.ini" "$frontend_port"
(( SECONDS < second_run_at )) || fail "the frontend of $busy_tables tables took too long to start"
sleep $((second_run_at - SECONDS + 2))
scrape_metrics busy busy
stop_simulated_frontend

# 2. Memory while the documents of a large run are served.
"$make_cluster" scale "$large_tables" "$work/large.json" > /dev/null
start_simulated_frontend "$work" -- "$frontend" --cluster "$work/large.json" ||
  fail "the simulated frontend did not start"
write_config "$work/large.ini" "$frontend_port"
start_service large --config "$work/large.ini" --interval 86400 --max-time 0
wait_for_runs large 1 900
sleep 1
between_runs_kb=$(resident_kb "$service_pid")
serving_kb=$between_runs_kb
declare -A document_bytes
for document in /metrics /metrics.gz / /report.json /check; do
  path=${document%.gz}
  extra=()
  [[ $document == *.gz ]] && extra=(--gzip)
  line=$("$scrape" "$service_port" "$path" "$concurrency" "$requests" "${extra[@]}" --watch "$service_pid") ||
    [[ $path == /check ]] || fail "requests of $path failed: $line"
  document_bytes[$document]=$(field "$line" bytes)
  peak=$(field "$line" rss_max_kb)
  (( peak > serving_kb )) && serving_kb=$peak
done
stop_service
stop_simulated_frontend
added_mib=$(calc "($serving_kb - $between_runs_kb) / 1024")
echo "memory serving a run of $large_tables tables: $between_runs_kb KB between runs, at most $serving_kb KB serving (+$added_mib MiB)"
echo "  answers (bytes): /metrics ${document_bytes[/metrics]}, gzip ${document_bytes[/metrics.gz]}, / ${document_bytes[/]}, /report.json ${document_bytes[/report.json]}, /check ${document_bytes[/check]}"

# 3. Memory over many runs of the demo cluster, with the history.
start_simulated_frontend "$work" -- "$frontend" --cluster "$root/demo/cluster.json" ||
  fail "the simulated frontend did not start"
write_demo_config "$work/demo.ini" "$frontend_port"
mkdir -m 700 "$work/runs"
"$service_runs_program" "$service_runs" --config "$work/demo.ini" --serve 127.0.0.1:0 \
  --history "$work/runs/history.db" --max-time 0 > "$work/runs.out" 2> "$work/runs.err" ||
  { tail -n 5 "$work/runs.err" >&2; fail "the runs of the demo cluster failed"; }
stop_simulated_frontend
after_10=$(sed -n 's/^after 10 runs: \([0-9]*\) KB$/\1/p' "$work/runs.out")
after_last=$(sed -n "s/^after $service_runs runs: \\([0-9]*\\) KB\$/\\1/p" "$work/runs.out")
runs_ratio=$(calc "$after_last / $after_10")
echo "memory over $service_runs runs of the demo cluster with the history:"
sed 's/^/  /' "$work/runs.out"

p99() { field "$1" "$2_ms_p99"; }
echo "targets:"
for kind in waiting busy; do
  target "scrapes during a $kind run" "${in_progress[$kind]}" \
    "$([[ ${in_progress[$kind]} == true ]] && echo 1 || echo 0)" "in progress"
  for encoding in plain gzip; do
    declare -n line=$encoding
    target "$kind run: $encoding first byte p99 ms" "$(p99 "${line[$kind]}" first_byte)" \
      "$(p99 "${line[$kind]}" first_byte) <= 100" "<= 100"
    target "$kind run: $encoding whole body p99 ms" "$(p99 "${line[$kind]}" body)" \
      "$(p99 "${line[$kind]}" body) <= 500" "<= 500"
    unset -n line
  done
done
target "serving $large_tables tables: added MiB" "$added_mib" "$added_mib <= 16" "<= 16"
target "resident after $service_runs runs / after 10" "$runs_ratio" "$runs_ratio <= 1.10" "<= 1.10"

mkdir -p "$root/bench/results"
result_file=$root/bench/results/$timestamp-service.json
{
  echo "{"
  echo "  \"timestamp\": \"$timestamp\", \"cores\": $(nproc), \"load_average\": \"$(cut -d' ' -f1-3 /proc/loadavg)\","
  for kind in waiting busy; do
    echo "  \"scrapes_during_a_${kind}_run\": {\"tables\": $tables, \"concurrency\": $concurrency, \"requests\": $requests, \"run_in_progress\": ${in_progress[$kind]}, \"plain\": \"${plain[$kind]}\", \"gzip\": \"${gzip[$kind]}\"},"
  done
  echo "  \"busy_run_tables\": $busy_tables,"
  echo "  \"serving\": {\"tables\": $large_tables, \"between_runs_kb\": $between_runs_kb, \"serving_max_kb\": $serving_kb},"
  echo "  \"runs\": {\"runs\": $service_runs, \"after_10_kb\": $after_10, \"after_last_kb\": $after_last},"
  echo "  \"targets\": [$(IFS=,; echo "${targets_json[*]}")]"
  echo "}"
} > "$result_file"
echo "written: ${result_file#"$root"/}"
