#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds a C program against the amd64 packages unpacked into a scratch
# root (libdevconfig1 and libdevconfig-dev) and runs it on their library;
# its exit status is the test's (77: skipped).
#
#   run_against_packages.sh BUILD_DIR VERSION CC PROGRAM.c
set -eu
build=$1 version=$2 cc=$3 source=$4
root=$(mktemp -d "$build/run-against-packages.XXXXXX")
trap 'rm -rf "$root"' EXIT
for name in libdevconfig1 libdevconfig-dev; do
    dpkg -x "$build/${name}_${version}_amd64.deb" "$root"
done
lib=$root/usr/lib/x86_64-linux-gnu
"$cc" -std=c99 -Wall -Wextra -Werror -I"$root/usr/include" "$source" -L"$lib" -ldevconfig \
    -o "$root/program"
set +e
LD_LIBRARY_PATH=$lib timeout 30 "$root/program"
status=$?
set -e
exit "$status"
