#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the instruction-counting TCG plugin for the host's qemu-user, against
# the plugin header of Debian's own qemu source package (fetched once into
# CACHE through a private apt, nothing installed).
#
#   build_count_plugin.sh CACHE OUT.so
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$1
out=$2
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
header="$cache/include/qemu-plugin.h"
if [ ! -e "$header" ]; then
    # shellcheck source=../support/private_apt.sh
    . "$here/../support/private_apt.sh"
    private_apt_setup "$cache/apt" deb-src
    rm -rf "$cache/src"
    mkdir -p "$cache/src" "$cache/include"
    (cd "$cache/src" && private_apt apt-get source --download-only -q qemu >/dev/null)
    tarball=$(find "$cache/src" -name 'qemu_*.orig.tar.*' | head -1)
    tar -xf "$tarball" -C "$cache/src" --wildcards '*/include/qemu/qemu-plugin.h'
    cp "$(find "$cache/src" -name qemu-plugin.h | head -1)" "$header"
    rm -rf "$cache/src"
fi
cc -shared -fPIC -O2 -Wall -Wextra -Werror -I"$cache/include" "$here/count_plugin.c" -o "$out"
