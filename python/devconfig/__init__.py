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
change to it is what the next transfer uses. Every argument is checked
before anything moves, as Python's own calls check theirs: one outside its
C parameter's range (a line past 65535, a level or byte past 255, a
negative delay or count, an SPI mode other than 0..3) raises ValueError,
and one that is not an int (bool counts as one) raises TypeError, both
naming the call and the parameter. (The C library itself cuts a value to
its parameter's width, as C does.)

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

from . import _arguments, _library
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


# The calls' parameters and the record's fields, by what they carry: their C
# types (as DEV_Config.h declares them) and the values they take.
_LINE = _arguments.Integer(c_uint16)  # a Broadcom GPIO number
_LEVEL = _arguments.Integer(c_uint8)  # 0 low, any other high
_CODE = _arguments.Integer(c_uint16)  # gpio_mode's: 0 an input, any other an output
_MILLISECONDS = _arguments.Integer(c_uint32)
_UNITS = _arguments.Integer(c_uint16)  # delay_us's, of delay_loops passes each
_BYTE = _arguments.Integer(c_uint8)
# The C library takes any mode and moves no line on one above 3.
_SPI_MODE = _arguments.Integer(c_uint32, 3, "SPI modes 0 to 3")
_LOOPS = _arguments.Integer(c_uint16)
_WORD = _arguments.Integer(c_uint32)


class SoftSpiSettings(ctypes.Structure):
    """The settings record ``SoftSpiSettings`` of ``DEV_Config.h``.

    clock_pin    GPIO of the software SPI clock (11 after bring-up)
    data_pin     GPIO of the data line, both directions (10)
    reserved     4 bytes the library never touches
    mode         SPI mode 0..3 of spi_write_byte (0)
    reserved_word  cleared by bring-up, otherwise unused
    delay_loops  empty loop passes in one delay_us unit (10)

    A value is checked as it is set: ValueError outside the field's range
    (a pin past 65535, a mode other than 0..3, delay_loops outside 0..65535),
    TypeError for what is not an int, AttributeError for a name that is not
    a field (``mdoe``).
    """

    _fields_ = [
        ("clock_pin", _LINE.ctype),
        ("data_pin", _LINE.ctype),
        ("reserved", c_uint8 * 4),
        ("mode", _SPI_MODE.ctype),
        ("reserved_word", _WORD.ctype),
        ("delay_loops", _LOOPS.ctype),
    ]

    def __setattr__(self, name: str, value: Any) -> None:
        kind = _FIELDS.get(name)
        if kind is not None:
            value = kind.check(value, "", f"{type(self).__name__}.{name}")
        elif name != "reserved":  # ctypes itself checks an array's value
            fields = ", ".join(field for field, _ in self._fields_)
            raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r} "
                                 f"(its fields: {fields})")
        super().__setattr__(name, value)

    def __repr__(self) -> str:
        return (f"{type(self).__name__}(clock_pin={self.clock_pin}, data_pin={self.data_pin}, "
                f"mode={self.mode}, delay_loops={self.delay_loops})")


#: What a value set to each int field must be.
_FIELDS = {"clock_pin": _LINE, "data_pin": _LINE, "mode": _SPI_MODE, "reserved_word": _WORD,
           "delay_loops": _LOOPS}


def _handle() -> ctypes.CDLL:
    return _library.library()[1]


#: The calls of DEV_Config.h with their C prototypes (result, arguments),
#: bound when the first of them is used.
_c: Any = _library.Functions(_handle, {
    "DEV_ModuleInit": (c_int,),
    "DEV_ModuleExit": (None,),
    "DEV_Digital_Write": (None, _LINE.ctype, _LEVEL.ctype),
    "DEV_Digital_Read": (c_uint8, _LINE.ctype),
    "DEV_GPIO_Mode": (None, _LINE.ctype, _CODE.ctype),
    "DEV_Delay_ms": (None, _MILLISECONDS.ctype),
    "DEV_Delay_us": (None, _UNITS.ctype),
    "DEV_SPI_WriteByte": (None, _BYTE.ctype),
    "DEV_SPI_ReadByte": (c_uint8, _BYTE.ctype),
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


# Shown, in a traceback and by help(), as the package's own, where a
# program catches it, not as the module it happens to be defined in.
LibraryError.__module__ = __name__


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
    """Drive a line (0..65535): level 0 low, any other level (up to 255)
    high."""
    _c.DEV_Digital_Write(_LINE.check(line, "digital_write", "line"),
                         _LEVEL.check(level, "digital_write", "level"))


def digital_read(line: int) -> int:
    """Read a line (0..65535): 1 high, 0 low."""
    return int(_c.DEV_Digital_Read(_LINE.check(line, "digital_read", "line")))


def gpio_mode(line: int, code: int) -> None:
    """Code 0: an input with its pull-up on; any other code (up to 65535):
    an output, its pull untouched."""
    _c.DEV_GPIO_Mode(_LINE.check(line, "gpio_mode", "line"),
                     _CODE.check(code, "gpio_mode", "code"))


def delay_ms(milliseconds: int) -> None:
    """Sleep this many milliseconds (0..4294967295)."""
    _c.DEV_Delay_ms(_MILLISECONDS.check(milliseconds, "delay_ms", "milliseconds"))


def delay_us(units: int) -> None:
    """Busy-wait units (0..65535) x software_spi.delay_loops loop passes: a
    unit is not a microsecond (devconfig-calibrate measures it)."""
    _c.DEV_Delay_us(_UNITS.check(units, "delay_us", "units"))


def spi_write_byte(value: int) -> None:
    """Clock one byte (0..255) out, most significant bit first, in SPI mode
    software_spi.mode."""
    _c.DEV_SPI_WriteByte(_BYTE.check(value, "spi_write_byte", "value"))


def spi_read_byte(ignored: int = 0) -> int:
    """Clock one byte in on the data line, most significant bit first. The
    argument (0..255), as in C, has no effect."""
    return int(_c.DEV_SPI_ReadByte(_BYTE.check(ignored, "spi_read_byte", "ignored")))


def spi_write(data: Union[bytes, bytearray, memoryview]) -> None:
    """Clock every byte of ``data``, a bytes-like object, out in order.

    Anything else raises TypeError before a byte goes out: an int above
    all, which bytes() would turn into that many zero bytes (one byte:
    ``spi_write_byte(0x42)`` or ``spi_write(b"\\x42")``)."""
    # A bytes-like object's bytes are 0..255 already: its type is the one
    # check, not each byte.
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(
            f"spi_write() argument 'data' must be a bytes-like object (bytes, bytearray, "
            f"memoryview), not "
            f"{type(data).__name__}; for one byte: spi_write_byte(value) or "
            f"spi_write(bytes([value]))"
        ) from None
    write = _c.DEV_SPI_WriteByte
    for value in view.tobytes():
        write(value)


def spi_read(count: int) -> bytes:
    """Clock ``count`` bytes (0 or more) in."""
    count = _arguments.length(count, "spi_read", "count")
    # The whole result is made first, as bytes(count) would be: a count no
    # memory can hold fails at once, not after hours of clocking.
    data = bytearray(count)
    read = _c.DEV_SPI_ReadByte
    for index in range(count):
        data[index] = read(0)
    return bytes(data)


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
