#!/usr/bin/env bash
# Checks the Debian package that `make package` built in BUILD: lintian finds
# no errors or warnings, the README's links lead to files of the package,
# systemd's check accepts the service's unit, and
# the program unpacked from it prints the package's version and a real report
# against the simulated frontend, configured from the example configuration
# the package ships.
# Usage: check_package.sh BUILD
set -euo pipefail
build=$(cd "${1:?usage: check_package.sh BUILD}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
scenario=$root/tests/e2e/scenarios/demo_cluster

shopt -s nullglob
debs=("$build"/packages/*.deb)
if ((${#debs[@]} != 1)); then
  echo "expected one .deb in $build/packages, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}

source "$root/scripts/simulated_frontend.sh"
make_work_folder
fail() {
  echo "check_package: $*" >&2
  exit 1
}

echo "lintian $(basename "$deb")"
lintian --fail-on error,warning "$deb"

dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/healthy_report
docs=$work/root/usr/share/doc/$(dpkg-deb -f "$deb" Package)

# Every file the packaged README links or shows is in the package.
while read -r target; do
  [[ -f "$docs/$target" ]] || fail "the packaged README links $target, which the package lacks"
done < <(grep -oE '\]\([^)[:space:]]+\)' "$docs/README.md" | sed -E 's/^\]\((.*)\)$/\1/' |
  grep -vE '^([a-z]+:|#)' || true)

version=$("$program" --version)
[[ "$version" == "healthy_report $(dpkg-deb -f "$deb" Version)" ]] ||
  fail "--version prints '$version', the package is version $(dpkg-deb -f "$deb" Version)"

# The service's unit as the package installs it: systemd's own check finds
# nothing to say of it (the unpacked program stands in for the installed one,
# and the man page is not looked up, the package being unpacked only).
unit=$work/root/usr/lib/systemd/system/healthy-report@.service
[[ -f "$unit" ]] || fail "the package lacks the unit healthy-report@.service"
mkdir "$work/units"
sed "s|/usr/bin/healthy_report|$program|" "$unit" > "$work/units/healthy-report@.service"
verified=$(systemd-analyze verify --man=no "$work/units/healthy-report@prod.service" 2>&1) ||
  fail "systemd-analyze refuses the unit: $verified"
[[ -z "$verified" ]] || fail "systemd-analyze has something to say of the unit: $verified"
echo "systemd-analyze verifies healthy-report@.service"

start_simulated_frontend "$work" -- "$build/simulated_frontend" --cluster "$scenario/cluster.json" ||
  fail "the simulated frontend did not start"
port=$frontend_port

# The shipped example with this frontend's port and the cluster's login.
sed -e "s/^fe_query_port *=.*/fe_query_port = $port/" \
  -e "s/^user *=.*/user = demo/" \
  -e "s/^password *=.*/password = demo-password/" \
  "$docs/example.ini" > "$work/config.ini"
status=0
"$program" --config "$work/config.ini" --replica 1 > "$work/stdout" 2> "$work/stderr" || status=$?
[[ $status -eq 0 ]] || fail "the report ended with status $status: $(cat "$work/stderr")"
[[ ! -s "$work/stderr" ]] || fail "the report wrote to standard error: $(cat "$work/stderr")"
diff -u "$scenario/expected_stdout" "$work/stdout" || fail "the report differs from the demo cluster's"
echo "the unpacked $version printed the demo cluster's report"
