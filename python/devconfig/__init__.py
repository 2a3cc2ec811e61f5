# SPDX-License-Identifier: MIT
"""Board access for a peripheral module on a Raspberry Pi's GPIO header.

The Python face of ``libdevconfig.so.1``: the same calls, on whatever GPIO
layer the library was built on (the kernel's GPIO character device,
wiringPi, or the simulated board). Every line number is a Broadcom GPIO
number.

A program brings the module up, uses the lines and the software SPI, and
shuts it down::

    import devconfig

    with devconfig.module():               # raises BringUpError if it fails
        devconfig.digital_write(8, 0)      # select the device (CE0)
        devconfig.spi_write(b"\\xa5")      # mode devconfig.software_spi.mode
        reply = devconfig.spi_read(1)
        devconfig.digital_write(8, 1)

``software_spi`` is the library's own settings record, not a copy: a
change to it is what the next transfer uses. Arguments are cut to their C
widths as a C caller's are (a line of 65547 is line 11, a level of 0x100
is 0).

``devconfig.simboard`` drives the simulated board, for programs and tests
written without a Pi.
"""

from __future__ import annotations

import contextlib
import ctypes
from ctypes import c_int, c_uint8, c_uint16, c_uint32
from typing import Iterator

from . import _library

__all__ = [
    "BringUpError",
    "SoftSpiSettings",
    "delay_ms",
    "delay_us",
    "digital_read",
    "digital_write",
    "gpio_mode",
    "module",
    "module_exit",
    "module_init",
    "software_spi",
    "spi_read",
    "spi_read_byte",
    "spi_write",
    "spi_write_byte",
]

_lib = _library.load(_library.LIBRARY_VARIABLE, _library.DEFAULT_LIBRARY)


class SoftSpiSettings(ctypes.Structure):
    """The settings record ``SoftSpiSettings`` of ``DEV_Config.h``.

    clock_pin    GPIO of the software SPI clock (11 after bring-up)
    data_pin     GPIO of the data line, both directions (10)
    reserved     4 bytes the library never touches
    mode         SPI mode 0..3 of spi_write_byte (0); above 3 drives nothing
    reserved_word  cleared by bring-up, otherwise unused
    delay_loops  empty loop passes in one delay_us unit (10)
    """

    _fields_ = [
        ("clock_pin", c_uint16),
        ("data_pin", c_uint16),
        ("reserved", c_uint8 * 4),
        ("mode", c_uint32),
        ("reserved_word", c_uint32),
        ("delay_loops", c_uint16),
    ]


#: The library's own record, shared with it: all zero until module_init().
software_spi: SoftSpiSettings = SoftSpiSettings.in_dll(_lib, "software_spi")

_module_init = _library.declare(_lib, "DEV_ModuleInit", c_int)
_module_exit = _library.declare(_lib, "DEV_ModuleExit", None)
_digital_write = _library.declare(_lib, "DEV_Digital_Write", None, c_uint16, c_uint8)
_digital_read = _library.declare(_lib, "DEV_Digital_Read", c_uint8, c_uint16)
_gpio_mode = _library.declare(_lib, "DEV_GPIO_Mode", None, c_uint16, c_uint16)
_delay_ms = _library.declare(_lib, "DEV_Delay_ms", None, c_uint32)
_delay_us = _library.declare(_lib, "DEV_Delay_us", None, c_uint16)
_spi_write_byte = _library.declare(_lib, "DEV_SPI_WriteByte", None, c_uint8)
_spi_read_byte = _library.declare(_lib, "DEV_SPI_ReadByte", c_uint8, c_uint8)


class BringUpError(RuntimeError):
    """The GPIO layer could not be set up (its own message says why)."""


def module_init() -> int:
    """Bring the module up: the GPIO layer, the record's defaults, the pin
    map's directions and first levels. Prints one line. Returns 0, or 1
    when the GPIO layer could not be set up (then nothing else is done)."""
    return _module_init()


def module_exit() -> None:
    """Set the exit levels of the module's output lines."""
    _module_exit()


def digital_write(line: int, level: int) -> None:
    """Drive a line: 0 low, any other level (cut to 8 bits) high."""
    _digital_write(line, level)


def digital_read(line: int) -> int:
    """Read a line: 1 high, 0 low."""
    return _digital_read(line)


def gpio_mode(line: int, code: int) -> None:
    """Code 0 (cut to 16 bits): an input with its pull-up on; any other
    code: an output, its pull untouched."""
    _gpio_mode(line, code)


def delay_ms(milliseconds: int) -> None:
    """Sleep this many milliseconds (cut to 32 bits)."""
    _delay_ms(milliseconds)


def delay_us(units: int) -> None:
    """Busy-wait units x software_spi.delay_loops loop passes: a unit is not
    a microsecond (devconfig-calibrate measures it)."""
    _delay_us(units)


def spi_write_byte(value: int) -> None:
    """Clock one byte (cut to 8 bits) out, most significant bit first, in
    SPI mode software_spi.mode."""
    _spi_write_byte(value)


def spi_read_byte(ignored: int = 0) -> int:
    """Clock one byte in on the data line, most significant bit first. The
    argument, as in C, has no effect."""
    return _spi_read_byte(ignored)


def spi_write(data: bytes) -> None:
    """Clock every byte of ``data`` out, in order."""
    for value in bytes(data):
        _spi_write_byte(value)


def spi_read(count: int) -> bytes:
    """Clock ``count`` bytes in."""
    return bytes(_spi_read_byte(0) for _ in range(count))


@contextlib.contextmanager
def module() -> Iterator[SoftSpiSettings]:
    """Bring the module up for the ``with`` block and shut it down after,
    however the block ends. Raises BringUpError when the bring-up fails.
    Gives the settings record."""
    if module_init() != 0:
        raise BringUpError(
            "the GPIO layer could not be set up: see the message above (on a Pi, "
            "is the user in the gpio group?)"
        )
    try:
        yield software_spi
    finally:
        module_exit()
