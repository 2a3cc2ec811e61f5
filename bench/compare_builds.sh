#!/bin/sh
# SPDX-License-Identifier: MIT
# The board's figures for several bench builds in one run, beside the
# machine's floor: ROUNDS rounds, the builds in rotating order, each round
# the floor and board benchmarks (medians of 5) and the 100 000-byte
# program, whole run, without and with SIMBOARD_VCD. Run it pinned to one
# core with /tmp on a tmpfs (docs/performance.md); prints one line per
# figure and build, every round's value.
#   bench/compare_builds.sh ROUNDS BUILD_DIR...
set -eu
rounds=$1
shift
filter='FloorSystemCall|FloorMaskPair|BoardCalls/calls:1000000/record:0|CapturedChanges/changes:1000000|SpiBytePerChange/captured:1'
n=$#
r=0
while [ "$r" -lt "$rounds" ]; do
    i=0
    while [ "$i" -lt "$n" ]; do
        k=$(( (i + r) % n + 1 ))
        eval "build=\${$k}"
        "$build/bench/devconfig_bench" --benchmark_filter="$filter" --benchmark_repetitions=5 \
            --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
            python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    rate = b.get("ns_per_change", b.get("ns_per_call"))  # seconds an item
    value = rate * 1e9 if rate is not None else b["real_time"]
    print(sys.argv[1], b["run_name"], "%.1f ns" % value)' "$build"
        for vcd in none /tmp/byte-run.vcd; do
            start=$(date +%s.%N)
            if [ "$vcd" = none ]; then
                env -u SIMBOARD_VCD "$build/bench/byte_run" 100000 >/dev/null 2>&1
            else
                env SIMBOARD_VCD="$vcd" "$build/bench/byte_run" 100000 >/dev/null 2>&1
                rm -f "$vcd"
            fi
            end=$(date +%s.%N)
            echo "$build byte_run/vcd:$vcd $(echo "$end - $start" | bc) s"
        done
        i=$((i + 1))
    done
    r=$((r + 1))
done
