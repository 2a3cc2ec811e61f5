# SPDX-License-Identifier: MIT
"""The simulated board, for programs and tests written without a Pi.

When the library is built on the simulated board (``-DDEVCONFIG_GPIO=
simboard``), this module reaches the board under it: its lines' state,
drives from outside, the record of every call and every level change, an
SPI peripheral on the two-wire link, and captures. With pytest::

    import devconfig
    from devconfig import simboard

    def test_the_program_sends_its_command():
        simboard.reset()
        simboard.attach_peripheral(clock=11, data=10, select=8, mode=0)
        with devconfig.module():
            devconfig.digital_write(8, 0)   # select the device (CE0)
            devconfig.spi_write(b"\\x42")
            devconfig.digital_write(8, 1)
        assert simboard.peripheral_received() == b"\\x42"

The board is the one under the library ``devconfig`` loads (see
``DEVCONFIG_LIBRARY``): ``libsimboard.so.0``, loaded with it. Importing this
module loads nothing; the first call raises devconfig.LibraryError when
that library is built on a real GPIO layer (libdevconfig1's is): there is
no simulated board to reach then.

The devconfig-simboard package holds a library built on the board, in a
folder of its own. A program run under ``devconfig-sim`` loads it with
nothing to do; a test that runs without the runner calls
``use_installed_board()`` first, before anything loads the library.

An int argument its C parameter cannot hold raises ValueError, and one
that is not an int TypeError, before the board sees it; a value the board
does not take (line 64, a level of 2) it refuses itself, with
SimboardError, whose text names the call, its arguments and what the
board took amiss: ``simboard.drive(24, 2): level must be 0 or 1``.
"""

from __future__ import annotations

import ctypes
import enum
import errno
import os
import reprlib
import sys
import sysconfig
from ctypes import POINTER, c_char_p, c_int, c_int32, c_int64, c_size_t, c_uint8, c_uint64
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Union

from . import _arguments, _library
from ._library import LibraryError

LINES = 64


class Direction(enum.IntEnum):
    """A line's direction (SIMBOARD_DIR_ in simboard.h)."""

    INPUT = 0
    OUTPUT = 1


class Pull(enum.IntEnum):
    """A line's pull resistor (SIMBOARD_PULL_ in simboard.h)."""

    OFF = 0
    DOWN = 1
    UP = 2


class Status(enum.IntEnum):
    """What a board call returns (SIMBOARD_OK and SIMBOARD_E in simboard.h)."""

    OK = 0
    BAD_LINE = -1
    BAD_VALUE = -2
    NULL = -3
    RANGE = -4
    TOO_MANY = -5
    IO = -6


DIR_INPUT, DIR_OUTPUT = Direction.INPUT, Direction.OUTPUT
PULL_OFF, PULL_DOWN, PULL_UP = Pull.OFF, Pull.DOWN, Pull.UP

_ERRNO: Dict[int, int] = {
    Status.BAD_LINE: errno.EINVAL,
    Status.BAD_VALUE: errno.EINVAL,
    Status.NULL: errno.EFAULT,
    Status.RANGE: errno.ERANGE,
    Status.TOO_MANY: errno.ENOSPC,
    Status.IO: errno.EIO,
}


class SimboardError(OSError):
    """A request the board refused (a line it lacks, a value out of range, a
    file it could not write). ``status`` is the board's own code (a Status),
    ``errno`` the nearest errno value, ``strerror`` the board's text and, for
    a file, ``filename`` its path."""

    status: Union[Status, int]

    def __init__(self, status: int, text: str, filename: Optional[str] = None) -> None:
        known = status in Status.__members__.values()
        code = Status(status) if known else status
        if filename is None:
            super().__init__(_ERRNO.get(code, errno.EINVAL), text)
        else:
            super().__init__(_ERRNO.get(code, errno.EINVAL), text, filename)
        self.status = code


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
    """A line's state: its direction and pull, the output latch, whether
    something outside drives it and at what level, and the level a read
    gives."""

    direction: Direction
    pull: Pull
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


#: The package that holds the simulated board's library, and its folder
#: under the multiarch library folder.
PACKAGE = "devconfig-simboard"
_FOLDER = ("devconfig", "simboard", "libdevconfig.so.1")


def installed_board() -> str:
    """The path of devconfig-simboard's library: beside this binding's own
    tree (a package unpacked anywhere), else in /usr. Raises LibraryError,
    saying what to install, when it is in neither."""
    multiarch = sysconfig.get_config_var("MULTIARCH") or getattr(
        sys.implementation, "_multiarch", "")
    # .../lib/python3/dist-packages/devconfig/simboard.py -> .../lib
    here = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))
    tried = []
    for lib in (here, "/usr/lib"):
        path = os.path.join(lib, multiarch, *_FOLDER)
        if path not in tried:
            tried.append(path)
        if os.path.isfile(path):
            return path
    raise LibraryError(
        f"devconfig.simboard: the simulated board is not installed (no {' nor '.join(tried)}). "
        f"Install the {PACKAGE} package (sudo apt install ./{PACKAGE}_*.deb, from this "
        f"project's cmake --workflow --preset package), or run the program under devconfig-sim"
    )


def use_installed_board() -> str:
    """Makes devconfig load the simulated board of devconfig-simboard, in
    this process, and gives its path. Call it before anything uses the
    library (a test's first lines, a conftest.py): LibraryError when
    another library is loaded already, or when the package is missing."""
    path = installed_board()
    _library.choose(path, f"{PACKAGE}'s simulated board ({path}, use_installed_board())")
    return path


def _board() -> ctypes.CDLL:
    """The library devconfig loads, which must be built on the board."""
    path, handle = _library.library()
    if not hasattr(handle, "simboard_reset"):
        raise LibraryError(
            f"devconfig.simboard: {path} is built on {_library.layer_description()}, not on "
            f"the simulated board, so there is no board to reach. Run the program under "
            f"devconfig-sim, or call devconfig.simboard.use_installed_board() before anything "
            f"else ({PACKAGE} package), or set {_library.LIBRARY_VARIABLE} to the "
            f"lib/libdevconfig.so.1 of a build on the simulated board (-DDEVCONFIG_GPIO=simboard)"
        )
    return handle


_PROTOTYPES = {
    "simboard_error_text": (c_char_p, c_int),
    "simboard_reset": (None,),
    "simboard_set_setup_result": (None, c_int),
    "simboard_set_recording": (None, c_int),
    "simboard_set_sleeping": (None, c_int),
    "simboard_line_state": (c_int, c_int, POINTER(_Line)),
    "simboard_drive": (c_int, c_int, c_int),
    "simboard_release": (c_int, c_int),
    "simboard_script_reads": (c_int, c_int, POINTER(c_int), c_size_t),
    "simboard_call_name": (c_char_p, c_int),
    "simboard_event_count": (c_size_t,),
    "simboard_event_at": (c_int, c_size_t, POINTER(_Event)),
    "simboard_events_dropped": (c_uint64,),
    "simboard_mark": (None, c_int64),
    "simboard_change_count": (c_size_t,),
    "simboard_change_at": (c_int, c_size_t, POINTER(_Change)),
    "simboard_attach_peripheral": (c_int, POINTER(_Peripheral)),
    "simboard_detach_peripheral": (None,),
    "simboard_peripheral_received": (c_size_t, POINTER(c_uint8), c_size_t),
    "simboard_peripheral_set_mode": (c_int, c_int),
    "simboard_capture": (c_int, c_char_p),
    "simboard_capture_finish": (c_int,),
    "simboard_write_vcd": (c_int, c_char_p),
    "simboard_line_name": (c_char_p, c_int),
    "simboard_set_line_name": (c_int, c_int, c_char_p),
}

#: The board's calls, bound when the first of them is used.
_c: Any = _library.Functions(_board, _PROTOTYPES)


# The board's int parameters: what C holds is checked here, as devconfig's
# calls check theirs (ValueError, TypeError); what the board takes of that
# (a line 0..63, a level 0 or 1...) it checks itself, and refuses with
# SimboardError.
_INT = _arguments.Integer(c_int)
_TAG = _arguments.Integer(c_int64)


#: What a line number the board lacks is told.
_A_LINE = f"must be 0..{LINES - 1}: no such line"


def _check(status: int, call: str, arguments: Iterable[object],
           meanings: Optional[Dict[int, str]] = None, filename: Optional[str] = None) -> None:
    """Nothing when the board took the call; otherwise SimboardError, its
    text the call as written and what the board took amiss:
    "simboard.drive(24, 2): level must be 0 or 1". ``meanings`` says, for
    each status the call can give, which argument it is about and what it
    must be; any other status is the board's own text."""
    if status != 0:
        said = reprlib.Repr()
        said.maxlist = said.maxother = 8
        shown = ", ".join(said.repr(argument) for argument in arguments)
        why = (meanings or {}).get(status) or _c.simboard_error_text(status).decode()
        raise SimboardError(status, f"simboard.{call}({shown}): {why}", filename)


def _path(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> bytes:
    """A file's path for C, refused as open() refuses it: a str, bytes or
    os.PathLike only, and no NUL (C would end the path there)."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"expected str, bytes or os.PathLike object, not {type(path).__name__}")
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded


def reset() -> None:
    """Back to power-on: every line an input, pull off, latch low, nothing
    driving it; the record cleared; the peripheral detached."""
    _c.simboard_reset()


def set_setup_result(result: int) -> None:
    """What the set-up returns from now on: a negative value makes
    module_init() fail."""
    _c.simboard_set_setup_result(_INT.check(result, "set_setup_result", "result"))


def set_recording(on: bool) -> None:
    """Keep a record of every call and change (on after a reset)."""
    _c.simboard_set_recording(1 if on else 0)


def set_sleeping(on: bool) -> None:
    """Let delay_ms() sleep (on after a reset), or only record it."""
    _c.simboard_set_sleeping(1 if on else 0)


def line(number: int) -> Line:
    """The state of line ``number`` (0..63)."""
    state = _Line()
    _check(_c.simboard_line_state(_INT.check(number, "line", "number"), ctypes.byref(state)),
           "line", [number], {Status.BAD_LINE: f"number {_A_LINE}"})
    return Line(Direction(state.direction), Pull(state.pull), state.latch, bool(state.driven),
                state.drive, state.level)


def drive(number: int, level: int) -> None:
    """Drive a line from outside at level 0 or 1, as a device or a button would."""
    _check(_c.simboard_drive(_INT.check(number, "drive", "number"),
                             _INT.check(level, "drive", "level")),
           "drive", [number, level],
           {Status.BAD_LINE: f"number {_A_LINE}", Status.BAD_VALUE: "level must be 0 or 1"})


def release(number: int) -> None:
    """Stop driving a line from outside."""
    _check(_c.simboard_release(_INT.check(number, "release", "number")), "release", [number],
           {Status.BAD_LINE: f"number {_A_LINE}"})


def script_reads(number: int, values: Iterable[int]) -> None:
    """Make the next reads of a line give these raw values in turn."""
    number = _INT.check(number, "script_reads", "number")
    listed = [_INT.check(value, "script_reads", "values") for value in values]
    array = (c_int * len(listed))(*listed)
    _check(_c.simboard_script_reads(number, array, len(listed)), "script_reads",
           [number, listed], {Status.BAD_LINE: f"number {_A_LINE}",
                              Status.TOO_MANY: "values: at most 4096 may wait for a line"})


def events(start: int = 0) -> List[Event]:
    """Every GPIO-layer call since the last reset (the first 524288)."""
    start = _arguments.count(start, "events", "start")
    out = []
    event = _Event()
    for index in range(start, _c.simboard_event_count()):
        _check(_c.simboard_event_at(index, ctypes.byref(event)), "events", [start])
        out.append(Event(_c.simboard_call_name(event.call).decode(), event.line, event.value,
                         event.time_ns))
    return out


def events_dropped() -> int:
    """Calls the record could not keep."""
    return int(_c.simboard_events_dropped())


def mark(tag: int) -> None:
    """Put a mark into the record between calls."""
    _c.simboard_mark(_TAG.check(tag, "mark", "tag"))


def changes(start: int = 0) -> List[Change]:
    """Every change of a line's level since the last reset."""
    start = _arguments.count(start, "changes", "start")
    out = []
    change = _Change()
    for index in range(start, _c.simboard_change_count()):
        _check(_c.simboard_change_at(index, ctypes.byref(change)), "changes", [start])
        out.append(Change(change.time_ns, change.line, change.level))
    return out


def attach_peripheral(clock: int = 11, data: int = 10, select: Optional[int] = 8,
                      mode: int = 0, send: bytes = b"") -> None:
    """Wire a device to the two-wire link: it takes in the bits it is sent
    on its mode's sampling edge, and while the data line is an input drives
    it with the bytes of ``send``. With a select line it listens only while
    that line is low."""
    clock = _INT.check(clock, "attach_peripheral", "clock")
    data = _INT.check(data, "attach_peripheral", "data")
    select = -1 if select is None else _INT.check(select, "attach_peripheral", "select")
    mode = _INT.check(mode, "attach_peripheral", "mode")
    tx = (c_uint8 * max(len(send), 1))(*send)
    config = _Peripheral(clock, data, select, mode, ctypes.cast(tx, POINTER(c_uint8)), len(send))
    _check(_c.simboard_attach_peripheral(ctypes.byref(config)), "attach_peripheral",
           [clock, data, None if select == -1 else select, mode, send],
           {Status.BAD_LINE: f"clock, data and select must be 0..{LINES - 1} (select may be "
                             "None): no such line",
            Status.BAD_VALUE: "mode must be 0..3, and clock, data and select three different "
                              "lines",
            Status.TOO_MANY: "send: at most 4096 bytes"})


def set_peripheral_mode(mode: int) -> None:
    """The SPI mode the peripheral samples in, keeping what it holds."""
    _check(_c.simboard_peripheral_set_mode(_INT.check(mode, "set_peripheral_mode", "mode")),
           "set_peripheral_mode", [mode], {Status.BAD_VALUE: "mode must be 0..3"})


def detach_peripheral() -> None:
    """Take the device off the link."""
    _c.simboard_detach_peripheral()


def peripheral_received() -> bytes:
    """The whole bytes the peripheral has received."""
    count = _c.simboard_peripheral_received(None, 0)
    buffer = (c_uint8 * max(count, 1))()
    _c.simboard_peripheral_received(buffer, count)
    return bytes(buffer[:count])


def capture(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> None:
    """Capture every level change from now on into a Value Change Dump at
    ``path`` (a str or os.PathLike, as for open()), written as it grows (see
    simboard_capture)."""
    encoded = _path(path)
    _check(_c.simboard_capture(encoded), "capture", [os.fsdecode(encoded)],
           {Status.BAD_VALUE: "path must not be empty",
            Status.IO: "the file could not be written (the message above says why)"},
           os.fsdecode(encoded))


def capture_finish() -> None:
    """End the capture well: the file is complete."""
    _check(_c.simboard_capture_finish(), "capture_finish", [],
           {Status.IO: "the capture could not be finished (the message above says why)"})


def write_vcd(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> None:
    """Write the record's changes since the last reset as a Value Change Dump."""
    encoded = _path(path)
    _check(_c.simboard_write_vcd(encoded), "write_vcd", [os.fsdecode(encoded)],
           {Status.BAD_VALUE: "path must not be empty",
            Status.TOO_MANY: "the record holds only the first changes; capture() a long run",
            Status.IO: "the file could not be written (the message above says why)"},
           os.fsdecode(encoded))


def line_name(number: int) -> str:
    """The line's name in waveforms ("gpio11_SCLK" and the like)."""
    name = _c.simboard_line_name(_INT.check(number, "line_name", "number"))
    if name is None:
        raise SimboardError(Status.BAD_LINE, f"simboard.line_name({number!r}): number {_A_LINE}")
    return str(name.decode())


def set_line_name(number: int, name: str) -> None:
    """Name a line in waveforms: at most 31 of [A-Za-z0-9_]."""
    if not isinstance(name, str):
        raise TypeError(f"a line's name is a str, not {type(name).__name__}")
    if "\0" in name:
        raise ValueError("embedded null character")
    _check(_c.simboard_set_line_name(_INT.check(number, "set_line_name", "number"),
                                     name.encode()), "set_line_name", [number, name],
           {Status.BAD_LINE: f"number {_A_LINE}",
            Status.BAD_VALUE: "name must be 1 to 31 of A-Z, a-z, 0-9 and _"})
