# Shared by the package checks: the one package the fixture built, and a
# scratch folder that goes when the check ends.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The .deb in folder $1 (exactly one).
package_file() {
  local debs=("$1"/vantorix_*.deb)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $1, found: ${debs[*]}"
  echo "${debs[0]}"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vtx-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
