#!/usr/bin/env bash
# The ALSA figures of the test VM (one boot). Prints a skip line where no VM
# can be had here.
set -uo pipefail
build=${KALVEX_BUILD_DIR:?}
src=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
results=$build/bench/vm-results
rm -rf "$results"; mkdir -p "$results"
printf 'BUILD=%q\nSRC=%q\nCASES=%q\n' "$build" "$src" "$src/bench/vm" > "$results/setup"
echo alsa_vm_figures > "$results/tests"
bash "$src/tests/vm/vm_run.sh" "${KALVEX_VM_CACHE:-/var/tmp/kalvex-vm}" "$results" "$src/tests/vm/guest_alsa.sh" 900 > /dev/null 2> "$results/boot.err"
status=$?
if [ $status = 77 ]; then echo "alsa_vm: skipped ($(tail -1 "$results/boot.err"))"; exit 0; fi
grep '^alsa_vm_' "$results/alsa_vm_figures.log" || { echo "alsa_vm: no figures"; tail -20 "$results/alsa_vm_figures.log"; exit 1; }
