#!/bin/busybox sh
# First process of the test VM: mounts the host's / (read-only) and the
# writable results folder over 9p, chroots in and runs the script named by
# kvx.script= on the kernel command line, then powers off. The script's exit
# status goes to <results>/exit.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sys sysfs /sys 2>/dev/null || mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
arg() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
script=$(arg kvx.script)
results=$(arg kvx.results)
# Some modules load only once others are in: two passes.
for pass in 1 2; do
  for m in virtio virtio_ring virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p; do
    [ -f /modules/$m.ko ] && insmod /modules/$m.ko 2>/dev/null
  done
done
r=/newroot
ok=0
for i in $(seq 1 50); do
  if mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot $r 2>/dev/null; then ok=1; break; fi
  sleep 0.1
done
if [ $ok = 0 ]; then echo "vm: could not mount the host's root"; poweroff -f; fi
mount -t proc proc $r/proc
mount -t sysfs sysfs $r/sys
mount -t devtmpfs dev $r/dev
mkdir -p $r/dev/pts $r/dev/shm 2>/dev/null
mount -t devpts devpts $r/dev/pts
mount -t tmpfs tmpfs $r/dev/shm
# The host's /tmp and /run are hidden by fresh tmpfs; folders the tests need
# from there (a checkout or build under /tmp) come back as bind mounts.
mkdir -p /keep/tmp /keep/run
mount --bind $r/tmp /keep/tmp
mount --bind $r/run /keep/run
mount -t tmpfs tmpfs $r/tmp
mount -t tmpfs tmpfs $r/run
for p in $(arg kvx.keep | tr ',' ' '); do
  mkdir -p $r$p && mount --bind /keep$p $r$p
done
# A results folder under /tmp or /run is made again on the fresh tmpfs.
mkdir -p $r$results 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results $r$results
chroot $r /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb /bin/bash "$script" "$results" > $r$results/console.log 2>&1
echo $? > $r$results/exit
sync
poweroff -f
