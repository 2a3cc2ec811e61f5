#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fetches what an emulated ARM machine with the kernel's GPIO simulator
# needs, into a cache folder, without installing anything and without
# touching the machine's dpkg architectures: a private apt configuration
# with its own lists and cache lists the foreign architectures.
#
#   fetch.sh CACHE ARCH...     ARCH: arm64 (the aarch64 guest) or armhf;
#                              raspi3b or raspi2b (the emulated Pis)
#
# Leaves, per ARCH, the kernel image and busybox unpacked in CACHE/ARCH/ and
# the headers' packages in CACHE/debs/, plus the host's kbuild package and
# the kernel source's three files gpio-sim needs. The emulated Pis need no
# module built: their kernel image (the arm64 one, shared, or armhf's armmp
# in CACHE/armmp/) and busybox alone.
# A second run with everything present does nothing.
set -euo pipefail

cache=$1
shift
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
apt_dir="$cache/apt"

# shellcheck source=../../support/private_apt.sh
. "$(dirname "$0")/../../support/private_apt.sh"
apt_private() { private_apt "$@"; }
setup_apt() { private_apt_setup "$apt_dir"; }

# The package a metapackage (linux-image-arm64) points at today.
depends_of() {
    apt_private apt-cache depends --no-recommends --no-suggests "$1" 2>/dev/null |
        awk '/^  Depends:/ {print $2; exit}'
}

download() { # download NAME:ARCH into $1's folder, print the .deb's path
    local dir=$1 pkg=$2
    mkdir -p "$dir"
    local name=${pkg%%:*}
    local have
    have=$(find "$dir" -maxdepth 1 -name "${name}_*.deb" | head -1)
    if [ -z "$have" ]; then
        (cd "$dir" && apt_private apt-get download -q "$pkg" >/dev/null)
        have=$(find "$dir" -maxdepth 1 -name "${name}_*.deb" | head -1)
    fi
    echo "$have"
}

unpack() { # unpack DEB DIR, once
    local deb=$1 dir=$2
    if [ ! -e "$dir/.unpacked" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        dpkg-deb -x "$deb" "$dir"
        touch "$dir/.unpacked"
    fi
}

setup_apt
debs="$cache/debs"

for arch in "$@"; do
    case $arch in
    arm64) flavour=arm64 ;;
    armhf) flavour=armmp-lpae ;;
    raspi3b) flavour=arm64 arch=arm64 image_only=arm64 ;;
    raspi2b) flavour=armmp arch=armhf image_only=armmp ;;
    *)
        echo "fetch.sh: unknown architecture $arch" >&2
        exit 2
        ;;
    esac
    image=$(depends_of "linux-image-${flavour}:${arch}")
    image=${image%%:*}
    abi=${image#linux-image-}
    abi=${abi%-unsigned}
    echo "$arch: kernel $abi"
    if [ -n "${image_only:-}" ]; then
        echo "$abi" >"$cache/$image_only.abi"
        unpack "$(download "$debs/$arch" "${image}:${arch}")" "$cache/$image_only/image"
        unpack "$(download "$debs/$arch" "busybox-static:${arch}")" "$cache/$arch/busybox"
        image_only=
        continue
    fi
    echo "$abi" >"$cache/$arch.abi"
    unpack "$(download "$debs/$arch" "${image}:${arch}")" "$cache/$arch/image"
    unpack "$(download "$debs/$arch" "busybox-static:${arch}")" "$cache/$arch/busybox"
    # The headers, the common headers they depend on and kbuild stay as
    # packages: build_gpio_sim.sh lays them out together.
    download "$debs/$arch" "linux-headers-${abi}:${arch}" >/dev/null
    for dep in $(apt_private apt-cache depends --no-recommends "linux-headers-${abi}:${arch}" |
        awk '/Depends:/ {print $2}' | sed 's/:.*//; s/<//; s/>//'); do
        case $dep in
        linux-headers-*-common*) download "$debs/all" "$dep" >/dev/null ;;
        linux-kbuild-*) kbuild=$dep ;;
        esac
    done
done

# Host tools that build modules (modpost, fixdep...), and the three source
# files of the simulator, when a kernel for gpio-sim was asked for.
if [ -z "${kbuild:-}" ]; then
    echo "fetched into $cache"
    exit 0
fi
download "$debs/amd64" "${kbuild}:amd64" >/dev/null
src_deb=$(download "$debs/all" "linux-source-${kbuild#linux-kbuild-}")
if [ ! -e "$cache/source/.unpacked" ]; then
    rm -rf "$cache/source"
    mkdir -p "$cache/source"
    dpkg-deb --fsys-tarfile "$src_deb" | tar -x -C "$cache/source" --wildcards '*.tar.xz'
    tarball=$(find "$cache/source" -name '*.tar.xz' | head -1)
    top=$(basename "$tarball" .tar.xz)
    tar -xJf "$tarball" -C "$cache/source" \
        "$top/drivers/gpio/gpio-sim.c" "$top/drivers/gpio/gpiolib.h" "$top/kernel/irq/irq_sim.c"
    mv "$cache/source/$top" "$cache/source/linux"
    rm -f "$tarball"
    touch "$cache/source/.unpacked"
fi
echo "fetched into $cache"
