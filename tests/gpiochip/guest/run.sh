#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the character-device layer's checks in an emulated ARM machine on the
# kernel's GPIO simulator, then decodes the kernel's own trace of the SPI
# transfers on this side with sigrok-cli.
#
#   run.sh CACHE KERNEL PROGRAM_DIR TRIPLET OUT
#
#   CACHE        downloads and builds kept between runs (under build/)
#   KERNEL       arm64 (qemu-system-aarch64) or armhf (qemu-system-arm)
#   PROGRAM_DIR  what stage.sh staged: the packages unpacked in root/, a program
#                built against them, and guest_checks
#   TRIPLET      the program's: aarch64-linux-gnu or arm-linux-gnueabihf
#   OUT          this run's folder: console log, trace, captures
#
# Prints every check as "ok - ..." or "not ok - ..." and ends with
# "N passed, M failed"; exits non-zero unless every check passed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=$1 kernel=$2 program=$3 triplet=$4 out=$5
mkdir -p "$cache" "$out"
cache=$(cd "$cache" && pwd)
out=$(cd "$out" && pwd)
timeout_s=${GUEST_TIMEOUT:-240}

step() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "[ $((SECONDS - start)) s ] $name"
}

quiet() { "$@" >/dev/null; }
step "fetch the $kernel kernel, headers and busybox" quiet "$here/fetch.sh" "$cache" "$kernel"
abi=$(cat "$cache/$kernel.abi")
module="$cache/$kernel/out/gpio-sim.ko"
if [ ! -e "$module" ]; then
    step "build gpio-sim for $abi" "$here/build_gpio_sim.sh" "$cache" "$kernel" "$module"
fi

# The initramfs: busybox, the two modules, the program with its loader and
# C library from the cross toolchain's sysroot.
make_initramfs() {
    local configfs
    configfs=$(find "$cache/$kernel/image/lib/modules" -name 'configfs.ko' | head -1)
    "$here/initramfs.sh" "$out/initrd.gz" "$here/init" "$cache/$kernel/busybox/bin/busybox" \
        "$program" "$triplet" "$module" "$configfs"
}
step "make the initramfs" make_initramfs

boot() {
    local vmlinuz="$cache/$kernel/image/boot/vmlinuz-$abi"
    local qemu
    case $kernel in
    arm64) qemu=(qemu-system-aarch64 -M virt -cpu cortex-a53) ;;
    armhf) qemu=(qemu-system-arm -M virt -cpu cortex-a15) ;;
    esac
    # nokaslr: each ioctl about ten times faster under emulation.
    timeout "$timeout_s" "${qemu[@]}" -m 512 -nographic -no-reboot -nic none \
        -kernel "$vmlinuz" -initrd "$out/initrd.gz" \
        -append "console=ttyAMA0 panic=-1 quiet loglevel=1 nokaslr" \
        </dev/null >"$out/console.raw" 2>&1 || echo "qemu ended with status $? (timeout ${timeout_s} s)"
    tr -d '\r' <"$out/console.raw" >"$out/console.log"
}
step "boot the guest and run the checks ($kernel kernel, $triplet program)" boot

. "$here/results.sh"

log="$out/console.log"
grep -E '^(ok|not ok) - ' "$log" || true
passed=$(grep -c '^ok - ' "$log" || true)
failed=$(grep -c '^not ok - ' "$log" || true)
if grep -q '^=== guest: done' "$log"; then
    result 1 "the guest ran to the end"
else
    result 0 "the guest ran to the end" "see $log"
    tail -20 "$log"
fi
# The guest's checks; the count guards against a check that never ran.
result "$([ "$passed" -ge 60 ] && echo 1 || echo 0)" "the guest reported at least 60 checks" "$passed"

# The wiring check, on the kernel's chip as a user runs it on a Pi.
if grep -q '^All 14 lines read as expected' "$log" && grep -q '^=== guest: wiring check exited 0' "$log"; then
    result 1 "devconfig-wiring-check finds every line as expected on the kernel's chip"
else
    result 0 "devconfig-wiring-check finds every line as expected on the kernel's chip" "see $log"
fi

# A program built against the unpacked development package, on the
# packaged library.
if grep -q '^=== guest: the pkg-config consumer says: set wiringPi lib success !!!  pkg-config consumer: clock on GPIO 11' "$log"; then
    result 1 "a program built against the packages through pkg-config runs on the packaged library"
else
    result 0 "a program built against the packages through pkg-config runs on the packaged library" "see $log"
fi

# The kernel's trace, decoded.
sed -n '/^=== trace begin/,/^=== trace end/p' "$log" >"$out/trace.txt"
base=$(sed -n 's/^=== guest: .*lines from global number \([0-9]*\).*/\1/p' "$log")
rm -f "$out"/seg*.vcd "$out/segments"
awk -v out="$out" -v base="${base:-0}" -f "$here/trace_to_vcd.awk" "$out/trace.txt"
# shellcheck source=decode.sh
. "$here/decode.sh"
decode_segments "$out" "the kernel's trace"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
