#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's first program, in Python: bring the module up, drive and
read a line, wait, send a byte framed by CE0, read one, and shut down.

    python3 first_program.py
"""

import os
import sys

import devconfig


def main() -> int:
    try:
        with devconfig.module() as spi:  # DEV_ModuleInit, and DEV_ModuleExit at the end
            devconfig.digital_write(17, 0)  # Broadcom GPIO numbers
            level = devconfig.digital_read(24)
            devconfig.delay_ms(10)
            devconfig.delay_us(100)  # 100 units x spi.delay_loops passes

            spi.mode = 0  # SPI mode 0..3 of the writes
            devconfig.digital_write(8, 0)  # select the device (CE0)
            devconfig.spi_write_byte(0xA5)  # most significant bit first
            reply = devconfig.spi_read_byte()
            devconfig.digital_write(8, 1)  # deselect
    except devconfig.BringUpError:
        return 1
    try:
        print(f"GPIO 24 read {level}; the device answered 0x{reply:02X}", flush=True)
    except BrokenPipeError:
        # Whoever reads the output has gone (`| head -1`): the rest is not
        # wanted, and the module is shut down already. Python's own last
        # flush at exit would fail again, so the output goes nowhere now.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
