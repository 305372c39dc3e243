# Shared by scripts/test and scripts/demo: make sure the Debian packages the
# build and the tests need are installed.  As root they are installed with
# apt-get; otherwise the script says what to install and stops.

VTX_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  nlohmann-json3-dev libsqlite3-dev
  libcurl4-openssl-dev python3-aiosmtpd openssl
  libsmbclient-dev samba-dev samba smbclient
  iproute2 nftables nmap
  libldap-dev slapd ldap-utils
  snmpd snmp libsnmp-dev
  dpkg-dev lintian systemd
)

vtx_missing_packages() {
  local missing=() p
  for p in "${VTX_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]}"
}

# vtx_ensure_packages [EXTRA...]
vtx_ensure_packages() {
  local missing
  missing=$(vtx_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: $missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2 || true
    # Packages such as samba start their daemons on installation; the tests
    # start their own inside network namespaces, and nothing may browse or
    # broadcast on the host's network, so services stay down meanwhile.
    local policy=/usr/sbin/policy-rc.d made_policy=0
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && made_policy=1
    fi
    # slapd's package would otherwise make a directory of its own for the
    # host's name in /var/lib/ldap; the tests run throwaway servers.
    if command -v debconf-set-selections >/dev/null 2>&1; then
      echo 'slapd slapd/no_configuration boolean true' | debconf-set-selections || true
    fi
    # shellcheck disable=SC2086
    local rc=0
    apt-get install -y -qq --no-install-recommends $missing >&2 || rc=$?
    if [ "$made_policy" -eq 1 ]; then rm -f "$policy"; fi
    [ "$rc" -eq 0 ] || exit "$rc"
  else
    echo "These Debian packages are missing: $missing" >&2
    echo "Install them with:  sudo apt-get install $missing" >&2
    exit 1
  fi
}
