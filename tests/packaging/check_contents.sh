#!/usr/bin/env bash
# check_contents.sh DEB_DIR PACKAGING_DIR BUILD_DIR: what the package holds,
# with its modes, and that the packaged programs, connector and units still
# agree with the build (no root needed: the package is only extracted).
. "$(dirname "$0")/lib.sh"
deb=$(package_file "$1")
source_dir=$(cd "$2/.." && pwd)
build=$3

# Every file outside the documents, with its mode: exactly these.
expected_files="-rwxr-xr-x ./usr/sbin/vtx-engine
-rwxr-xr-x ./usr/sbin/vtx-controller
-rwxr-xr-x ./usr/bin/vtx-reg
-rwxr-xr-x ./usr/bin/vtx-db
-rwxr-xr-x ./usr/bin/vtx-commit
-rwxr-xr-x ./usr/bin/vtx-service
-rw-r--r-- ./usr/lib/vantorix/Pelmcon.dll
-rw-r--r-- ./lib/systemd/system/VTXEngine.service
-rw-r--r-- ./lib/systemd/system/VtxController.service
-rw-r--r-- ./usr/share/man/man8/vtx-engine.8.gz
-rw-r--r-- ./usr/share/man/man8/vtx-controller.8.gz
-rw-r--r-- ./usr/share/man/man1/vtx-reg.1.gz
-rw-r--r-- ./usr/share/man/man1/vtx-db.1.gz
-rw-r--r-- ./usr/share/man/man1/vtx-commit.1.gz
-rw-r--r-- ./usr/share/man/man1/vtx-service.1.gz
-rw-r--r-- ./usr/share/doc/vantorix/README.md
-rw-r--r-- ./usr/share/doc/vantorix/copyright
-rw-r--r-- ./usr/share/doc/vantorix/changelog.gz"
# The documents: every file of docs/, mode 0644.
while IFS= read -r f; do
  expected_files+=$'\n'"-rw-r--r-- ./usr/share/doc/vantorix/docs/$f"
done < <(cd "$source_dir/docs" && find . -type f -printf '%P\n')

dpkg-deb -c "$deb" >"$scratch/listing"
# Owner root/root for everything; modes and paths of the files.
awk '$2 != "root/root" { print "owner " $2 " of " $6; bad = 1 } END { exit bad }' \
  "$scratch/listing" || fail "entries not owned by root"
awk '$1 !~ /^d/ { print $1 " " $6 }' "$scratch/listing" | sort >"$scratch/actual"
sort <<<"$expected_files" >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/actual" || fail "the package's files differ from the list above"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print; bad = 1 } END { exit bad }' "$scratch/listing" ||
  fail "folders with another mode than 0755"

# Control: dependencies computed from the programs, the maintainer scripts.
depends=$(dpkg-deb -f "$deb" Depends)
for want in adduser libc6 libsmbclient libldap; do
  [[ "$depends" == *"$want"* ]] || fail "Depends lacks $want: $depends"
done
dpkg-deb -I "$deb" >"$scratch/info"
for script in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " "$scratch/info" ||
    fail "no executable $script in the control archive"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# Stripped and relinked on installation, the connector must still load and
# export the decorated names the engine looks for, as the built one does.
exports() { nm -D --defined-only "$1" | awk '{ print $3 }' | grep '^?' | sort; }
diff <(exports "$build/bin/Pelmcon.dll") <(exports "$root/usr/lib/vantorix/Pelmcon.dll") ||
  fail "the packaged connector exports other names than the built one"
[ -n "$(exports "$root/usr/lib/vantorix/Pelmcon.dll")" ] || fail "the connector exports no names"
python3 -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1])' "$root/usr/lib/vantorix/Pelmcon.dll" ||
  fail "the packaged connector does not load"

# A manual page for every program, in section 8 for the services.
for prog in "$root"/usr/sbin/* "$root"/usr/bin/*; do
  name=$(basename "$prog")
  section=1
  [[ "$prog" == */sbin/* ]] && section=8
  page="$root/usr/share/man/man$section/$name.$section.gz"
  gzip -t "$page" 2>/dev/null || fail "no manual page $page"
done

# The units keep what the programs' own INSTALL writes (Type, the stop
# behaviour, the description), with the packaged program paths.
units="$scratch/generated"
mkdir -p "$units" "$scratch/state"
unit_line() { grep -E "^$2=" "$1" || echo "(no $2 in $1)"; }
for pair in vtx-engine:VTXEngine vtx-controller:VtxController; do
  prog=${pair%%:*} unit=${pair#*:}
  VTX_STATE_DIR="$scratch/state" VTX_SYSTEMD_UNIT_DIR="$units" "$root/usr/sbin/$prog" INSTALL SILENT
  ours="$root/lib/systemd/system/$unit.service"
  for key in Type Description KillMode; do
    [ "$(unit_line "$ours" $key)" = "$(unit_line "$units/$unit.service" $key)" ] ||
      fail "$unit.service: $(unit_line "$ours" $key), the program writes $(unit_line "$units/$unit.service" $key)"
  done
  [ "$(unit_line "$ours" ExecStart)" = "ExecStart=/usr/sbin/$prog" ] || fail "$unit.service: ExecStart"
  for line in User=vantorix StateDirectory=vantorix Environment=VTX_STATE_DIR=/var/lib/vantorix \
    AmbientCapabilities=CAP_NET_RAW CapabilityBoundingSet=CAP_NET_RAW NoNewPrivileges=yes \
    ProtectSystem=strict ProtectHome=yes PrivateTmp=yes; do
    grep -qx "$line" "$ours" || fail "$unit.service lacks $line"
  done
done
# The controller starts the engine as its own child: the engine then runs in
# the controller's sandbox, so both units must sandbox alike.
sandbox() {
  sed -n '/^\[Service\]/,/^\[/p' "$1" | grep -Ev '^(#|\[|$|Type=|ExecStart=|Restart)' | sort
}
diff <(sandbox "$root/lib/systemd/system/VtxController.service") \
  <(sandbox "$root/lib/systemd/system/VTXEngine.service") ||
  fail "the engine's unit and the controller's unit sandbox differently"
echo "contents ok"
