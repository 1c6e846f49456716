#!/usr/bin/env bash
# Boots the test VM once and runs the named cases inside:
#   vm_boot.sh BUILD RESULTS CASE...
# The kernel and initramfs are kept in KALVEX_VM_CACHE (default
# /var/tmp/kalvex-vm). Exits 77 when no VM can be had here (the reason goes
# to RESULTS/skipped), 0 when the VM ran (each case leaves its own status).
set -uo pipefail
build=$(cd "$1" && pwd) results=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
rm -rf "$results"; mkdir -p "$results"; results=$(cd "$results" && pwd)
printf 'BUILD=%q\nSRC=%q\n' "$build" "$src" > "$results/setup"
echo "$@" > "$results/tests"
bash "$here/vm_run.sh" "${KALVEX_VM_CACHE:-/var/tmp/kalvex-vm}" "$results" "$here/guest_alsa.sh" 1100 2> "$results/boot.err"
status=$?
cat "$results/boot.err" >&2
if [ $status = 77 ]; then cp "$results/boot.err" "$results/skipped"; exit 77; fi
# A case that failed is reported by its own test; the boot failed only when
# the guest did not get as far as the cases.
for c in "$@"; do [ -f "$results/$c.status" ] && exit 0; done
exit 1
