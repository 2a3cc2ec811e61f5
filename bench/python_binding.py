#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the Python binding adds, on the simulated board with its record
off: one spi_write_byte from Python against the same call from C, and
spi_write of 4 KB against 4096 calls from C. Prints the figures and their
ratios (the C side is spi_calls, built beside this).

    cmake --build --preset bench --target python-bench
"""

import os
import subprocess
import sys
import time

import devconfig
from devconfig import simboard

C_PROGRAM = sys.argv[1]
ROUNDS = 5
DATA = bytes(range(256)) * 16  # 4 KB


def best_of(rounds, function):
    best = None
    for _ in range(rounds):
        start = time.perf_counter_ns()
        function()
        took = time.perf_counter_ns() - start
        best = took if best is None or took < best else best
    return best


def main():
    simboard.reset()
    devconfig.module_init()
    simboard.set_recording(False)
    devconfig.software_spi.delay_loops = 0

    def one_at_a_time():
        for value in DATA:
            devconfig.spi_write_byte(value)

    python_byte = best_of(ROUNDS, one_at_a_time) / len(DATA)
    python_block = best_of(ROUNDS, lambda: devconfig.spi_write(DATA))
    lines = subprocess.run([C_PROGRAM, str(len(DATA)), str(ROUNDS)], check=True,
                           capture_output=True, text=True, env=dict(os.environ)).stdout
    c = lines.strip().splitlines()[-1].split()  # after the bring-up's line
    c_byte, c_block = float(c[0]), float(c[1])
    print(f"spi_write_byte from Python: {python_byte:8.1f} ns a byte; from C: {c_byte:8.1f} ns; "
          f"ratio {python_byte / c_byte:.2f}")
    print(f"spi_write of 4 KB:          {python_block / 1e3:8.1f} us; 4096 C calls: "
          f"{c_block / 1e3:8.1f} us; ratio {python_block / c_block:.2f}")
    print("(the simulated board's record off, delay_loops 0: what is left is the calls)")


if __name__ == "__main__":
    main()
