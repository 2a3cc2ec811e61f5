# SPDX-License-Identifier: MIT
"""The simulated board, for programs and tests written without a Pi.

When the library is built on the simulated board (``-DDEVCONFIG_GPIO=
simboard``), this module reaches the board under it: its lines' state,
drives from outside, the record of every call and every level change, an
SPI peripheral on the two-wire link, and captures. With pytest::

    import devconfig
    from devconfig import simboard

    def test_my_program_selects_the_device():
        simboard.reset()
        with devconfig.module():
            my_program.send(b"\\x42")
        assert simboard.peripheral_received() == b"\\x42"

The board is the library's: ``libsimboard.so.0``, loaded already by a
library built on it (``DEVCONFIG_SIMBOARD_LIBRARY`` may name the file).
"""

from __future__ import annotations

import ctypes
from ctypes import POINTER, c_char_p, c_int, c_int32, c_int64, c_size_t, c_uint8, c_uint64
from dataclasses import dataclass
from typing import Iterable, List, Optional

from . import _library

_lib = _library.load("DEVCONFIG_SIMBOARD_LIBRARY", "libsimboard.so.0")

LINES = 64

DIR_INPUT, DIR_OUTPUT = 0, 1
PULL_OFF, PULL_DOWN, PULL_UP = 0, 1, 2


class SimboardError(RuntimeError):
    """A request the board refused (a line it lacks, a value out of range)."""


class _Line(ctypes.Structure):
    _fields_ = [(name, c_int) for name in ("direction", "pull", "latch", "driven", "drive", "level")]


class _Event(ctypes.Structure):
    _fields_ = [("call", c_int32), ("line", c_int32), ("value", c_int64), ("time_ns", c_uint64)]


class _Change(ctypes.Structure):
    _fields_ = [("time_ns", c_uint64), ("line", c_int32), ("level", c_int32)]


class _Peripheral(ctypes.Structure):
    _fields_ = [
        ("clock", c_int),
        ("data", c_int),
        ("select", c_int),
        ("mode", c_int),
        ("tx", POINTER(c_uint8)),
        ("tx_count", c_size_t),
    ]


@dataclass(frozen=True)
class Line:
    """A line's state: direction and pull (see DIR_ and PULL_), the output
    latch, whether something outside drives it and at what level, and the
    level a read gives."""

    direction: int
    pull: int
    latch: int
    driven: bool
    drive: int
    level: int


@dataclass(frozen=True)
class Event:
    """One GPIO-layer call: its name ("setup", "pinMode", "pull", "read",
    "write", "delay", "mark"), the line (-1 for none), its value (the level
    written, the result read, the mode...) and when, in nanoseconds."""

    call: str
    line: int
    value: int
    time_ns: int


@dataclass(frozen=True)
class Change:
    """A change of a line's level, as a logic analyser would see it."""

    time_ns: int
    line: int
    level: int


def _declare(name, restype, *argtypes):
    return _library.declare(_lib, name, restype, *argtypes)


_error_text = _declare("simboard_error_text", c_char_p, c_int)
_reset = _declare("simboard_reset", None)
_set_setup_result = _declare("simboard_set_setup_result", None, c_int)
_set_recording = _declare("simboard_set_recording", None, c_int)
_set_sleeping = _declare("simboard_set_sleeping", None, c_int)
_line_state = _declare("simboard_line_state", c_int, c_int, POINTER(_Line))
_drive = _declare("simboard_drive", c_int, c_int, c_int)
_release = _declare("simboard_release", c_int, c_int)
_script_reads = _declare("simboard_script_reads", c_int, c_int, POINTER(c_int), c_size_t)
_call_name = _declare("simboard_call_name", c_char_p, c_int)
_event_count = _declare("simboard_event_count", c_size_t)
_event_at = _declare("simboard_event_at", c_int, c_size_t, POINTER(_Event))
_events_dropped = _declare("simboard_events_dropped", c_uint64)
_mark = _declare("simboard_mark", None, c_int64)
_change_count = _declare("simboard_change_count", c_size_t)
_change_at = _declare("simboard_change_at", c_int, c_size_t, POINTER(_Change))
_attach = _declare("simboard_attach_peripheral", c_int, POINTER(_Peripheral))
_detach = _declare("simboard_detach_peripheral", None)
_received = _declare("simboard_peripheral_received", c_size_t, POINTER(c_uint8), c_size_t)
_set_peripheral_mode = _declare("simboard_peripheral_set_mode", c_int, c_int)
_capture = _declare("simboard_capture", c_int, c_char_p)
_capture_finish = _declare("simboard_capture_finish", c_int)
_write_vcd = _declare("simboard_write_vcd", c_int, c_char_p)
_line_name = _declare("simboard_line_name", c_char_p, c_int)
_set_line_name = _declare("simboard_set_line_name", c_int, c_int, c_char_p)


def _check(status: int) -> None:
    if status != 0:
        raise SimboardError(_error_text(status).decode())


def reset() -> None:
    """Back to power-on: every line an input, pull off, latch low, nothing
    driving it; the record cleared; the peripheral detached."""
    _reset()


def set_setup_result(result: int) -> None:
    """What the set-up returns from now on: a negative value makes
    module_init() fail."""
    _set_setup_result(result)


def set_recording(on: bool) -> None:
    """Keep a record of every call and change (on after a reset)."""
    _set_recording(1 if on else 0)


def set_sleeping(on: bool) -> None:
    """Let delay_ms() sleep (on after a reset), or only record it."""
    _set_sleeping(1 if on else 0)


def line(number: int) -> Line:
    """The state of line ``number`` (0..63)."""
    state = _Line()
    _check(_line_state(number, ctypes.byref(state)))
    return Line(state.direction, state.pull, state.latch, bool(state.driven), state.drive,
                state.level)


def drive(number: int, level: int) -> None:
    """Drive a line from outside at level 0 or 1, as a device or a button would."""
    _check(_drive(number, level))


def release(number: int) -> None:
    """Stop driving a line from outside."""
    _check(_release(number))


def script_reads(number: int, values: Iterable[int]) -> None:
    """Make the next reads of a line give these raw values in turn."""
    values = list(values)
    array = (c_int * len(values))(*values)
    _check(_script_reads(number, array, len(values)))


def events(start: int = 0) -> List[Event]:
    """Every GPIO-layer call since the last reset (the first 524288)."""
    out = []
    event = _Event()
    for index in range(start, _event_count()):
        _check(_event_at(index, ctypes.byref(event)))
        out.append(Event(_call_name(event.call).decode(), event.line, event.value, event.time_ns))
    return out


def events_dropped() -> int:
    """Calls the record could not keep."""
    return _events_dropped()


def mark(tag: int) -> None:
    """Put a mark into the record between calls."""
    _mark(tag)


def changes(start: int = 0) -> List[Change]:
    """Every change of a line's level since the last reset."""
    out = []
    change = _Change()
    for index in range(start, _change_count()):
        _check(_change_at(index, ctypes.byref(change)))
        out.append(Change(change.time_ns, change.line, change.level))
    return out


def attach_peripheral(clock: int = 11, data: int = 10, select: Optional[int] = 8,
                      mode: int = 0, send: bytes = b"") -> None:
    """Wire a device to the two-wire link: it takes in the bits it is sent
    on its mode's sampling edge, and while the data line is an input drives
    it with the bytes of ``send``. With a select line it listens only while
    that line is low."""
    tx = (c_uint8 * max(len(send), 1))(*send)
    config = _Peripheral(clock, data, -1 if select is None else select, mode,
                         ctypes.cast(tx, POINTER(c_uint8)), len(send))
    _check(_attach(ctypes.byref(config)))


def set_peripheral_mode(mode: int) -> None:
    """The SPI mode the peripheral samples in, keeping what it holds."""
    _check(_set_peripheral_mode(mode))


def detach_peripheral() -> None:
    """Take the device off the link."""
    _detach()


def peripheral_received() -> bytes:
    """The whole bytes the peripheral has received."""
    count = _received(None, 0)
    buffer = (c_uint8 * max(count, 1))()
    _received(buffer, count)
    return bytes(buffer[:count])


def capture(path: str) -> None:
    """Capture every level change from now on into a Value Change Dump at
    ``path``, written as it grows (see simboard_capture)."""
    _check(_capture(path.encode()))


def capture_finish() -> None:
    """End the capture well: the file is complete."""
    _check(_capture_finish())


def write_vcd(path: str) -> None:
    """Write the record's changes since the last reset as a Value Change Dump."""
    _check(_write_vcd(path.encode()))


def line_name(number: int) -> str:
    """The line's name in waveforms ("gpio11_SCLK" and the like)."""
    name = _line_name(number)
    if name is None:
        raise SimboardError("no such line")
    return name.decode()


def set_line_name(number: int, name: str) -> None:
    """Name a line in waveforms: at most 31 of [A-Za-z0-9_]."""
    _check(_set_line_name(number, name.encode()))
