#!/usr/bin/env bash
# check_lintian.sh DEB_DIR PACKAGING_DIR: lintian finds no error and no
# warning in the package (informational tags are listed, not counted).
. "$(dirname "$0")/lib.sh"
deb=$(package_file "$1")

command -v lintian >/dev/null || fail "lintian is not installed (scripts/lib/deps.sh lists it)"
rc=0
lintian --info --display-info --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1 || rc=$?
grep -v -e '^N:' -e 'running with root privileges' "$scratch/lintian.txt" || true
[ "$rc" -eq 0 ] || fail "lintian reports errors or warnings (status $rc)"
