#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints how many cores this machine delivers now: how many tests to run
at once.

nproc counts the CPUs the kernel sees. A virtual machine on a busy host, or
one held to a share of its CPUs, delivers fewer, and tests run nproc at a
time then each get a fraction of a core: their time limits, set for a core
each, run out. So each of nproc workers counts passes of a loop for a
second, beside one worker's count alone: their sum over the one is the
cores delivered, whatever the kernel's own accounting says."""

import multiprocessing
import os
import time


def passes(seconds: float) -> int:
    count = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        count += 1
    return count


def main() -> None:
    cpus = len(os.sched_getaffinity(0))
    alone = passes(0.5) * 2
    with multiprocessing.Pool(cpus) as pool:
        together = sum(pool.map(passes, [1.0] * cpus))
    print(max(1, min(cpus, round(together / max(alone, 1)))))


if __name__ == "__main__":
    main()
