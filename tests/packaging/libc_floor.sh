#!/bin/sh
# SPDX-License-Identifier: MIT
# apt refuses the packages on a system whose C library is older than the
# floor they declare, and takes them on one at the floor: apt-get
# --simulate on a dpkg status of its own (the C library at a version, and
# wiringPi's package for the wiringPi runtime) with no archive to upgrade
# from, as on a Debian release of that C library. Changes nothing.
#
#   libc_floor.sh BUILD_DIR ARCH
set -eu
build=$(cd "$1" && pwd) arch=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
debs=$(ls "$build"/*_"$arch".deb)
floor=$(for deb in $debs; do dpkg-deb -f "$deb" Depends; done \
    | grep -o 'libc6 (>= [0-9.]*)' | sed 's/.*>= //; s/)//' | sort -V | tail -n 1)
[ -n "$floor" ] || { echo "FAILED: no package declares a libc6 floor"; exit 1; }
below="${floor%.*}.$((${floor##*.} - 1))"

simulate() { # simulate LIBC_VERSION: apt's answer to installing the packages
    mkdir -p "$work/$1/lists/partial" "$work/$1/cache/archives/partial"
    for package in libc6 wiringpi; do
        version=$1-1
        [ "$package" = wiringpi ] && version=3.14
        printf 'Package: %s\nStatus: install ok installed\nArchitecture: %s\nMulti-Arch: same\nVersion: %s\nMaintainer: n <n@example.org>\nDescription: d\n\n' \
            "$package" "$arch" "$version"
    done >"$work/$1/status"
    # shellcheck disable=SC2086
    apt-get --simulate -q -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch" \
        -o "Dir::State::status=$work/$1/status" -o "Dir::State::Lists=$work/$1/lists" \
        -o "Dir::Cache=$work/$1/cache" -o Debug::NoLocking=1 install $debs >"$work/$1/out" 2>&1
}
if simulate "$below"; then
    cat "$work/$below/out"
    echo "FAILED: apt installs packages declaring libc6 (>= $floor) beside libc6 $below"
    exit 1
fi
grep "Depends: libc6 (>= $floor) but $below-1 is to be installed" "$work/$below/out" || {
    cat "$work/$below/out"; echo "FAILED: refused beside libc6 $below, but not for the C library"; exit 1; }
if ! simulate "$floor"; then
    cat "$work/$floor/out"
    echo "FAILED: apt refuses the packages beside libc6 $floor, their floor"
    exit 1
fi
echo "$arch: refused beside libc6 $below, taken beside $floor"
