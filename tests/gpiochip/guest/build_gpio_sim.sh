#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the kernel's GPIO simulator (gpio-sim) as an out-of-tree module for
# Debian's own ARM kernel, which leaves it out. Uses what fetch.sh left in
# CACHE: the kernel's headers, the host's kbuild tools and three source files.
#
#   build_gpio_sim.sh CACHE ARCH OUT.ko     ARCH: arm64 or armhf
set -euo pipefail

cache=$(cd "$1" && pwd)
arch=$2
out=$3
abi=$(cat "$cache/$arch.abi")

case $arch in
arm64) karch=arm64 cross=aarch64-linux-gnu- ;;
armhf) karch=arm cross=arm-linux-gnueabihf- ;;
*)
    echo "build_gpio_sim.sh: unknown architecture $arch" >&2
    exit 2
    ;;
esac

# Kbuild cannot work in a folder whose path holds a space or another
# character make splits on or takes as its own: there the kernel's tree
# and the module are laid out in a folder of their own in /tmp, removed at
# the end, and made afresh each time.
base="$cache/$arch"
case $cache in
*[!-+:.0-9a-zA-Z~/_]*)
    base=$(mktemp -d /tmp/devconfig-kbuild.XXXXXX)
    trap 'rm -rf "$base"' EXIT
    ;;
esac

# One tree as the packages would lay it out under /: the arch headers, the
# common headers and kbuild (the headers' scripts/ links into kbuild).
root="$base/kroot"
if [ ! -e "$root/.ready" ]; then
    rm -rf "$root"
    mkdir -p "$root"
    for deb in "$cache/debs/$arch"/linux-headers-"${abi}"_*.deb \
        "$cache/debs/all"/linux-headers-*-common_*.deb \
        "$cache/debs/amd64"/linux-kbuild-*_amd64.deb; do
        dpkg-deb -x "$deb" "$root"
    done
    common=$(basename "$(find "$root/usr/src" -maxdepth 1 -name 'linux-headers-*-common' | head -1)")
    # The arch headers include the common Makefile by its absolute path.
    sed -i "s|/usr/src/$common|$root/usr/src/$common|" "$root/usr/src/linux-headers-$abi/Makefile"
    touch "$root/.ready"
fi

work="$base/gpio-sim"
rm -rf "$work"
mkdir -p "$work"
src="$cache/source/linux"
cp "$src/drivers/gpio/gpio-sim.c" "$work/gpio-sim-main.c"
cp "$src/drivers/gpio/gpiolib.h" "$work/"
cp "$src/kernel/irq/irq_sim.c" "$work/"

# Debian builds IRQ_SIM out and does not export irq_to_desc: the simulated
# interrupt is handed to its domain instead.
sed -i 's|handle_simple_irq(irq_to_desc(irqnum));|generic_handle_domain_irq(work_ctx->domain, offset);|' "$work/irq_sim.c"
sed -i 's|^\tint irqnum;$||; s|^\t\tirqnum = irq_find_mapping(work_ctx->domain, offset);$||' "$work/irq_sim.c"
grep -q generic_handle_domain_irq "$work/irq_sim.c"
# modpost from the amd64 kbuild sizes of_device_id for a 64-bit target; the
# table is only for module autoloading, which the guest does not use.
sed -i 's|^MODULE_DEVICE_TABLE(of, gpio_sim_of_match);||' "$work/gpio-sim-main.c"

printf 'obj-m := gpio-sim.o\ngpio-sim-y := gpio-sim-main.o irq_sim.o\n' >"$work/Kbuild"
make -s -C "$root/usr/src/linux-headers-$abi" M="$work" ARCH="$karch" CROSS_COMPILE="$cross" \
    -j"$(nproc)" modules
mkdir -p "$(dirname "$out")"
cp "$work/gpio-sim.ko" "$out"
