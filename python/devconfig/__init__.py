# SPDX-License-Identifier: MIT
"""Board access for a peripheral module on a Raspberry Pi's GPIO header.

The Python face of ``libdevconfig.so.1``: the same calls, on whatever GPIO
layer the library was built on (the kernel's GPIO character device,
wiringPi, or the simulated board). Every line number is a Broadcom GPIO
number.

A program brings the module up, uses the lines and the software SPI, and
shuts it down::

    import devconfig

    with devconfig.module() as spi:        # raises BringUpError if it fails
        spi.mode = 3                       # SPI mode 0..3 of the writes
        devconfig.digital_write(spi.clock_pin, 1)  # idle the clock (modes 2, 3)
        devconfig.digital_write(8, 0)      # then select the device (CE0)
        devconfig.spi_write(b"\\xa5\\x01")  # bytes-like only
        reply = devconfig.spi_read(2)
        devconfig.digital_write(8, 1)

``software_spi`` is the library's own settings record, not a copy: a
change to it is what the next transfer uses. Arguments are cut to their C
widths as a C caller's are (a line of 65547 is line 11, a level of 0x100
is 0).

Importing the package loads nothing: the first call that needs the
library loads it (``DEVCONFIG_LIBRARY`` may name the file) and raises
LibraryError, saying why, when it cannot.

``devconfig.simboard`` drives the simulated board, for programs and tests
written without a Pi.
"""

from __future__ import annotations

import contextlib
import ctypes
import sys
from ctypes import c_int, c_uint8, c_uint16, c_uint32
from typing import Any, Iterator, Union

from . import _library
from ._library import LibraryError
from ._version import __version__

__all__ = [
    "BringUpError",
    "LibraryError",
    "SoftSpiSettings",
    "__version__",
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


def _handle() -> ctypes.CDLL:
    return _library.library()[1]


#: The calls of DEV_Config.h with their C prototypes (result, arguments),
#: bound when the first of them is used.
_c: Any = _library.Functions(_handle, {
    "DEV_ModuleInit": (c_int,),
    "DEV_ModuleExit": (None,),
    "DEV_Digital_Write": (None, c_uint16, c_uint8),
    "DEV_Digital_Read": (c_uint8, c_uint16),
    "DEV_GPIO_Mode": (None, c_uint16, c_uint16),
    "DEV_Delay_ms": (None, c_uint32),
    "DEV_Delay_us": (None, c_uint16),
    "DEV_SPI_WriteByte": (None, c_uint8),
    "DEV_SPI_ReadByte": (c_uint8, c_uint8),
})

#: The library's own record, shared with it: all zero until module_init().
#: Reached the first time it is used (see __getattr__ below).
software_spi: SoftSpiSettings


def _record() -> SoftSpiSettings:
    record = SoftSpiSettings.in_dll(_handle(), "software_spi")
    globals()["software_spi"] = record
    return record


def __getattr__(name: str) -> Any:
    # The record is looked up in the library only when first used, so that
    # importing the package needs no library.
    if name == "software_spi":
        return _record()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


class BringUpError(RuntimeError):
    """The GPIO layer could not be set up (its own message says why)."""


def module_init() -> int:
    """Bring the module up: the GPIO layer, the record's defaults, the pin
    map's directions and first levels. Prints one line. Returns 0, or 1
    when the GPIO layer could not be set up (then nothing else is done)."""
    # The library prints through C's stdout, which has a buffer of its own
    # (a whole one when it is a pipe or a file): Python's output so far
    # goes first, and the library's line leaves before the next of Python's.
    sys.stdout.flush()
    try:
        return int(_c.DEV_ModuleInit())
    finally:
        _library.flush_c_stdout()


def module_exit() -> None:
    """Set the exit levels of the module's output lines."""
    _c.DEV_ModuleExit()


def digital_write(line: int, level: int) -> None:
    """Drive a line: 0 low, any other level (cut to 8 bits) high."""
    _c.DEV_Digital_Write(line, level)


def digital_read(line: int) -> int:
    """Read a line: 1 high, 0 low."""
    return int(_c.DEV_Digital_Read(line))


def gpio_mode(line: int, code: int) -> None:
    """Code 0 (cut to 16 bits): an input with its pull-up on; any other
    code: an output, its pull untouched."""
    _c.DEV_GPIO_Mode(line, code)


def delay_ms(milliseconds: int) -> None:
    """Sleep this many milliseconds (cut to 32 bits)."""
    _c.DEV_Delay_ms(milliseconds)


def delay_us(units: int) -> None:
    """Busy-wait units x software_spi.delay_loops loop passes: a unit is not
    a microsecond (devconfig-calibrate measures it)."""
    _c.DEV_Delay_us(units)


def spi_write_byte(value: int) -> None:
    """Clock one byte (cut to 8 bits) out, most significant bit first, in
    SPI mode software_spi.mode."""
    _c.DEV_SPI_WriteByte(value)


def spi_read_byte(ignored: int = 0) -> int:
    """Clock one byte in on the data line, most significant bit first. The
    argument, as in C, has no effect."""
    return int(_c.DEV_SPI_ReadByte(ignored))


def spi_write(data: Union[bytes, bytearray, memoryview]) -> None:
    """Clock every byte of ``data``, a bytes-like object, out in order.

    Anything else raises TypeError before a byte goes out: an int above
    all, which bytes() would turn into that many zero bytes (one byte:
    ``spi_write_byte(0x42)`` or ``spi_write(b"\\x42")``)."""
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(
            f"spi_write() takes a bytes-like object (bytes, bytearray, memoryview), not "
            f"{type(data).__name__}; for one byte: spi_write_byte(value) or "
            f"spi_write(bytes([value]))"
        ) from None
    write = _c.DEV_SPI_WriteByte
    for value in view.tobytes():
        write(value)


def spi_read(count: int) -> bytes:
    """Clock ``count`` bytes in."""
    read = _c.DEV_SPI_ReadByte
    return bytes(read(0) for _ in range(count))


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
        yield _record()
    finally:
        module_exit()
