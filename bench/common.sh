# Shell functions that the bench scripts share. Source it after setting
# `root` (the project's folder).

# build_folder [BUILD_DIR]: the build folder (default: build) as an absolute
# path; a relative one names a folder here or in the project.
build_folder() {
  local build_arg=${1:-build}
  if [[ "$build_arg" == /* ]]; then
    echo "$build_arg"
  elif [[ -d "$build_arg" ]]; then
    (cd "$build_arg" && pwd)
  else
    echo "$root/$build_arg"
  fi
}

fail() {
  echo "bench: $*" >&2
  exit 1
}

# calc EXPRESSION: floating-point arithmetic.
calc() { awk "BEGIN { printf \"%.4f\\n\", $1 }"; }

# target NAME VALUE (a JSON number or truth value) CONDITION (awk) LIMIT:
# prints the target's line and keeps it for the results file in targets_json.
targets_json=()
met() { awk "BEGIN { print ($1) ? \"met\" : \"MISSED\" }"; }
target() {
  local verdict
  verdict=$(met "$3")
  printf '  %-40s %10s  %-8s %s\n' "$1" "$2" "$4" "$verdict"
  targets_json+=("{\"name\": \"$1\", \"value\": $2, \"limit\": \"$4\", \"met\": $([[ $verdict == met ]] && echo true || echo false)}")
}
