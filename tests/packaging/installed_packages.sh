#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The amd64 packages as a user meets them: installed with apt, the README's
# first program built against what libdevconfig-dev installed (through
# pkg-config and through find_package), run, and given its dependencies by
# dpkg-shlibdeps; the same program run under devconfig-simboard's runner,
# its capture decoded, a test of the board's API built with pkg-config,
# and Python on the simulated board both ways, and the docs' recipe for it
# run as written by a normal user; the installed wiring check run (no GPIO chip here: the
# bring-up fails, status 2, and says why); Python importing the installed
# package as root; the runtime switched to the wiringPi one and back, with
# dpkg -i and with apt; then everything purged, and a find over every
# folder the packages touched shows nothing of them left. Changes the
# machine it runs on: CI runs it, as root.
#
#   installed_packages.sh PACKAGES_DIR   (build/package/amd64)
#
# The wiringPi runtime is built here for amd64 (the same source, its build
# profile, linked against the stand-in). It depends on wiringPi's own
# package, which is not in Debian: a placeholder package of that name
# stands in for it, only so dpkg and apt can install the runtime; nothing
# here runs on it.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "installed_packages.sh: needs root (it installs packages)"; exit 1; }
work=$(mktemp -d)
packages=(libdevconfig1 libdevconfig-dev devconfig-tools python3-devconfig devconfig-simboard)
all_packages=("${packages[@]}" libdevconfig1-wiringpi wiringpi)
cleanup() {
    dpkg --purge "${all_packages[@]}" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

step() { echo "--- $*"; }
fail() { echo "FAILED: $*"; exit 1; }
expect_status() { # expect_status WANT WHAT COMMAND...
    local want=$1 what=$2
    shift 2
    set +e
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    set -e
    cat "$work/out" "$work/err"
    [ "$got" = "$want" ] || fail "$what: status $got, want $want"
}
owner_of_library() { dpkg -S /usr/lib/x86_64-linux-gnu/libdevconfig.so.1.0.0 | cut -d: -f1; }
expect_runtime() { # expect_runtime PACKAGE: it owns the library, the other is gone
    local owner
    owner=$(owner_of_library)
    [ "$owner" = "$1" ] || fail "the library belongs to $owner, want $1"
    for other in libdevconfig1 libdevconfig1-wiringpi; do
        if [ "$other" != "$1" ] && dpkg -l "$other" 2>/dev/null | grep -q '^[ir][ic]'; then
            fail "$other is still installed beside $1"
        fi
    done
    dpkg -s libdevconfig-dev devconfig-tools python3-devconfig | grep -c '^Status: install ok installed' \
        | grep -qx 3 || fail "the development files, tools or Python package went with the runtime"
    echo "runtime: $1"
}
# What dpkg-shlibdeps gives a program built against the installed files.
shlibdeps_of() {
    mkdir -p "$work/shlibdeps/debian"
    printf 'Source: first-program\n\nPackage: first-program\nArchitecture: any\n' \
        >"$work/shlibdeps/debian/control"
    (cd "$work/shlibdeps" && dpkg-shlibdeps -O "$1" 2>/dev/null) | sed -n 's/^shlibs:Depends=//p'
}

debs=("$build"/libdevconfig1_*_amd64.deb "$build"/libdevconfig-dev_*_amd64.deb
      "$build"/devconfig-tools_*_amd64.deb "$build"/python3-devconfig_*_all.deb
      "$build"/devconfig-simboard_*_amd64.deb)

step "the wiringPi runtime for amd64, and a placeholder for wiringPi's package"
cmake "-DSOURCE_DIR=$here" "-DWORK=$work/wiringpi/dpkg" "-DOUT=$work/wiringpi" -DARCH=amd64 \
    -DPROFILES=pkg.devconfig.wiringpi,pkg.devconfig.standin -P "$here/cmake/debian/build_debs.cmake"
wiringpi_runtime=$(echo "$work"/wiringpi/libdevconfig1-wiringpi_*_amd64.deb)
mkdir -p "$work/placeholder/DEBIAN"
cat >"$work/placeholder/DEBIAN/control" <<'CONTROL'
Package: wiringpi
Version: 3.14
Architecture: amd64
Maintainer: devconfig maintainers <devconfig@users.noreply.github.com>
Description: placeholder for wiringPi's own package in devconfig's package test
CONTROL
dpkg-deb --root-owner-group --build "$work/placeholder" "$work/wiringpi_3.14_amd64.deb" >/dev/null

# Every folder any of the packages holds something in, as it is before
# they come: after the purge it must be the same.
touched=$(for deb in "${debs[@]}" "$wiringpi_runtime"; do dpkg-deb -c "$deb"; done \
    | awk '{print $6}' | sed -e 's|^\./|/|' -e 's|/$||' -e 's|/[^/]*$||' | grep . | sort -u)
snapshot() { # what is in each touched folder, and whether it is there
    for dir in $touched /var/lib/dpkg/info; do
        if [ -d "$dir" ]; then find "$dir" -maxdepth 1 | sort; else echo "absent: $dir"; fi
    done
}
snapshot >"$work/before"

step "apt installs the packages"
apt-get install -y -q --no-install-recommends "${debs[@]}"
dpkg -L "${packages[@]}" | grep -E '/(lib|include|bin|man1)/' | sort
expect_runtime libdevconfig1

step "the README's first program, from the -dev package's examples, built through pkg-config"
examples=/usr/share/doc/libdevconfig-dev/examples
cmp "$examples/first_program.c" "$here/examples/first_program.c"
cc -std=c99 -Wall -Werror "$examples/first_program.c" \
    $(pkg-config --cflags --libs devconfig) -o "$work/first_program_pc"
ldd "$work/first_program_pc" | grep libdevconfig
# No GPIO chip on this machine: the bring-up fails, says why, returns 1.
expect_status 1 "first program (pkg-config)" "$work/first_program_pc"
grep -q "no GPIO chip" "$work/err"

step "docs/verify-on-a-pi.md's program, from the -dev package's examples"
cmp "$examples/spi_modes.c" "$here/examples/spi_modes.c"
cc -std=c99 -Wall -Werror "$examples/spi_modes.c" \
    $(pkg-config --cflags --libs devconfig) -o "$work/spi_modes"
expect_status 1 "spi_modes (no GPIO chip)" "$work/spi_modes" 0

step "the README's first program, built through find_package"
mkdir -p "$work/project"
cp "$here/examples/first_program.c" "$work/project/"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(first_program LANGUAGES C)
find_package(devconfig 1 REQUIRED)
add_executable(first_program first_program.c)
target_link_libraries(first_program PRIVATE devconfig::devconfig)
CMAKE
cmake -S "$work/project" -B "$work/project/build" -G Ninja >/dev/null
cmake --build "$work/project/build" >/dev/null
expect_status 1 "first program (find_package)" "$work/project/build/first_program"

step "the program's dependencies, as dpkg-shlibdeps gives them"
either="libdevconfig1 (>= 1.0.0) | libdevconfig1-wiringpi (>= 1.0.0)"
depends=$(shlibdeps_of "$work/first_program_pc")
echo "$depends"
case "$depends" in *"$either"*) ;; *) fail "the program depends on '$depends'" ;; esac

# The runner under a subreaper that waits for its watcher too.
sim() { timeout 60 python3 "$here/tests/packaging/subreaper.py" devconfig-sim "$@"; }

step "devconfig-simboard: the same program under the runner, captured and decoded"
# Installed beside libdevconfig1, it changes nothing without the runner.
expect_status 1 "first program, without the runner" "$work/first_program_pc"
(cd "$work" && expect_status 0 "first program under devconfig-sim" \
    sim --vcd first.vcd ./first_program_pc)
timeout 60 sigrok-cli -I vcd -i "$work/first.vcd" -A spi=mosi-data \
    -P spi:clk=gpio11_SCLK:mosi=gpio10_MOSI:cs=gpio8_CE0:cpol=0:cpha=0 | tee "$work/decoded"
grep -qx "spi-1: A5" "$work/decoded" || fail "the capture does not decode to the program's byte"
cat >"$work/board_api.c" <<'C'
#include <DEV_Config.h>
#include <simboard/simboard.h>
int main(void) {
    simboard_reset();
    if (simboard_drive(24, 0) != SIMBOARD_OK || DEV_ModuleInit() != 0) {
        return 3;
    }
    const int level = DEV_Digital_Read(24);
    DEV_ModuleExit();
    return level == 0 ? 0 : 4;
}
C
cc -std=c99 -Wall -Werror "$work/board_api.c" $(pkg-config --cflags --libs devconfig simboard) \
    -o "$work/board_api"
expect_status 0 "a test of the board's API, under the runner" sim "$work/board_api"
expect_status 0 "Python under the runner" sim /usr/bin/python3 -c \
    "import devconfig, sys; sys.exit(0 if devconfig.module_init() == 0 else 9)"
expect_status 0 "Python asking for the board in-process" timeout 60 /usr/bin/python3 -c \
    "from devconfig import simboard; print(simboard.use_installed_board()); simboard.reset()"
grep -qx "/usr/lib/x86_64-linux-gnu/devconfig/simboard/libdevconfig.so.1" "$work/out"

step "docs/simulated-board.md's recipe on the installed packages, as written, as a normal user"
timeout 300 python3 "$here/tests/packaging/docs_recipe.py" "$here" --as-user nobody

step "the installed wiring check"
expect_status 2 "devconfig-wiring-check" devconfig-wiring-check
grep -q "the bring-up failed" "$work/err"
expect_status 0 "devconfig-wiring-check --help" devconfig-wiring-check --help

step "Python imports the installed package, as root, on the installed library"
# As a user's Python does: writing byte-code where it is missing (which the
# package's removal must then clean up).
unset PYTHONDONTWRITEBYTECODE
/usr/bin/python3 -c "import devconfig, inspect; print(inspect.getfile(devconfig))" | tee "$work/where"
grep -q '^/usr/lib/python3/dist-packages/devconfig/' "$work/where"
expect_status 0 "a Python bring-up" /usr/bin/python3 -c \
    "import devconfig, sys; sys.exit(0 if devconfig.module_init() == 1 else 9)"

step "dpkg -i switches to the wiringPi runtime, and back"
dpkg -i "$work/wiringpi_3.14_amd64.deb"
dpkg -i "$wiringpi_runtime"
expect_runtime libdevconfig1-wiringpi
depends=$(shlibdeps_of "$work/first_program_pc")
echo "built against the wiringPi runtime's files: $depends"
case "$depends" in *"$either"*) ;; *) fail "the program depends on '$depends'" ;; esac
dpkg -i "$build"/libdevconfig1_*_amd64.deb
expect_runtime libdevconfig1

step "apt switches to the wiringPi runtime, and back"
apt-get install -y -q --no-install-recommends "$wiringpi_runtime"
expect_runtime libdevconfig1-wiringpi
apt-get install -y -q --no-install-recommends "$build"/libdevconfig1_*_amd64.deb
expect_runtime libdevconfig1
expect_status 1 "first program, on the runtime apt brought back" "$work/first_program_pc"

step "apt purges them, and nothing of them is left"
apt-get purge -y -q "${packages[@]}" wiringpi
if dpkg -l "${all_packages[@]}" 2>/dev/null | grep -E '^(ii|rc)'; then
    fail "packages still known to dpkg"
fi
snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after"; then
    fail "the purge left the above behind"
fi
echo "installed, built against, run, switched, purged: nothing left"
