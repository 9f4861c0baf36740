# Shell functions for the scripts that serve a cluster with the simulated
# frontend on a free loopback port (demo, package check, benchmarks). Source
# this file, then call make_work_folder.

frontend_pid=""
frontend_port=""

# Sets `work` to a new temporary folder; when the script exits, the frontend
# is stopped and the folder removed.
make_work_folder() {
  work=$(mktemp -d)
  trap 'stop_simulated_frontend; rm -rf "$work"' EXIT
}

# start_simulated_frontend WORK [PREFIX...] -- FRONTEND [OPTIONS...]
# Starts FRONTEND with OPTIONS and --port 0 in the background, through PREFIX
# when given (taskset, say), with its output in WORK/frontend.out and
# WORK/frontend.err; a frontend started before is stopped first. Waits up to
# 10 s for the port it prints and sets frontend_port. When it does not
# start, prints what it wrote to standard error and returns 1.
start_simulated_frontend() {
  local work=$1
  shift
  local prefix=()
  while [[ $1 != -- ]]; do
    prefix+=("$1")
    shift
  done
  shift
  stop_simulated_frontend
  "${prefix[@]}" "$@" --port 0 > "$work/frontend.out" 2> "$work/frontend.err" &
  frontend_pid=$!
  frontend_port=""
  for _ in $(seq 1 200); do
    frontend_port=$(head -n 1 "$work/frontend.out" 2> /dev/null || true)
    [[ -n "$frontend_port" ]] && return 0
    kill -0 "$frontend_pid" 2> /dev/null || break
    sleep 0.05
  done
  echo "the simulated frontend did not start:" >&2
  cat "$work/frontend.err" >&2
  return 1
}

stop_simulated_frontend() {
  if [[ -n "$frontend_pid" ]]; then
    kill "$frontend_pid" 2> /dev/null || true
    wait "$frontend_pid" 2> /dev/null || true
    frontend_pid=""
  fi
}
