#!/bin/sh
# Installs the engine and the controller into a scratch state folder and unit
# folder and has systemd check both unit files.  Installs nothing on the host.
# Usage: verify_units.sh ENGINE_PROGRAM CONTROLLER_PROGRAM
# Exit status 77 (skipped) when systemd-analyze is not there.
set -u
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze not found: skipped"; exit 77; }
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/state" "$scratch/units"
export VTX_STATE_DIR="$scratch/state" VTX_SYSTEMD_UNIT_DIR="$scratch/units"
"$1" INSTALL SILENT || { echo "engine INSTALL failed"; exit 1; }
"$2" INSTALL SILENT || { echo "controller INSTALL failed"; exit 1; }
engine="$scratch/units/VTXEngine.service"
controller="$scratch/units/VtxController.service"
grep -qx 'Type=oneshot' "$engine" || { echo "engine unit is not a one-shot service"; exit 1; }
grep -qx 'Type=simple' "$controller" || { echo "controller unit is not a long-running service"; exit 1; }
# systemd-analyze exits 0 on some complaints; any output is a complaint.
out=$(systemd-analyze verify "$engine" "$controller" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
  echo "$out"
  echo "systemd-analyze verify: status $status"
  exit 1
fi
echo "both units verified"
