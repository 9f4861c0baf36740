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

# serve_demo_cluster ROOT BUILD
# Makes the work folder and serves ROOT/demo/cluster.json with the simulated
# frontend built in BUILD; sets build_dir (BUILD as a path from anywhere) and
# frontend_port.
serve_demo_cluster() {
  local root=$1 build=$2
  [[ $build == /* ]] && build_dir=$build || build_dir=$root/$build
  make_work_folder
  start_simulated_frontend "$work" -- "$build_dir/simulated_frontend" --cluster "$root/demo/cluster.json"
}

stop_simulated_frontend() {
  if [[ -n "$frontend_pid" ]]; then
    kill "$frontend_pid" 2> /dev/null || true
    wait "$frontend_pid" 2> /dev/null || true
    frontend_pid=""
  fi
}

# write_demo_config FILE PORT
# Writes a configuration for the demo cluster served on 127.0.0.1:PORT, with
# the login that demo/cluster.json declares; readable only by its owner, as
# every configuration that holds a password should be.
write_demo_config() {
  local file=$1 port=$2
  local cluster
  cluster="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/demo/cluster.json"
  local user password
  user=$(demo_cluster_value "$cluster" user)
  password=$(demo_cluster_value "$cluster" password)
  (
    umask 077
    cat > "$file" <<INI
[common]
fe_host = 127.0.0.1
fe_query_port = $port
user = $user
password = $password
databases =
INI
  )
}

# A top-level text field of a cluster description.
demo_cluster_value() {
  sed -n "s/^ \"$2\": \"\(.*\)\",\$/\1/p" "$1" | head -n 1
}
