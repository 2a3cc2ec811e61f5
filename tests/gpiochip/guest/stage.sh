#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the guest runs, staged as a Pi user would have it: this build's own
# Debian packages (cpack), unpacked into a root (the library and the wiring
# check as they install), a program built against the unpacked development
# package through pkg-config, and the checks program.
#
#   stage.sh BUILD_DIR TRIPLET CHECKS OUT
set -euo pipefail
build=$1 triplet=$2 checks=$3 out=$4
here=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$out"
mkdir -p "$out/root" "$out/packages"
cpack --config "$build/CPackConfig.cmake" -B "$out/packages" >/dev/null
for deb in "$out"/packages/*.deb; do
    dpkg-deb -x "$deb" "$out/root"
done
flags=$(PKG_CONFIG_LIBDIR="$out/root/usr/lib/$triplet/pkgconfig" pkg-config --cflags --libs devconfig)
"$triplet-gcc" -std=c99 -Wall -Werror "$here/tests/consumers/pkgconfig/main.c" $flags \
    -o "$out/pkgconfig_consumer"
cp "$checks" "$out/guest_checks"
echo "staged: $(cd "$out/root" && find . -type f -path './usr/lib/*' -o -type f -path './usr/bin/*' | sort | tr '\n' ' ')"
