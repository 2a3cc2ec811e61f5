#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the character-device layer on an emulated Raspberry Pi: QEMU's
# raspi3b (BCM2837, Debian's arm64 kernel) or raspi2b (BCM2836, Debian's
# armmp kernel), with the Pi's mainline device tree from the same kernel
# package, so the SoC's own GPIO driver (pinctrl-bcm2835) and line names.
# What the lines do is judged from the host, from outside the guest kernel:
# the GPIO block's registers through QEMU's monitor while the wiring check
# holds them, and QEMU's record of every access to the block, turned into
# the waveform the registers saw and decoded by sigrok-cli. Two boots: the
# mainline tree, and the tree with the SPI interface on.
#
#   run.sh CACHE MACHINE PROGRAM_DIR TRIPLET OUT
#
#   MACHINE      raspi3b or raspi2b
#   PROGRAM_DIR  what ../guest/stage.sh staged (pi_checks and spi_modes)
#
# Prints every check as "ok - ..." or "not ok - ..." and ends with
# "N passed, M failed"; exits non-zero unless every check passed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
guest="$here/../guest"
source_dir=$(cd "$here/../../.." && pwd)
cache=$1 machine=$2 program=$3 triplet=$4 out=$5
mkdir -p "$cache" "$out"
cache=$(cd "$cache" && pwd)
out=$(cd "$out" && pwd)
timeout_s=${GUEST_TIMEOUT:-240}

"$guest/fetch.sh" "$cache" "$machine" >/dev/null
case $machine in
raspi3b)
    kernel=arm64 arch=arm64 dtb_name=broadcom/bcm2837-rpi-3-b.dtb
    # The mini UART: the PL011 (ttyAMA0) is wired to Bluetooth and takes
    # no input in QEMU.
    console="console=ttyS1 nokaslr"
    ;;
raspi2b)
    kernel=armmp arch=armhf dtb_name=bcm2836-rpi-2-b.dtb
    console="console=ttyAMA0"
    ;;
*)
    echo "run.sh: unknown machine $machine" >&2
    exit 2
    ;;
esac
abi=$(cat "$cache/$kernel.abi")
image="$cache/$kernel/image"
mapfile -t modules < <(find "$image/lib/modules" -name bcm2835_wdt.ko -o -name spi-bcm2835.ko)
"$guest/initramfs.sh" "$out/initrd.gz" "$here/init" "$cache/$arch/busybox/bin/busybox" \
    "$program" "$triplet" "${modules[@]}"
dtb="$image/usr/lib/linux-image-$abi/$dtb_name"
"$here/spi_on.sh" "$dtb" "$out/spi-on.dtb"

. "$guest/results.sh"
count() { # count OUTPUT_OF_A_CHECKER: adds its ok and not ok lines
    echo "$1"
    passed=$((passed + $(grep -c '^ok - ' <<<"$1" || true)))
    failed=$((failed + $(grep -c '^not ok - ' <<<"$1" || true)))
}
# shellcheck source=../guest/decode.sh
. "$guest/decode.sh"

boot() { # boot NAME DTB FRAMED: OUT/NAME/ holds the console, record and registers
    # FRAMED: whether CE0 frames the transfers (not while the SPI driver has it)
    mkdir -p "$out/$1"
    "$here/boot.py" "$out/$1" "$machine" "$image/boot/vmlinuz-$abi" "$out/initrd.gz" "$2" \
        "$console panic=-1 quiet loglevel=1 pi_boot=$1" "$timeout_s" || true
    local log="$out/$1/console.log"
    count "$(grep -E '^(ok|not ok) - ' "$log" || true)"
    if grep -q '^=== guest: done' "$log"; then
        result 1 "$machine, $1: the guest ran to the end"
    else
        result 0 "$machine, $1: the guest ran to the end" "see $log"
        tail -20 "$log"
    fi
    # What each transfer framed by CE0 sent, in the order sent: the wiring
    # check's byte, spi_modes' bytes, the reads.
    sed -n -e 's/^Sent 0x\([0-9A-F]*\) in SPI mode \([0-3]\) .*/write \2 \1/p' \
        -e 's/^mode \([0-3]\): sent \(.*\)$/write \1 \2/p' \
        -e 's/^=== segment \([a-z]*\) mode=\([0-3]\) bytes=\([0-9A-F]*\)$/\1 \2 \3/p' "$log" |
        awk '{ bytes = ""; for (i = 3; i <= NF; i++) bytes = bytes $i; print $1, $2, bytes }' \
            >"$out/$1/announced"
    "$here/mmio_to_trace.py" "$out/$1/mmio.txt" "$out/$1/announced" "$out/$1" >"$out/$1/trace.txt"
    rm -f "$out/$1"/seg*.vcd "$out/$1/segments"
    awk -v out="$out/$1" -v base=0 -f "$guest/trace_to_vcd.awk" "$out/$1/trace.txt"
    read -r seen announced <"$out/$1/segment_count"
    if [ "$3" = framed ]; then
        result "$([ "$seen" = "$announced" ] && [ "$seen" -gt 0 ] && echo 1 || echo 0)" \
            "$machine, $1: CE0 framed as many transfers in the registers as the programs sent" \
            "$seen framed, $announced sent"
    else
        result "$([ "$seen" = 0 ] && echo 1 || echo 0)" \
            "$machine, $1: CE0 never falls in the registers: the library leaves the SPI driver's line alone" \
            "$seen transfers framed"
    fi
}

wiring_lines() { # wiring_lines LOG REGEX: how many table lines match
    grep -cE "$2" "$1" || true
}

# ---- The mainline device tree -------------------------------------------
boot plain "$dtb" framed
log="$out/plain/console.log"
outputs_ok=$(wiring_lines "$log" '^[0-9]+ +[0-9]+ .* output +as is +(high|low) +(high|low) +ok$')
inputs_low=$(wiring_lines "$log" '^(5|19|27|24) +[0-9]+ .* input +pull-up +high +low +WRONG')
status=$(sed -n 's/^=== guest: wiring check exited //p' "$log")
result "$([ "$outputs_ok" = 20 ] && echo 1 || echo 0)" \
    "$machine: the wiring check reads every output back at both stages" "$outputs_ok of 20 ok"
echo "# QEMU's GPIO block has no pulls: the wiring check's four inputs read low where a Pi's read high"
result "$([ "$inputs_low" = 4 ] && [ "$status" = 1 ] && echo 1 || echo 0)" \
    "$machine: the wiring check marks the four inputs after bring-up, which QEMU cannot pull up, and ends with status 1" \
    "$inputs_low marked, status $status"
count "$("$here/check_registers.py" "$source_dir/tests/support/expected_pin_map.h" "$out/plain" || true)"
decode_segments "$out/plain" "the GPIO block's registers"

# The recipe for a real Pi (docs/verify-on-a-pi.md), on the emulated
# Pi's capture of spi_modes: each mode's segment made into the sigrok
# session file an analyser records, then decoded by the recipe's own
# command, with the output the recipe says to expect.
recipe="$source_dir/docs/verify-on-a-pi.md"
decode_command=$(grep -m1 '^sigrok-cli -i mode\$M.sr' "$recipe" || true)
expected=$(awk '/^<!-- expected decode -->/ { block = 1; next }
    block && /^```/ { if (++fences == 2) exit; next }
    block' "$recipe")
mkdir -p "$out/recipe"
while read -r seg kind mode bytes faults; do
    [ "$kind" = write ] && [ "${#bytes}" = 6 ] || continue
    rm -f "$out/recipe/mode$mode.sr"
    sigrok-cli -I vcd:compress=1000 -i "$out/plain/seg$seg.vcd" -o "$out/recipe/mode$mode.sr"
    got=$(cd "$out/recipe" && M=$mode bash -c "$decode_command" 2>&1 || true)
    result "$([ -n "$decode_command" ] && [ -n "$expected" ] && [ "$got" = "$expected" ] && echo 1 || echo 0)" \
        "$machine: the recipe's decode of a mode-$mode capture gives what the recipe says" \
        "command \"$decode_command\" gave \"$got\", the recipe expects \"$expected\""
done < <(grep ' write ' "$out/plain/segments" | tail -n +2)
# The recipe's capture command, with sigrok's demo driver for the analyser:
# sigrok-cli takes its options and names the channels as the decode wants.
capture_command=$(grep -m1 '^sigrok-cli -d fx2lafw ' "$recipe" | sed 's/ &$//' || true)
rm -f "$out/recipe/mode0.sr"
(cd "$out/recipe" && M=0 timeout 60 bash -c "${capture_command/-d fx2lafw/-d demo}" >/dev/null 2>&1 || true)
channels=$(sigrok-cli -i "$out/recipe/mode0.sr" --show 2>/dev/null | grep -cE '^- (gpio11_SCLK|gpio10_MOSI|gpio8_CE0): logic' || true)
result "$([ -n "$capture_command" ] && [ "$channels" = 3 ] && echo 1 || echo 0)" \
    "the recipe's capture command, run with sigrok's demo driver, records the three wires by the decode's names" \
    "command \"$capture_command\", $channels wires named"

# ---- The SPI interface on: its driver holds GPIO 8 and 7 ----------------
boot spiheld "$out/spi-on.dtb" unframed
log="$out/spiheld/console.log"
sed -n '/^devconfig-wiring-check on/,/^=== guest: wiring check exited/p' "$log" >"$out/spiheld/wiring-check.txt"
echo "# the wiring check beside the SPI driver:"
sed 's/^/#   /' "$out/spiheld/wiring-check.txt"
# Its own hint, apart from the library's message on the same console.
hint=$(grep -c '^GPIO 8 and 7 (CE0, CE1) read wrong: .*dtparam=spi=off' "$out/spiheld/wiring-check.txt" || true)
wrong=$(wiring_lines "$log" '^(8|7) +(24|26) .*WRONG')
others=$(wiring_lines "$log" '^([0-9]+) +[0-9]+ .* output +as is +(high|low) +(high|low) +ok$')
status=$(sed -n 's/^=== guest: wiring check exited //p' "$log")
result "$([ "$status" = 1 ] && [ "$wrong" = 4 ] && [ "$others" = 16 ] && [ "$hint" = 1 ] && echo 1 || echo 0)" \
    "$machine: the wiring check beside the SPI driver marks both chip selects at both stages, the other outputs ok, shows how to free them, status 1" \
    "status $status, $wrong chip-select lines marked, $others other outputs ok, $hint hints"
count "$("$here/check_registers.py" "$source_dir/tests/support/expected_pin_map.h" "$out/spiheld" spiheld || true)"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
