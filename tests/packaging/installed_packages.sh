#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The amd64 packages as a user meets them: installed with apt, the README's
# first program built against what libdevconfig-dev installed (through
# pkg-config and through find_package) and run, the installed wiring check
# run (no GPIO chip here: the bring-up fails, status 2, and says why), then
# everything purged and nothing of it left. Changes the machine it runs on:
# CI runs it, as root.
#
#   installed_packages.sh BUILD_DIR      (a package-amd64 build)
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "installed_packages.sh: needs root (it installs packages)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step() { echo "--- $*"; }
expect_status() { # expect_status WANT WHAT COMMAND...
    local want=$1 what=$2
    shift 2
    set +e
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    set -e
    cat "$work/out" "$work/err"
    if [ "$got" != "$want" ]; then
        echo "FAILED: $what: status $got, want $want"
        exit 1
    fi
}

packages=(libdevconfig1 libdevconfig-dev devconfig-tools python3-devconfig)
step "apt installs the packages"
apt-get install -y -q --no-install-recommends \
    "$build"/libdevconfig1_*_amd64.deb "$build"/libdevconfig-dev_*_amd64.deb \
    "$build"/devconfig-tools_*_amd64.deb "$build"/python3-devconfig_*_all.deb
dpkg -L "${packages[@]}" | grep -E '/(lib|include|bin|man1)/' | sort

step "the README's first program, built through pkg-config"
cc -std=c99 -Wall -Werror "$here/examples/first_program.c" \
    $(pkg-config --cflags --libs devconfig) -o "$work/first_program_pc"
ldd "$work/first_program_pc" | grep libdevconfig
# No GPIO chip on this machine: the bring-up fails, says why, returns 1.
expect_status 1 "first program (pkg-config)" "$work/first_program_pc"
grep -q "no GPIO chip" "$work/err"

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

step "the installed wiring check"
expect_status 2 "devconfig-wiring-check" devconfig-wiring-check
grep -q "the bring-up failed" "$work/err"
expect_status 0 "devconfig-wiring-check --help" devconfig-wiring-check --help

step "Python imports the installed package, on the installed library"
/usr/bin/python3 -c "import devconfig, inspect; print(inspect.getfile(devconfig))" | tee "$work/where"
grep -q '^/usr/lib/python3/dist-packages/devconfig/' "$work/where"
expect_status 0 "a Python bring-up" /usr/bin/python3 -c \
    "import devconfig, sys; sys.exit(0 if devconfig.module_init() == 1 else 9)"

step "apt purges them, and nothing of them is left"
files=$(dpkg -L "${packages[@]}" | sort -u)
apt-get purge -y -q "${packages[@]}"
if dpkg -l "${packages[@]}" 2>/dev/null | grep -E '^(ii|rc)'; then
    echo "FAILED: packages still known to dpkg"
    exit 1
fi
left=""
for f in $files; do
    case $f in /usr | /usr/* ) ;; *) continue ;; esac
    if [ -f "$f" ] || [ -L "$f" ]; then left="$left $f"; fi
done
if [ -n "$left" ]; then
    echo "FAILED: left behind:$left"
    exit 1
fi
ls /usr/lib/x86_64-linux-gnu/ | grep -c devconfig || true
echo "installed, built against, run, purged: nothing left"
