#!/usr/bin/env bash
# check_install.sh DEB_DIR PACKAGING_DIR BUILD_DIR: dpkg installs the
# package into a scratch root, runs its maintainer scripts there without a
# chroot (DPKG_ROOT, --force-script-chrootless), then removes and purges it.
# The host's accounts, /usr, /etc and /lib are never written.  Root only
# (the files' owners and the services' user); skipped otherwise.
. "$(dirname "$0")/lib.sh"
deb=$(package_file "$1")
[ "$(id -u)" -eq 0 ] || {
  echo "SKIP: needs root"
  exit 77
}
for tool in dpkg useradd setpriv systemd-analyze; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

root="$scratch/root"
# The services' user runs the registry tool from the scratch root.
chmod 0755 "$scratch"
mkdir -p "$root/etc" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
chmod 0755 "$root"
: >"$root/var/lib/dpkg/status"
for f in passwd group shadow gshadow; do : >"$root/etc/$f"; done
host_accounts=$(getent passwd vantorix || true)

dpkg_in_root() {
  dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless \
    --force-depends "$@" >"$scratch/dpkg.out" 2>&1 || {
    cat "$scratch/dpkg.out" >&2
    fail "dpkg $*"
  }
}
reg() { VTX_STATE_DIR="$root/var/lib/vantorix" "$root/usr/bin/vtx-reg" "$@"; }
service_key='HKLM\Software\Orvane Labs\Vantorix\Service'
services_key='HKLM\System\CurrentControlSet\Services'

# mode owner:group path, for what the installation made.
expect_stat() {
  local want="$1" path="$2" got
  got=$(stat -c '%A %U:%G' "$root$path" 2>/dev/null) || fail "missing $path"
  [ "$got" = "$want" ] || fail "$path is $got, expected $want"
}

dpkg_in_root -i "$deb"

# The services' user, in the scratch root's accounts only.
line=$(grep '^vantorix:' "$root/etc/passwd") || fail "no user vantorix in the root"
IFS=: read -r _ _ uid gid _ home shell <<<"$line"
[ "$home" = /var/lib/vantorix ] && [ "$shell" = /usr/sbin/nologin ] || fail "user: $line"
[ "$uid" -lt 1000 ] || fail "vantorix is not a system user: $line"
grep -q "^vantorix:x:$gid:" "$root/etc/group" || fail "no group vantorix of gid $gid"
[ "$(getent passwd vantorix || true)" = "$host_accounts" ] || fail "the host's accounts changed"

for prog in /usr/sbin/vtx-engine /usr/sbin/vtx-controller /usr/bin/vtx-reg /usr/bin/vtx-db \
  /usr/bin/vtx-commit /usr/bin/vtx-service; do
  expect_stat "-rwxr-xr-x root:root" "$prog"
done
expect_stat "-rw-r--r-- root:root" /usr/lib/vantorix/Pelmcon.dll
expect_stat "-rw-r--r-- root:root" /lib/systemd/system/VtxController.service
# The state folder and what postinst wrote there belong to the user.
for dir in /var/lib/vantorix /var/lib/vantorix/db /var/lib/vantorix/registry; do
  got=$(stat -c '%a %u:%g' "$root$dir" 2>/dev/null) || fail "missing $dir"
  [ "$got" = "750 $uid:$gid" ] || fail "$dir is $got, expected 750 $uid:$gid"
done
[ "$(stat -c '%u' "$root/var/lib/vantorix/registry/HKLM.reg")" = "$uid" ] ||
  fail "the hive does not belong to the services' user"

# The definitions the controller starts the services from are what the
# programs' own INSTALL records (but for the packaged program path).
definition() { reg query "$services_key\\$1" | grep -v ImagePath; }
mkdir -p "$scratch/programs" "$scratch/units"
for pair in vtx-engine:VTXEngine vtx-controller:VtxController; do
  prog=${pair%%:*} name=${pair#*:}
  VTX_STATE_DIR="$scratch/programs" VTX_SYSTEMD_UNIT_DIR="$scratch/units" \
    "$root/usr/sbin/$prog" INSTALL SILENT
  diff <(definition "$name") \
    <(VTX_STATE_DIR="$scratch/programs" "$root/usr/bin/vtx-reg" query "$services_key\\$name" |
      grep -v ImagePath) || fail "the definition of $name differs from the program's"
  reg query "$services_key\\$name" /v ImagePath | grep -q "REG_EXPAND_SZ    /usr/sbin/$prog$" ||
    fail "ImagePath of $name"
done
for value in "DatabaseDir    REG_SZ    /var/lib/vantorix/db/" "DatabaseName    REG_SZ    vantorix" \
  "ConnectorDir    REG_SZ    /usr/lib/vantorix"; do
  reg query "$service_key" | grep -qF "$value" || fail "no default $value"
done

# The units as systemd reads them in that root (the host's own units give
# the targets they refer to).
mkdir -p "$root/usr/lib/systemd"
cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
for unit in VtxController VTXEngine; do
  systemd-analyze verify --man=no --root="$root" "/lib/systemd/system/$unit.service" ||
    fail "systemd-analyze verify $unit.service"
done
rm -rf "$root/usr/lib/systemd/system"

# An upgrade keeps what the administrator set.
setpriv --reuid="$uid" --regid="$gid" --clear-groups env VTX_STATE_DIR="$root/var/lib/vantorix" \
  "$root/usr/bin/vtx-reg" add "$service_key" /v ConnectorDir /t REG_SZ /d /opt/connector /f >/dev/null
dpkg_in_root -i "$deb"
reg query "$service_key" /v ConnectorDir | grep -q /opt/connector || fail "the upgrade reset ConnectorDir"
[ "$(grep -c '^vantorix:' "$root/etc/passwd")" -eq 1 ] || fail "the upgrade added the user again"

# Removal keeps the state folder; purging removes it.
touch "$root/var/lib/vantorix/db/vantorix.zdb"
dpkg_in_root -r vantorix
for gone in /usr/sbin/vtx-engine /usr/lib/vantorix/Pelmcon.dll /lib/systemd/system/VTXEngine.service; do
  [ ! -e "$root$gone" ] || fail "$gone left after removal"
done
[ -f "$root/var/lib/vantorix/db/vantorix.zdb" ] && [ -f "$root/var/lib/vantorix/registry/HKLM.reg" ] ||
  fail "removal lost the state folder"
dpkg_in_root -P vantorix
[ ! -e "$root/var/lib/vantorix" ] || fail "purge left /var/lib/vantorix"
echo "install ok"
