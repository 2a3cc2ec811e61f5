#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The README's first program, in Python: bring the module up, drive and
read a line, wait, send a byte framed by CE0, read one, and shut down.

    python3 first_program.py
"""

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
    print(f"GPIO 24 read {level}; the device answered 0x{reply:02X}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
