#!/usr/bin/env bash
# Boots Debian's kernel under QEMU (plain emulation) with the host's / as its
# read-only root and runs SCRIPT inside as root:
#   vm_run.sh CACHE RESULTS SCRIPT [TIMEOUT_SECONDS]
# RESULTS (an absolute, existing folder) is writable inside at the same path;
# SCRIPT gets it as its first argument. Exits with SCRIPT's status, 77 when no
# VM can be had here, and 124 when the VM did not finish in time.
set -uo pipefail
cache=$1 results=$2 script=$3 limit=${4:-900}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(bash "$here/vm_prepare.sh" "$cache") || exit $?
kver=$(cat "$dir/kver")
rm -f "$results/exit" "$results/console.log"
# The guest's own modules come from the unpacked kernel, read through the share.
echo "$dir/root" > "$results/modroot"
echo "$kver" > "$results/kver"
# Folders under /tmp or /run that the guest needs (the checkout, the build):
# the guest's own tmpfs would hide them. Paths without blanks only.
keep=""
src=$(cd "$(dirname "$script")/../.." && pwd)
BUILD="" CASES=""
[ -f "$results/setup" ] && . "$results/setup"
for p in "$src" "$BUILD" "$CASES"; do
  case "$p" in /tmp/*|/run/*) keep="$keep${keep:+,}$p" ;; esac
done
start=$(date +%s)
timeout --foreground -k 5 "$limit" qemu-system-x86_64 \
  -accel tcg,thread=multi -cpu max -m 2048 -smp 2 -nographic -no-reboot -net none \
  -kernel "$dir/vmlinuz" -initrd "$dir/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1 kvx.script=$script kvx.results=$results kvx.keep=$keep" \
  -fsdev local,id=r,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=r,mount_tag=hostroot \
  -fsdev local,id=w,path="$results",security_model=none,multidevs=remap \
  -device virtio-9p-pci,fsdev=w,mount_tag=results \
  </dev/null > "$results/qemu.log" 2>&1
status=$?
echo "vm: ran $(( $(date +%s) - start )) s"
[ -f "$results/console.log" ] && cat "$results/console.log"
if [ $status -eq 124 ] || [ $status -eq 137 ]; then echo "vm: timed out after $limit s"; tail -20 "$results/qemu.log"; exit 124; fi
if [ ! -f "$results/exit" ]; then echo "vm: the guest did not finish"; tail -30 "$results/qemu.log"; exit 1; fi
exit "$(cat "$results/exit")"
