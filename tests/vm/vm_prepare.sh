#!/usr/bin/env bash
# Makes the kernel and the initramfs for the test VM, once, in a cache folder:
#   vm_prepare.sh CACHE
# Prints the cache's kernel folder on success. Exits 77 (skip) with the reason
# on stderr where the packages cannot be had. Installs nothing into the running
# system's /boot or /lib/modules.
set -euo pipefail
cache=${1:-/var/tmp/kalvex-vm}
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "vm: skipped: $*" >&2; exit 77; }

need_pkgs=(qemu-system-x86 busybox-static cpio kmod alsa-utils)
missing=()
for p in "${need_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || skip "packages missing and not root: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1; } ||
    skip "could not install ${missing[*]}"
fi
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64"

# The kernel package that linux-image-amd64 stands for.
pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1)
[ -n "$pkg" ] || skip "apt-cache knows no linux-image-amd64"
dir="$cache/$pkg"
if [ ! -f "$dir/ready" ]; then
  rm -rf "$dir"; mkdir -p "$dir/deb"
  (cd "$dir/deb" && apt-get download "$pkg" >/dev/null 2>&1) || skip "could not download $pkg"
  dpkg -x "$dir"/deb/*.deb "$dir/root"
  rm -rf "$dir/deb"
  kver=$(ls "$dir/root/lib/modules" | head -1)
  depmod -b "$dir/root" "$kver"
  cp "$dir/root/boot/vmlinuz-$kver" "$dir/vmlinuz"
  echo "$kver" > "$dir/kver"

  # Initramfs: busybox, the modules that reach the 9p root, and our init.
  ird="$dir/initramfs"
  mkdir -p "$ird/bin" "$ird/modules" "$ird/proc" "$ird/sys" "$ird/dev" "$ird/newroot"
  cp "$(command -v busybox)" "$ird/bin/busybox"
  for m in virtio virtio_ring virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p; do
    f=$(find "$dir/root/lib/modules/$kver" -name "$m.ko" | head -1)
    [ -n "$f" ] && cp "$f" "$ird/modules/"
  done
  cp "$here/vm_init.sh" "$ird/init"
  chmod +x "$ird/init"
  (cd "$ird" && find . | cpio -o -H newc --quiet | gzip -1) > "$dir/initramfs.gz"
  rm -rf "$ird"
  touch "$dir/ready"
fi
# The init may have changed since the cache was made.
if [ "$here/vm_init.sh" -nt "$dir/initramfs.gz" ]; then
  tmp=$(mktemp -d); (cd "$tmp" && zcat "$dir/initramfs.gz" | cpio -i --quiet)
  cp "$here/vm_init.sh" "$tmp/init"; chmod +x "$tmp/init"
  (cd "$tmp" && find . | cpio -o -H newc --quiet | gzip -1) > "$dir/initramfs.gz"; rm -rf "$tmp"
fi
echo "$dir"
