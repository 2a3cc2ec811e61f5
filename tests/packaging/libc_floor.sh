#!/bin/sh
# SPDX-License-Identifier: MIT
# apt refuses the packages on a system whose C library is older than the
# floor they declare, and takes them on one at the floor: apt-get
# --simulate on a dpkg status of its own (the C library at a version,
# wiringPi's package for the wiringPi runtime, and the C++ runtime the
# simulated board's package needs) with no archive to upgrade
# from, as on a Debian release of that C library. Changes nothing.
#
#   libc_floor.sh BUILD_DIR ARCH
set -eu
build=$(cd "$1" && pwd) arch=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The packages as the positional words: a path may hold a space.
set -- "$build"/*_"$arch".deb
floor=$(for deb in "$@"; do dpkg-deb -f "$deb" Depends; done \
    | grep -o 'libc6 (>= [0-9.]*)' | sed 's/.*>= //; s/)//' | sort -V | tail -n 1)
[ -n "$floor" ] || { echo "FAILED: no package declares a libc6 floor"; exit 1; }
below="${floor%.*}.$((${floor##*.} - 1))"

simulate() { # simulate LIBC_VERSION DEB...: apt's answer to installing the packages
    libc=$1
    shift
    mkdir -p "$work/$libc/lists/partial" "$work/$libc/cache/archives/partial"
    for package in libc6 wiringpi libgcc-s1 libstdc++6; do
        case $package in
        libc6) version=$libc-1 ;;
        wiringpi) version=3.14 ;;
        *) version=12.2.0-14 ;; # the simulated board's C++ runtime, as Debian 12 has it
        esac
        printf 'Package: %s\nStatus: install ok installed\nArchitecture: %s\nMulti-Arch: same\nVersion: %s\nMaintainer: n <n@example.org>\nDescription: d\n\n' \
            "$package" "$arch" "$version"
    done >"$work/$libc/status"
    apt-get --simulate -q -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch" \
        -o "Dir::State::status=$work/$libc/status" -o "Dir::State::Lists=$work/$libc/lists" \
        -o "Dir::Cache=$work/$libc/cache" -o Debug::NoLocking=1 install "$@" >"$work/$libc/out" 2>&1
}
if simulate "$below" "$@"; then
    cat "$work/$below/out"
    echo "FAILED: apt installs packages declaring libc6 (>= $floor) beside libc6 $below"
    exit 1
fi
grep "Depends: libc6 (>= $floor) but $below-1 is to be installed" "$work/$below/out" || {
    cat "$work/$below/out"; echo "FAILED: refused beside libc6 $below, but not for the C library"; exit 1; }
if ! simulate "$floor" "$@"; then
    cat "$work/$floor/out"
    echo "FAILED: apt refuses the packages beside libc6 $floor, their floor"
    exit 1
fi
echo "$arch: refused beside libc6 $below, taken beside $floor"
