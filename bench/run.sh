#!/usr/bin/env bash
# The benchmark behind `make bench`: the report against the floor (a bare
# replay of the same statements on the same client library) and the peer (the
# stock command-line client replaying them in batch mode), on synthetic
# clusters served by the simulated frontend on 127.0.0.1. Builds nothing;
# `make bench` builds first. See bench/README.md.
#
# usage: bench/run.sh [BUILD_DIR]     (default: build)
# Environment: BENCH_RUNS (default 5), BENCH_DEEPER_RUNS (default 3),
# BENCH_SCALE_RUNS (default 3), BENCH_LARGE_RUNS (default 3: runs of each
# format on 20,000 tables),
# BENCH_HISTORY_RUNS (default 3: pairs of runs with and without --history on
# BENCH_HISTORY_TABLES tables, default 100,000; 0 skips them),
# BENCH_PIN (default 1: timed runs of one client and the frontend share one
# core; 0: leave placement to the scheduler), BENCH_CPU (that core; default
# the last one).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"
build=$(build_folder "${1:-}")
runs=${BENCH_RUNS:-5}
scale_runs=${BENCH_SCALE_RUNS:-3}
deeper_runs=${BENCH_DEEPER_RUNS:-3}
large_runs=${BENCH_LARGE_RUNS:-3}
large_tables=${BENCH_LARGE_TABLES:-100000}
history_runs=${BENCH_HISTORY_RUNS:-3}
history_tables=${BENCH_HISTORY_TABLES:-100000}
history_days=30
scale_sizes=(250 500 1000 2000 4000)

# Each statement is one request and one answer, so the client and the
# frontend wake each other some ten thousand times per run. A wake-up across
# cores costs about 0.1 ms on a virtual machine, and the scheduler puts the
# two on one core or on two at random from run to run, which alone changes a
# run's wall time fivefold. With both on one core the wall time is the
# client's work plus the frontend's, which is what the ratios compare.
pin=()
if [[ ${BENCH_PIN:-1} != 0 ]]; then
  if command -v taskset >/dev/null; then
    pin=(taskset -c "${BENCH_CPU:-$(( $(nproc) - 1 ))}")
  else
    echo "bench: taskset is missing; timed runs are not pinned to one core" >&2
  fi
fi

tool=$build/healthy_report
frontend=$build/simulated_frontend
make_cluster=$build/bench/bench_make_cluster
replay=$build/bench/bench_replay
history_bench=$build/bench/bench_history
for program in "$tool" "$frontend" "$make_cluster" "$replay"; do
  [[ -x "$program" ]] || { echo "bench: $program is missing; build first (make build)" >&2; exit 1; }
done
for program in /usr/bin/time mariadb; do
  command -v "$program" >/dev/null || { echo "bench: $program is missing (make deps installs it)" >&2; exit 1; }
done

source "$root/scripts/simulated_frontend.sh"
make_work_folder
trap 'exit 130' INT TERM

# start_frontend [PREFIX...] -- CLUSTER [OPTIONS...]: serves CLUSTER on a
# free loopback port, started through PREFIX (e.g. taskset), and sets
# frontend_port.
start_frontend() {
  local prefix=()
  while [[ $1 != -- ]]; do prefix+=("$1"); shift; done
  shift
  local cluster=$1
  shift
  start_simulated_frontend "$work" "${prefix[@]}" -- "$frontend" --cluster "$cluster" "$@" ||
    fail "the simulated frontend did not start"
  cat > "$work/config.ini" <<INI
[common]
fe_host = 127.0.0.1
fe_query_port = $frontend_port
user = root
password =
databases =
INI
}

# measure STDIN STDOUT COMMAND...: runs COMMAND once and prints
# "<wall microseconds> <peak resident KB> <CPU microseconds, user + system>";
# a failing COMMAND ends the bench.
# With any_status=true a run that ends with a status other than 0 counts too
# (--check tells its verdict by its status).
any_status=false
measure() {
  local in=$1 out=$2
  shift 2
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" < "$in" > "$out" 2> "$work/last.err" \
    && ! $any_status; then
    cat "$work/last.err" >&2
    fail "failed: $*"
  fi
  end=$(date +%s%N)
  tail -n 1 "$work/rss" | awk -v us=$(( (end - start) / 1000 )) '{ printf "%d %d %d\n", us, $1, ($2 + $3) * 1e6 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f\n", us / 1e6 }'; }
join_list() { local IFS=,; echo "$*"; }

# The command-line client's script: each logged statement (backslashes and
# line breaks unescaped) ended by a delimiter that no statement contains, so
# that the client sends the text exactly as logged, ';' included.
log_to_script() {
  awk '{
    line = $0
    if (index(line, "\\") == 0) { printf "%s$$\n", line; next }
    out = ""
    n = length(line)
    for (i = 1; i <= n; i++) {
      c = substr(line, i, 1)
      if (c == "\\" && i < n) {
        d = substr(line, i + 1, 1)
        if (d == "\\") { out = out "\\"; i++; continue }
        if (d == "n") { out = out "\n"; i++; continue }
        if (d == "r") { out = out "\r"; i++; continue }
      }
      out = out c
    }
    printf "%s$$\n", out
  }' "$1"
}

timestamp=$(date -u +%Y%m%dT%H%M%SZ)
pinned="not pinned"
[[ ${#pin[@]} -gt 0 ]] && pinned="client and frontend pinned to core ${pin[2]}"
echo "healthy_report benchmark, $timestamp, $(nproc) cores, $runs runs per program (median), $pinned, build $build"
echo

declare -A wall rss cpu statements expected
for kind in wide deep; do
  read -r databases tables < <("$make_cluster" "$kind" "$work/$kind.json")
  expected[$kind]=$(( 2 * (1 + databases + 3 * tables) ))

  # One recorded run: the statement log that the floor and the peer replay.
  start_frontend -- "$work/$kind.json" --log "$work/$kind.log"
  "$tool" --config "$work/config.ini" > "$work/$kind.report" 2> "$work/$kind.report.err" \
    || { cat "$work/$kind.report.err" >&2; fail "the report failed on $kind"; }
  cp "$work/$kind.log" "$work/$kind.statements"
  statements[$kind]=$(wc -l < "$work/$kind.statements")
  log_to_script "$work/$kind.statements" > "$work/$kind.sql"
  # Both replays must send exactly the recorded statements.
  "$replay" --port "$frontend_port" --log "$work/$kind.statements" 2> "$work/replay.err" \
    || { cat "$work/replay.err" >&2; fail "the floor failed on $kind"; }
  grep -q ", 0 failed," "$work/replay.err" || { cat "$work/replay.err" >&2; fail "the floor saw failed statements"; }
  mariadb --no-defaults -h 127.0.0.1 -P "$frontend_port" -u root --batch --skip-ssl --delimiter='$$' _statistics_ \
    < "$work/$kind.sql" > /dev/null || fail "the peer failed on $kind"
  n=${statements[$kind]}
  sed -n "$((n + 1)),$((2 * n))p" "$work/$kind.log" | cmp -s - "$work/$kind.statements" \
    || fail "the floor did not send the recorded statements on $kind"
  sed -n "$((2 * n + 1)),\$p" "$work/$kind.log" | cmp -s - "$work/$kind.statements" \
    || fail "the peer did not send the recorded statements on $kind"
  echo "$kind: $tables OLAP tables in $databases databases; statements sent by the report: $n, expected: ${expected[$kind]} (floor and peer sent the same)"

  # Timed runs, interleaved so that machine noise spreads evenly; the
  # frontend writes no log here.
  start_frontend "${pin[@]}" -- "$work/$kind.json"
  : > "$work/$kind.tool" ; : > "$work/$kind.floor" ; : > "$work/$kind.peer"
  for _ in $(seq 1 "$runs"); do
    measure /dev/null /dev/null "${pin[@]}" "$tool" --config "$work/config.ini" >> "$work/$kind.tool"
    measure /dev/null /dev/null "${pin[@]}" "$replay" --port "$frontend_port" --log "$work/$kind.statements" \
      >> "$work/$kind.floor"
    measure "$work/$kind.sql" /dev/null "${pin[@]}" mariadb --no-defaults -h 127.0.0.1 -P "$frontend_port" -u root \
      --batch --skip-ssl --delimiter='$$' _statistics_ >> "$work/$kind.peer"
  done
  stop_simulated_frontend
  for who in tool floor peer; do
    wall[$kind.$who]=$(cut -d' ' -f1 "$work/$kind.$who" | median)
    rss[$kind.$who]=$(cut -d' ' -f2 "$work/$kind.$who" | median)
    cpu[$kind.$who]=$(cut -d' ' -f3 "$work/$kind.$who" | median)
  done
done

# Deeper: the deep table with ten times the tablet rows, to show that the
# report's memory does not grow with a listing and its time grows linearly.
# The tool and the floor only: the peer adds nothing here but minutes.
read -r _ _ < <("$make_cluster" deeper "$work/deeper.json")
start_frontend "${pin[@]}" -- "$work/deeper.json"
: > "$work/deeper.tool" ; : > "$work/deeper.floor"
for _ in $(seq 1 "$deeper_runs"); do
  measure /dev/null /dev/null "${pin[@]}" "$tool" --config "$work/config.ini" >> "$work/deeper.tool"
  measure /dev/null /dev/null "${pin[@]}" "$replay" --port "$frontend_port" --log "$work/deep.statements" \
    >> "$work/deeper.floor"
done
stop_simulated_frontend
for who in tool floor; do
  wall[deeper.$who]=$(cut -d' ' -f1 "$work/deeper.$who" | median)
  rss[deeper.$who]=$(cut -d' ' -f2 "$work/deeper.$who" | median)
  cpu[deeper.$who]=$(cut -d' ' -f3 "$work/deeper.$who" | median)
done
echo "deeper: the deep table with 2,000,000 tablet rows, $deeper_runs runs of the tool and the floor"
echo

# Scaling: the report's time per table as the catalog grows. A run over a
# catalog without OLAP tables gives the fixed cost of a run (starting the
# process, loading its libraries, two logins, two database listings), which
# the net figures leave out.
declare -A scale_wall scale_per_table scale_net
for n in 0 "${scale_sizes[@]}"; do
  "$make_cluster" scale "$n" "$work/scale.json" > /dev/null
  start_frontend "${pin[@]}" -- "$work/scale.json"
  # Short runs suffer most from a busy machine: they get more runs, so that
  # every size is timed for about as long as the 2,000-table one.
  count=$scale_runs
  (( n < 2000 )) && count=$(( scale_runs * 2000 / (n > 250 ? n : 250) ))
  : > "$work/scale.times"
  for _ in $(seq 1 "$count"); do
    measure /dev/null /dev/null "${pin[@]}" "$tool" --config "$work/config.ini" >> "$work/scale.times"
  done
  stop_simulated_frontend
  scale_wall[$n]=$(cut -d' ' -f1 "$work/scale.times" | median)
done
for n in "${scale_sizes[@]}"; do
  scale_per_table[$n]=$(calc "${scale_wall[$n]} / $n / 1000")  # milliseconds
  scale_net[$n]=$(calc "(${scale_wall[$n]} - ${scale_wall[0]}) / $n / 1000")
done
# Slowest over fastest, less one.
spread() { awk 'NR == 1 || $1 < lo { lo = $1 } NR == 1 || $1 > hi { hi = $1 } END { printf "%.4f\n", hi / lo - 1 }'; }
scale_spread=$(for n in "${scale_sizes[@]}"; do echo "${scale_per_table[$n]}"; done | spread)
scale_net_spread=$(for n in "${scale_sizes[@]}"; do echo "${scale_net[$n]}"; done | spread)

# Concurrent measurement, when the report offers it.
jobs_available=false
if "$tool" --help 2>&1 | grep -q -- '--jobs'; then
  jobs_available=true
  # The wide cluster. Not pinned: the connections are meant to run side by side.
  start_frontend -- "$work/wide.json" --latency-ms 1
  jobs1=$(measure /dev/null "$work/jobs1.out" "$tool" --config "$work/config.ini" --jobs 1 | cut -d' ' -f1)
  jobs8=$(measure /dev/null "$work/jobs8.out" "$tool" --config "$work/config.ini" --jobs 8 | cut -d' ' -f1)
  stop_simulated_frontend
  jobs_identical=false
  cmp -s "$work/jobs1.out" "$work/jobs8.out" && jobs_identical=true
  jobs_speedup=$(calc "$jobs1 / $jobs8")
fi

# The machine-readable formats against the table format, when the report
# offers them: the same clusters, pinned like the timed runs above, the three
# formats interleaved.
formats_available=false
declare -A fmt_wall fmt_rss fmt_ratio fmt_rss_ratio
if "$tool" --help 2>&1 | grep -q -- '--format'; then
  formats_available=true
  for kind in wide deep; do
    start_frontend "${pin[@]}" -- "$work/$kind.json"
    for format in table json prometheus; do : > "$work/$kind.format.$format"; done
    for _ in $(seq 1 "$runs"); do
      for format in table json prometheus; do
        measure /dev/null /dev/null "${pin[@]}" "$tool" --config "$work/config.ini" --format "$format" \
          >> "$work/$kind.format.$format"
      done
    done
    stop_simulated_frontend
    for format in table json prometheus; do
      fmt_wall[$kind.$format]=$(cut -d' ' -f1 "$work/$kind.format.$format" | median)
      fmt_rss[$kind.$format]=$(cut -d' ' -f2 "$work/$kind.format.$format" | median)
    done
    for format in json prometheus; do
      fmt_ratio[$kind.$format]=$(calc "${fmt_wall[$kind.$format]} / ${fmt_wall[$kind.table]}")
      fmt_rss_ratio[$kind.$format]=$(calc "${fmt_rss[$kind.$format]} / ${fmt_rss[$kind.table]}")
    done
  done
fi

# Every format, the check and the findings at the terminal against the table
# format on a large catalog (100,000 tables of the wide shape), pinned like
# the timed runs above, interleaved. Compared on the client's CPU time (user
# + system), which a busy machine disturbs less than the wall time; the wall
# time and the peak memory are shown beside it.
large_formats=(table json prometheus html check findings)
# The options of each of them.
large_options() {
  case "$1" in
    check) echo --check ;;
    findings) echo --findings ;;
    *) echo --format "$1" ;;
  esac
}
declare -A large_wall large_cpu large_rss large_cpu_ratio
if $formats_available; then
  "$make_cluster" scale "$large_tables" "$work/large_cluster.json" > /dev/null
  start_frontend "${pin[@]}" -- "$work/large_cluster.json"
  for format in "${large_formats[@]}"; do : > "$work/large.times.$format"; done
  for _ in $(seq 1 "$large_runs"); do
    for format in "${large_formats[@]}"; do
      [[ $format == check ]] && any_status=true
      # shellcheck disable=SC2046 # the options are words of their own
      measure /dev/null /dev/null "${pin[@]}" "$tool" --config "$work/config.ini" \
        $(large_options "$format") >> "$work/large.times.$format"
      any_status=false
    done
  done
  stop_simulated_frontend
  rm -f "$work/large_cluster.json"
  for format in "${large_formats[@]}"; do
    large_wall[$format]=$(cut -d' ' -f1 "$work/large.times.$format" | median)
    large_rss[$format]=$(cut -d' ' -f2 "$work/large.times.$format" | median)
    large_cpu[$format]=$(cut -d' ' -f3 "$work/large.times.$format" | median)
    large_cpu_ratio[$format]=$(calc "${large_cpu[$format]} / ${large_cpu[table]}")
  done
fi

# What the findings at the terminal cost: the table format with and without
# --findings (which also reads the backend listing), interleaved, on wide and
# deep; compared on CPU time and peak memory.
declare -A findings_cpu findings_rss findings_cpu_ratio findings_rss_ratio
findings_available=false
if "$tool" --help 2>&1 | grep -q -- '--findings'; then
  findings_available=true
  for kind in wide deep; do
    start_frontend "${pin[@]}" -- "$work/$kind.json"
    : > "$work/$kind.plain" ; : > "$work/$kind.findings"
    for _ in $(seq 1 "$runs"); do
      measure /dev/null /dev/null "${pin[@]}" "$tool" --config "$work/config.ini" >> "$work/$kind.plain"
      measure /dev/null /dev/null "${pin[@]}" "$tool" --config "$work/config.ini" --findings \
        >> "$work/$kind.findings"
    done
    stop_simulated_frontend
    for who in plain findings; do
      findings_cpu[$kind.$who]=$(cut -d' ' -f3 "$work/$kind.$who" | median)
      findings_rss[$kind.$who]=$(cut -d' ' -f2 "$work/$kind.$who" | median)
    done
    findings_cpu_ratio[$kind]=$(calc "${findings_cpu[$kind.findings]} / ${findings_cpu[$kind.plain]}")
    findings_rss_ratio[$kind]=$(calc "${findings_rss[$kind.findings]} / ${findings_rss[$kind.plain]}")
  done
fi

# What --history costs at scale: the table format over the history case's
# tables with and without --history, interleaved and pinned like the timed
# runs above, the file holding 30 daily runs of the same cluster (one run
# recorded by the report, copied a day apart by bench_history --seed; each
# timed run records into a fresh copy of it). Compared on client CPU time
# and peak memory.
history_available=false
if (( history_runs > 0 )) && [[ -x "$history_bench" ]] && "$tool" --help 2>&1 | grep -q -- '--history'; then
  history_available=true
  "$make_cluster" scale "$history_tables" "$work/history_cluster.json" > /dev/null
  start_frontend "${pin[@]}" -- "$work/history_cluster.json"
  mkdir -m 700 "$work/history"
  "$tool" --config "$work/config.ini" --history "$work/history/seed.db" > /dev/null 2> "$work/last.err" ||
    { cat "$work/last.err" >&2; fail "the report failed to record the history case"; }
  "$history_bench" --seed "$work/history/seed.db" "$history_days" > /dev/null ||
    fail "bench_history --seed failed"
  : > "$work/history.plain" ; : > "$work/history.with"
  for _ in $(seq 1 "$history_runs"); do
    measure /dev/null /dev/null "${pin[@]}" "$tool" --config "$work/config.ini" >> "$work/history.plain"
    cp "$work/history/seed.db" "$work/history/run.db"
    measure /dev/null /dev/null "${pin[@]}" "$tool" --config "$work/config.ini" \
      --history "$work/history/run.db" >> "$work/history.with"
    rm -f "$work/history/run.db"*
  done
  stop_simulated_frontend
  rm -rf "$work/history_cluster.json" "$work/history"
  declare -A history_cpu history_rss
  for who in plain with; do
    history_cpu[$who]=$(cut -d' ' -f3 "$work/history.$who" | median)
    history_rss[$who]=$(cut -d' ' -f2 "$work/history.$who" | median)
  done
  history_cpu_ratio=$(calc "${history_cpu[with]} / ${history_cpu[plain]}")
  history_rss_added=$(calc "(${history_rss[with]} - ${history_rss[plain]}) / 1024")  # MiB
fi

# The table.
printf '%-6s %-6s %8s %8s %12s %12s\n' case who "wall s" "CPU s" "peak RSS KB" "statements"
for kind in wide deep; do
  for who in tool floor peer; do
    count=""
    [[ $who == tool ]] && count="${statements[$kind]}/${expected[$kind]}"
    printf '%-6s %-6s %8s %8s %12s %12s\n' "$kind" "$who" "$(seconds "${wall[$kind.$who]}")" \
      "$(seconds "${cpu[$kind.$who]}")" "${rss[$kind.$who]}" "$count"
  done
done
for who in tool floor; do
  printf '%-6s %-6s %8s %8s %12s %12s\n' deeper "$who" "$(seconds "${wall[deeper.$who]}")" \
    "$(seconds "${cpu[deeper.$who]}")" "${rss[deeper.$who]}" ""
done
echo "(medians; CPU is the client process's user + system time)"
echo
declare -A ratio
for kind in wide deep; do
  ratio[$kind.floor]=$(calc "${wall[$kind.tool]} / ${wall[$kind.floor]}")
  ratio[$kind.peer]=$(calc "${wall[$kind.tool]} / ${wall[$kind.peer]}")
  ratio[$kind.rss]=$(calc "${rss[$kind.tool]} / ${rss[$kind.floor]}")
  ratio[$kind.cpu]=$(calc "${cpu[$kind.tool]} / (${cpu[$kind.floor]} > 0 ? ${cpu[$kind.floor]} : 1)")
  echo "$kind: tool/floor time ${ratio[$kind.floor]}, tool/peer time ${ratio[$kind.peer]}," \
    "tool/floor memory ${ratio[$kind.rss]}, tool/floor CPU ${ratio[$kind.cpu]}"
done
deeper_over_deep=$(calc "${wall[deeper.tool]} / ${wall[deep.tool]}")
echo "deeper: tool time over deep tool time $deeper_over_deep (10 times the rows)," \
  "tool/floor memory $(calc "${rss[deeper.tool]} / ${rss[deeper.floor]}")"
echo
echo "scaling (median of at least $scale_runs runs of the report; fixed cost of a run: $(calc "${scale_wall[0]} / 1000") ms)"
printf '  %6s %10s %10s %10s\n' tables "total ms" "ms/table" "net ms/table"
for n in "${scale_sizes[@]}"; do
  printf '  %6d %10.1f %10.4f %10.4f\n' "$n" "$(calc "${scale_wall[$n]} / 1000")" "${scale_per_table[$n]}" "${scale_net[$n]}"
done
echo "  spread (slowest/fastest - 1): per table $scale_spread, net of the fixed cost $scale_net_spread"
echo
if $jobs_available; then
  echo "jobs (2,000 tables, 1 ms latency): --jobs 1 $(seconds "$jobs1") s, --jobs 8 $(seconds "$jobs8") s, speedup $jobs_speedup, identical output: $jobs_identical"
else
  echo "jobs: skipped (the report has no --jobs option)"
fi
if $formats_available; then
  for kind in wide deep; do
    echo "formats, $kind (median wall s / peak RSS KB): table $(seconds "${fmt_wall[$kind.table]}") / ${fmt_rss[$kind.table]}," \
      "json $(seconds "${fmt_wall[$kind.json]}") / ${fmt_rss[$kind.json]}," \
      "prometheus $(seconds "${fmt_wall[$kind.prometheus]}") / ${fmt_rss[$kind.prometheus]}"
  done
  line="formats, $large_tables tables (median CPU s / wall s / peak RSS KB):"
  for format in "${large_formats[@]}"; do
    line+=" $format $(seconds "${large_cpu[$format]}") / $(seconds "${large_wall[$format]}") / ${large_rss[$format]},"
  done
  echo "${line%,}"
else
  echo "formats: skipped (the report has no --format option)"
fi
if $findings_available; then
  for kind in wide deep; do
    echo "findings, $kind (median CPU s / peak RSS KB): without $(seconds "${findings_cpu[$kind.plain]}") / ${findings_rss[$kind.plain]}," \
      "with --findings $(seconds "${findings_cpu[$kind.findings]}") / ${findings_rss[$kind.findings]}"
  done
fi
if $history_available; then
  echo "history, $history_tables tables, $history_days daily runs recorded, table format (median CPU s / peak RSS KB):" \
    "without $(seconds "${history_cpu[plain]}") / ${history_rss[plain]}," \
    "with --history $(seconds "${history_cpu[with]}") / ${history_rss[with]}"
fi
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

echo "targets:"
target "tool/floor time, wide" "${ratio[wide.floor]}" "${ratio[wide.floor]} <= 1.05" "<= 1.05"
target "tool/floor time, deep" "${ratio[deep.floor]}" "${ratio[deep.floor]} <= 1.15" "<= 1.15"
target "tool/floor peak memory, deep" "${ratio[deep.rss]}" "${ratio[deep.rss]} <= 2" "<= 2"
target "tool peak memory KB, deep" "${rss[deep.tool]}" "${rss[deep.tool]} <= 15360" "<= 15360"
target "tool peak memory KB, deeper" "${rss[deeper.tool]}" "${rss[deeper.tool]} <= 30720" "<= 30720"
target "deeper time over deep time" "$deeper_over_deep" "$deeper_over_deep <= 11" "<= 11"
target "net per-table time spread, 250..4000" "$scale_net_spread" "$scale_net_spread <= 0.20" "<= 0.20"
target "statement count, wide" "${statements[wide]}" "${statements[wide]} == ${expected[wide]}" "== ${expected[wide]}"
target "statement count, deep" "${statements[deep]}" "${statements[deep]} == ${expected[deep]}" "== ${expected[deep]}"
if $formats_available; then
  for kind in wide deep; do
    for format in json prometheus; do
      target "$format/table time, $kind" "${fmt_ratio[$kind.$format]}" "${fmt_ratio[$kind.$format]} <= 1.05" "<= 1.05"
      target "$format/table peak memory, $kind" "${fmt_rss_ratio[$kind.$format]}" \
        "${fmt_rss_ratio[$kind.$format]} <= 1.05" "<= 1.05"
    done
  done
fi
if $formats_available; then
  for format in json prometheus html; do
    target "$format/table CPU, $large_tables tables" "${large_cpu_ratio[$format]}" \
      "${large_cpu_ratio[$format]} <= 1.05" "<= 1.05"
  done
fi
if $findings_available; then
  for kind in wide deep; do
    target "--findings/without CPU, $kind" "${findings_cpu_ratio[$kind]}" "${findings_cpu_ratio[$kind]} <= 1.03" "<= 1.03"
    target "--findings/without peak memory, $kind" "${findings_rss_ratio[$kind]}" \
      "${findings_rss_ratio[$kind]} <= 1.05" "<= 1.05"
  done
fi
if $history_available; then
  target "--history/without CPU, $history_tables tables" "$history_cpu_ratio" "$history_cpu_ratio <= 1.20" "<= 1.20"
  target "--history added peak memory MiB" "$history_rss_added" "$history_rss_added <= 40" "<= 40"
fi
if $jobs_available; then
  target "jobs 8 speedup over jobs 1" "$jobs_speedup" "$jobs_speedup >= 5" ">= 5"
  target "jobs 8 output identical to jobs 1" "$jobs_identical" "$([[ $jobs_identical == true ]] && echo 1 || echo 0)" \
    "same bytes"
fi

# The same as JSON.
case_json() {  # KIND
  local kind=$1 parts=() who
  for who in tool floor peer; do
    parts+=("\"$who\": {\"wall_s_median\": $(seconds "${wall[$kind.$who]}"), \"cpu_s_median\": $(seconds "${cpu[$kind.$who]}"), \"peak_rss_kb_median\": ${rss[$kind.$who]}, \"wall_s_runs\": [$(join_list $(cut -d' ' -f1 "$work/$kind.$who" | while read -r us; do seconds "$us"; done))], \"peak_rss_kb_runs\": [$(join_list $(cut -d' ' -f2 "$work/$kind.$who"))]}")
  done
  echo "\"$kind\": {\"statements\": ${statements[$kind]}, \"expected_statements\": ${expected[$kind]}, $(join_list "${parts[@]}"), \"tool_over_floor\": ${ratio[$kind.floor]}, \"tool_over_peer\": ${ratio[$kind.peer]}, \"tool_over_floor_memory\": ${ratio[$kind.rss]}, \"tool_over_floor_cpu\": ${ratio[$kind.cpu]}}"
}
scale_json=()
for n in "${scale_sizes[@]}"; do
  scale_json+=("{\"tables\": $n, \"wall_s_median\": $(seconds "${scale_wall[$n]}"), \"ms_per_table\": ${scale_per_table[$n]}, \"net_ms_per_table\": ${scale_net[$n]}}")
done
if $jobs_available; then
  jobs_json="{\"available\": true, \"tables\": 2000, \"latency_ms\": 1, \"jobs1_wall_s\": $(seconds "$jobs1"), \"jobs8_wall_s\": $(seconds "$jobs8"), \"speedup\": $jobs_speedup, \"identical_output\": $jobs_identical}"
else
  jobs_json="{\"available\": false}"
fi
mkdir -p "$root/bench/results"
result_file=$root/bench/results/$timestamp.json
{
  echo "{"
  echo "  \"timestamp\": \"$timestamp\", \"cores\": $(nproc), \"runs\": $runs, \"scale_runs\": $scale_runs, \"pinned_core\": $([[ ${#pin[@]} -gt 0 ]] && echo "${pin[2]}" || echo null),"
  echo "  $(case_json wide),"
  echo "  $(case_json deep),"
  echo "  \"deeper\": {\"tablet_rows\": 2000000, \"tool\": {\"wall_s_median\": $(seconds "${wall[deeper.tool]}"), \"cpu_s_median\": $(seconds "${cpu[deeper.tool]}"), \"peak_rss_kb_median\": ${rss[deeper.tool]}}, \"floor\": {\"wall_s_median\": $(seconds "${wall[deeper.floor]}"), \"cpu_s_median\": $(seconds "${cpu[deeper.floor]}"), \"peak_rss_kb_median\": ${rss[deeper.floor]}}, \"tool_over_deep_tool_time\": $deeper_over_deep},"
  echo "  \"scaling\": {\"fixed_cost_s\": $(seconds "${scale_wall[0]}"), \"sizes\": [$(join_list "${scale_json[@]}")], \"spread\": $scale_spread, \"net_spread\": $scale_net_spread},"
  echo "  \"jobs\": $jobs_json,"
  if $formats_available; then
    kinds_json=()
    for kind in wide deep; do
      formats_json=()
      for format in table json prometheus; do
        formats_json+=("\"$format\": {\"wall_s_median\": $(seconds "${fmt_wall[$kind.$format]}"), \"peak_rss_kb_median\": ${fmt_rss[$kind.$format]}}")
      done
      kinds_json+=("\"$kind\": {$(join_list "${formats_json[@]}")}")
    done
    echo "  \"formats\": {$(join_list "${kinds_json[@]}")},"
    large_json=()
    for format in "${large_formats[@]}"; do
      large_json+=("\"$format\": {\"cpu_s_median\": $(seconds "${large_cpu[$format]}"), \"wall_s_median\": $(seconds "${large_wall[$format]}"), \"peak_rss_kb_median\": ${large_rss[$format]}}")
    done
    echo "  \"formats_large\": {\"tables\": $large_tables, \"runs\": $large_runs, $(join_list "${large_json[@]}")},"
  fi
  if $findings_available; then
    kinds_json=()
    for kind in wide deep; do
      kinds_json+=("\"$kind\": {\"cpu_s_without\": $(seconds "${findings_cpu[$kind.plain]}"), \"cpu_s_with\": $(seconds "${findings_cpu[$kind.findings]}"), \"peak_rss_kb_without\": ${findings_rss[$kind.plain]}, \"peak_rss_kb_with\": ${findings_rss[$kind.findings]}}")
    done
    echo "  \"findings\": {$(join_list "${kinds_json[@]}")},"
  fi
  if $history_available; then
    echo "  \"history\": {\"tables\": $history_tables, \"daily_runs_recorded\": $history_days, \"runs\": $history_runs, \"cpu_s_without\": $(seconds "${history_cpu[plain]}"), \"cpu_s_with\": $(seconds "${history_cpu[with]}"), \"peak_rss_kb_without\": ${history_rss[plain]}, \"peak_rss_kb_with\": ${history_rss[with]}},"
  fi
  echo "  \"load_average\": \"$(cut -d' ' -f1-3 /proc/loadavg)\","
  echo "  \"targets\": [$(join_list "${targets_json[@]}")]"
  echo "}"
} > "$result_file"
echo
echo "written: ${result_file#"$root"/}"
