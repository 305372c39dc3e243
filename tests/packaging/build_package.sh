#!/usr/bin/env bash
# build_package.sh CPACK BUILD_DIR OUT_DIR VERSION: the package of the build
# folder, made by cpack into OUT_DIR (emptied first), named as Debian wants.
set -euo pipefail
cpack=$1 build=$2 out=$3 version=$4

rm -rf "$out"
mkdir -p "$out"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
expected="$out/vantorix_${version}_$(dpkg --print-architecture).deb"
[ -f "$expected" ] || {
  echo "FAIL: no $expected; the folder holds:" >&2
  ls "$out" >&2
  exit 1
}
# Only the package stays beside the log: the checks take the one .deb.
rm -rf "$out/_CPack_Packages"
echo "built $expected"
