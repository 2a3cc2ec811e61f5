#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The emulated machines' initramfs: busybox, the kernel modules given, the
# init script, the packages' files where they install (what stage.sh
# unpacked into PROGRAM_DIR/root) and the test programs beside them in
# /opt/devconfig, with the loader and C library from the cross toolchain's
# sysroot.
#
#   initramfs.sh OUT.gz INIT BUSYBOX PROGRAM_DIR TRIPLET [MODULE.ko...]
set -euo pipefail
out=$1 init=$2 busybox=$3 program=$4 triplet=$5
shift 5
root="$out.root"
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,opt/devconfig,"lib/$triplet"}
cp "$busybox" "$root/bin/"
for module in "$@"; do
    cp "$module" "$root/lib/modules/"
done
cp "$init" "$root/init"
chmod +x "$root/init"
# The packages' files where they install; the test programs apart.
cp -a "$program/root/usr" "$root/"
find "$program" -maxdepth 1 -type f -exec cp {} "$root/opt/devconfig/" \;
sysroot="/usr/$triplet/lib"
first=$(find "$root/opt/devconfig" -type f | head -1)
loader=$(readelf -l "$first" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
cp -L "$sysroot/$(basename "$loader")" "$root$loader"
cp -L "$sysroot/libc.so.6" "$root/lib/$triplet/"
(cd "$root" && find . | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$out"
rm -rf "$root"
