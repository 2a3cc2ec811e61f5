#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the guest runs, staged as a Pi user would have it: this build's own
# Debian packages (cpack), unpacked into a root (the library and the wiring
# check as they install), a program built against the unpacked development
# package through pkg-config, and the checks program.
#
#   stage.sh BUILD_DIR TRIPLET CHECKS OUT [SOURCE.c...]
#
# Each SOURCE.c is built against the unpacked package too, as OUT/SOURCE.
set -euo pipefail
build=$1 triplet=$2 checks=$3 out=$4
shift 4
here=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$out"
mkdir -p "$out/root" "$out/packages"
if [ -e "$build/CPackConfig.cmake" ]; then
    cpack --config "$build/CPackConfig.cmake" -B "$out/packages" >/dev/null
    for deb in "$out"/packages/*.deb; do
        dpkg-deb -x "$deb" "$out/root"
    done
else
    # The packages are built from debian/ by the package presets, not by
    # this build: its installed files, where the packages put them.
    DESTDIR="$out/root" cmake --install "$build" >/dev/null
fi
# pkg-config puts a backslash before each space of a path (the build's
# folder may hold one), for a shell to read back as one word.
eval "flags=($(PKG_CONFIG_LIBDIR="$out/root/usr/lib/$triplet/pkgconfig" pkg-config --cflags --libs devconfig))"
"$triplet-gcc" -std=c99 -Wall -Werror "$here/tests/consumers/pkgconfig/main.c" "${flags[@]}" \
    -o "$out/pkgconfig_consumer"
for source in "$@"; do
    "$triplet-gcc" -std=c99 -Wall -Werror "$source" "${flags[@]}" -o "$out/$(basename "$source" .c)"
done
cp "$checks" "$out/"
echo "staged: $(cd "$out/root" && find . -type f -path './usr/lib/*' -o -type f -path './usr/bin/*' | sort | tr '\n' ' ')"
