#!/bin/sh
# SPDX-License-Identifier: MIT
# devconfig-simboard as a user meets it, on one architecture's packages
# unpacked into a scratch root (libdevconfig1, libdevconfig-dev,
# devconfig-simboard, python3-devconfig): a C program built against the
# unpacked -dev package (pkg-config; and find_package on the build
# machine) runs under devconfig-sim with a capture, which sigrok-cli
# decodes in each of the four SPI modes; so does a Python program, and one
# that asks for the board in-process without the runner. The runner gives
# the program's exit status, lets SIGINT reach it, refuses a setuid copy
# and names a program that is not there; without the runner the same
# program is on the real board's library. For arm64 and armhf the runner
# and the program run under qemu-user (the program through the emulator:
# no binfmt hands an ARM program to it), on the architecture's own C and
# C++ libraries as dpkg installs them beside this machine's (a cross
# build needs them): with no -L, the emulator's loader is theirs too, one
# build with its libc (the cross toolchain's loader with dpkg's libc is
# two, and a forked child hangs: cmake/toolchains/debian-cross.cmake).
# Every command has a time limit.
#
#   simulated_board_packages.sh ARCH PACKAGES_DIR VERSION SOURCE_DIR
set -eu
arch=$1 build=$(cd "$2" && pwd) version=$3 here=$(cd "$4" && pwd)
case $arch in
amd64) triplet=x86_64-linux-gnu cc=cc emulator= ;;
arm64) triplet=aarch64-linux-gnu cc=aarch64-linux-gnu-gcc emulator=qemu-aarch64 ;;
armhf) triplet=arm-linux-gnueabihf cc=arm-linux-gnueabihf-gcc emulator=qemu-arm ;;
*) echo "no such architecture: $arch"; exit 1 ;;
esac
work=$(mktemp -d "$build/simulated-board.XXXXXX")
waiting=
cleanup() {
    if [ -n "$waiting" ]; then kill -KILL "-$waiting" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
step() { echo "--- $*"; }
fail() { echo "FAILED: $*"; exit 1; }
# expect_status WANT WHAT COMMAND...: standard output and error to files.
expect_status() {
    want=$1 what=$2
    shift 2
    set +e
    if [ "$1" = run_sim ]; then "$@"; else timeout 120 "$@"; fi >"$work/out" 2>"$work/err"
    got=$?
    set -e
    cat "$work/out" "$work/err"
    [ "$got" = "$want" ] || fail "$what: status $got, want $want"
}

root=$work/root
for name in libdevconfig1 libdevconfig-dev devconfig-simboard; do
    dpkg -x "$build/${name}_${version}_${arch}.deb" "$root"
done
dpkg -x "$build/python3-devconfig_${version}_all.deb" "$root"
sim="$root/usr/bin/devconfig-sim"
# run_sim [--vcd FILE] -- PROGRAM ARGS...: the runner, and the program
# through the emulator where there is one.
run_sim() {
    vcd=
    if [ "$1" = --vcd ]; then vcd=$2; shift 2; fi
    shift
    # shellcheck disable=SC2086 # the emulator's words
    if [ -n "$vcd" ]; then
        timeout 120 $emulator "$sim" --vcd "$vcd" -- $emulator "$@"
    else
        timeout 120 $emulator "$sim" -- $emulator "$@"
    fi
}

step "$arch: a C program built against the unpacked libdevconfig-dev, through pkg-config"
cd "$work"
flags=$(PKG_CONFIG_LIBDIR="$root/usr/lib/$triplet/pkgconfig" PKG_CONFIG_SYSROOT_DIR= \
    pkg-config --cflags --libs devconfig)
# pkg-config puts a backslash before each space of a path (the build's
# folder may hold one), for a shell to read back as one word: eval does.
eval "\"\$cc\" -std=c99 -Wall -Werror \"\$here/examples/spi_modes.c\" $flags -o \"\$work/spi modes\""
eval "\"\$cc\" -std=c99 -Wall -Werror \"\$here/tests/tools/sim_probe.c\" $flags -o \"\$work/probe\""

step "$arch: without the runner it is on the real board's library (no GPIO chip here)"
expect_status 1 "spi_modes without the runner" \
    env LD_LIBRARY_PATH="$root/usr/lib/$triplet" ${emulator:+$emulator} "$work/spi modes" 0
grep -q "no GPIO chip" "$work/err" || fail "not the character device's library"

decode() { # decode VCD MODE: the bytes sigrok-cli finds in CE0's frames
    timeout 60 sigrok-cli -I vcd -i "$1" -A spi=mosi-transfer \
        -P "spi:clk=gpio11_SCLK:mosi=gpio10_MOSI:cs=gpio8_CE0:cpol=$(($2 / 2)):cpha=$(($2 % 2))" \
        | grep -v '^spi-1: *$'
}
for mode in 0 1 2 3; do
    step "$arch: the C program under the runner, captured in mode $mode"
    expect_status 0 "spi_modes $mode" run_sim --vcd "c mode $mode.vcd" -- "$work/spi modes" "$mode"
    if grep -q "without loading" "$work/err"; then fail "the runner says the board never loaded"; fi
    decode "$work/c mode $mode.vcd" "$mode" | tee "$work/decoded"
    [ "$(cat "$work/decoded")" = "spi-1: A5 01 80" ] || fail "mode $mode decodes as $(cat "$work/decoded")"
done

step "$arch: the program's exit status, and one that is not there"
expect_status 2 "spi_modes with a bad mode" run_sim -- "$work/spi modes" 9
expect_status 7 "the probe's status" run_sim -- "$work/probe" exit 7
set +e
timeout 60 ${emulator:+$emulator} "$sim" "$work/not there" >"$work/out" 2>&1
got=$?
set -e
cat "$work/out"
[ "$got" = 127 ] && grep -q "not there: not found" "$work/out" || fail "a missing program: $got"

step "$arch: SIGINT reaches the program under the runner"
# In a process group of its own (setsid execs it: a background job leads
# no group here), so the whole group can be signalled as Ctrl-C does.
setsid sh -c 'exec "$@" >"$0" 2>&1' "$work/interrupt.out" \
    timeout 60 ${emulator:+$emulator} "$sim" -- ${emulator:+$emulator} "$work/probe" interrupt &
waiting=$!
tries=0
until grep -q '^ready$' "$work/interrupt.out" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 6000 ] || fail "the probe never got ready"
    kill -0 "$waiting" 2>/dev/null || fail "the probe ended early: $(cat "$work/interrupt.out")"
    sleep 0.01
done
# timeout(1) leads the group and passes a SIGINT sent to it on; the
# program (the runner's process, after exec) has its own copy too.
kill -INT "-$waiting"
set +e
wait "$waiting"
got=$?
set -e
waiting=
cat "$work/interrupt.out"
[ "$got" = 42 ] && grep -q "got SIGINT" "$work/interrupt.out" || fail "SIGINT: status $got"

if [ -n "$emulator" ]; then
    echo "$arch: the runner and its programs checked under qemu-user"
    exit 0
fi

step "a setuid copy is refused, and never runs"
cp "$work/probe" "$work/setuid probe"
chmod 4755 "$work/setuid probe"
expect_status 126 "a setuid program" "$sim" "$work/setuid probe" exit 0
grep -q "is setuid: the loader ignores LD_LIBRARY_PATH" "$work/err" || fail "no word on setuid"
if grep -q "set wiringPi lib" "$work/out"; then fail "the setuid program ran"; fi

step "the C program built with find_package(devconfig)"
mkdir -p "$work/project"
cp "$here/examples/spi_modes.c" "$work/project/"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(spi_modes LANGUAGES C)
find_package(devconfig 1 REQUIRED)
add_executable(spi_modes spi_modes.c)
target_link_libraries(spi_modes PRIVATE devconfig::devconfig)
CMAKE
timeout 120 cmake -S "$work/project" -B "$work/project/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
timeout 120 cmake --build "$work/project/build" >/dev/null
expect_status 0 "spi_modes (find_package)" "$sim" --vcd cmake.vcd -- "$work/project/build/spi_modes" 3
decode cmake.vcd 3 | grep -qx "spi-1: A5 01 80" || fail "the CMake build's capture"

step "a Python program under the runner, in each mode"
cat >"$work/modes.py" <<'PYTHON'
import sys

import devconfig

mode = int(sys.argv[1])
with devconfig.module() as spi:
    spi.mode = mode
    devconfig.digital_write(spi.clock_pin, 1 if mode >= 2 else 0)  # the clock's idle level
    devconfig.digital_write(8, 0)  # select the device (CE0)
    devconfig.spi_write(b"\xa5\x01\x80")
    devconfig.digital_write(8, 1)
PYTHON
export PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1
for mode in 0 1 2 3; do
    expect_status 0 "modes.py $mode" "$sim" --vcd "py mode $mode.vcd" python3 "$work/modes.py" "$mode"
    decode "$work/py mode $mode.vcd" "$mode" | grep -qx "spi-1: A5 01 80" \
        || fail "Python, mode $mode: $(decode "$work/py mode $mode.vcd" "$mode")"
done

step "a Python test that asks for the board in-process, without the runner"
cat >"$work/in_process.py" <<'PYTHON'
from devconfig import simboard

simboard.use_installed_board()
import devconfig

simboard.reset()
simboard.attach_peripheral(clock=11, data=10, select=8, mode=0)
with devconfig.module():
    devconfig.digital_write(8, 0)
    devconfig.spi_write(b"\x42")
    devconfig.digital_write(8, 1)
assert simboard.peripheral_received() == b"\x42", simboard.peripheral_received()
print("received 42 on", simboard.installed_board())
PYTHON
expect_status 0 "in-process board" env -u DEVCONFIG_LIBRARY python3 "$work/in_process.py"
grep -q "received 42 on $root/usr/lib/$triplet/devconfig/simboard/libdevconfig.so.1" "$work/out" \
    || fail "not the unpacked package's board"

step "without devconfig-simboard, the call says what to install"
mkdir -p "$work/bare"
dpkg -x "$build/python3-devconfig_${version}_all.deb" "$work/bare"
if [ ! -e "/usr/lib/$triplet/devconfig/simboard/libdevconfig.so.1" ]; then
    expect_status 1 "no package" env PYTHONPATH="$work/bare/usr/lib/python3/dist-packages" \
        python3 -c "from devconfig import simboard; simboard.use_installed_board()"
    grep -q "LibraryError: devconfig.simboard: the simulated board is not installed .*Install the devconfig-simboard package" \
        "$work/err" || fail "no fix named"
else
    echo "(skipped: this machine has devconfig-simboard installed)"
fi
echo "$arch: devconfig-simboard checked"
