# SPDX-License-Identifier: MIT
"""A Python program's capture: the program sends bytes in each SPI mode,
framed by CE0, with SIMBOARD_VCD set, and sigrok-cli decodes the bytes from
the capture it leaves."""

import os

import pytest

from conftest import have, run, run_python

PROGRAM = """
import devconfig
with devconfig.module() as spi:
    spi.mode = {mode}
    devconfig.digital_write(spi.clock_pin, {idle})
    devconfig.digital_write(8, 0)
    devconfig.spi_write(bytes([0xA5, 0x00, 0xFF, 0x3C]))
    devconfig.digital_write(8, 1)
"""


@pytest.mark.sigrok
@pytest.mark.parametrize("mode", [0, 1, 2, 3])
def test_sigrok_decodes_a_python_programs_bytes(mode, tmp_path):
    if not have("sigrok-cli"):
        pytest.skip("sigrok-cli is not installed (Debian package sigrok-cli)")
    capture = tmp_path / "python.vcd"
    done = run_python(PROGRAM.format(mode=mode, idle=1 if mode >= 2 else 0),
                      {"SIMBOARD_VCD": str(capture)}, tmp_path)
    assert done.returncode == 0, done.stderr
    decoded = run(
        ["sigrok-cli", "-I", "vcd", "-i", str(capture), "-P",
         f"spi:clk=gpio11_SCLK:mosi=gpio10_MOSI:cs=gpio8_CE0:cpol={mode >> 1}:cpha={mode & 1}",
         "-A", "spi=mosi-data"], capture_output=True, text=True, timeout=60).stdout
    assert decoded.split() == ["spi-1:", "A5", "spi-1:", "00", "spi-1:", "FF", "spi-1:", "3C"]
