# SPDX-License-Identifier: MIT
"""Loading the board-access library the package stands on.

The library is ``libdevconfig.so.1``, found as the system's dynamic loader
finds it (the installed package puts it in the multiarch folder), or the
file ``DEVCONFIG_LIBRARY`` names (a build in place, tests; set but empty,
it counts as unset), or the file a call chose before anything was loaded
(``choose``: devconfig.simboard.use_installed_board()). DEVCONFIG_LIBRARY
is a path: a bare name such as
``libdevconfig.so.1`` is refused, as the loader would look for it in the
system's folders and never in the current one (``./libdevconfig.so.1``
names the file here). Nothing is loaded when the package is imported, so
``help(devconfig)`` works on a machine without the library: the first call
that needs it loads it, and raises LibraryError when it cannot.
"""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Any, Callable, Dict, Optional, Sequence, Tuple

LIBRARY_VARIABLE = "DEVCONFIG_LIBRARY"
DEFAULT_LIBRARY = "libdevconfig.so.1"

#: Every DEVCONFIG_ variable the package or the library reads (the
#: library's own list: lib/gpio/interface/known_settings.hpp). A new one
#: goes here.
KNOWN_VARIABLES = (LIBRARY_VARIABLE, "DEVCONFIG_GPIOCHIP")

#: What a file must define to be taken for the library: every call of
#: DEV_Config.h and the settings record.
REQUIRED_SYMBOLS = (
    "DEV_ModuleInit", "DEV_ModuleExit", "DEV_Digital_Write", "DEV_Digital_Read",
    "DEV_GPIO_Mode", "DEV_Delay_ms", "DEV_Delay_us", "DEV_SPI_WriteByte",
    "DEV_SPI_ReadByte", "software_spi",
)


class LibraryError(OSError):
    """The library could not be loaded, or the file found is not devconfig's
    (or, for devconfig.simboard, is not built on the simulated board)."""


_loaded: Optional[Tuple[str, ctypes.CDLL]] = None
_warned = False  # of unknown variables, once a process
_chosen_by_call: Optional[Tuple[str, str]] = None


def choose(path: str, how: str) -> None:
    """Makes ``path`` the file to load, over DEVCONFIG_LIBRARY and the
    system's; ``how`` names the choice in messages. Raises LibraryError
    when another file is loaded already."""
    global _chosen_by_call
    if _loaded is not None and _loaded[0] != path:
        raise LibraryError(
            f"devconfig: {_loaded[0]} is loaded already, so {how} cannot take its place: "
            f"choose it before the first call that uses the library"
        )
    _chosen_by_call = (path, how)


def _chosen() -> Tuple[str, str]:
    """The file to load, and how it was chosen, for messages."""
    if _chosen_by_call is not None:
        return _chosen_by_call
    # Set but empty is taken as unset ("DEVCONFIG_LIBRARY= python3 ..." to
    # run on the installed library): CDLL("") would load the program itself.
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return named, f"{LIBRARY_VARIABLE}={named}"
    unset = "unset" if named is None else "empty, taken as unset"
    return DEFAULT_LIBRARY, \
        f"{DEFAULT_LIBRARY} (as the system finds it; {LIBRARY_VARIABLE} {unset})"


def _distance(a: str, b: str) -> int:
    """The edit distance between two names."""
    row = list(range(len(b) + 1))
    for i, letter in enumerate(a, 1):
        diagonal, row[0] = row[0], i
        for j, other in enumerate(b, 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1,
                                           diagonal + (letter != other))
    return row[-1]


def warn_unknown_variables() -> None:
    """One line on standard error for each DEVCONFIG_ variable (in either
    case) that is not one of KNOWN_VARIABLES, naming the closest of them: a
    misspelt DEVCONFIG_LIBARY would otherwise be ignored without a word."""
    for name in sorted(os.environ):
        if not name.upper().startswith("DEVCONFIG_") or name in KNOWN_VARIABLES:
            continue
        closest = min(KNOWN_VARIABLES, key=lambda known: _distance(name.upper(), known))
        print(f"devconfig: {name} is not a setting this library reads, and is ignored; did you "
              f"mean {closest}?", file=sys.stderr, flush=True)


def library() -> Tuple[str, ctypes.CDLL]:
    """The library's path as chosen and its handle, loaded the first time.

    Raises LibraryError, naming what was tried and how to choose another
    file, when it cannot be loaded or lacks one of REQUIRED_SYMBOLS.
    """
    global _loaded, _warned
    if _loaded is not None:
        return _loaded
    if not _warned:
        _warned = True
        warn_unknown_variables()
    path, how = _chosen()
    if how.startswith(LIBRARY_VARIABLE) and "/" not in path:
        raise LibraryError(
            f"devconfig: {how} is a bare name, which the loader looks for in the system's "
            f"folders, not in the current one: give {LIBRARY_VARIABLE} a path "
            f"(./{path} for the file in this folder), or unset it to use the installed library"
        )
    try:
        handle = ctypes.CDLL(path)
    except OSError as error:
        raise LibraryError(
            f"devconfig: cannot load {how}: {error}. Install the libdevconfig1 package, or "
            f"set {LIBRARY_VARIABLE} to the path of a build's lib/libdevconfig.so.1"
        ) from error
    missing = [name for name in REQUIRED_SYMBOLS if not hasattr(handle, name)]
    if missing:
        raise LibraryError(
            f"devconfig: {how} is not the devconfig library: it defines no "
            f"{', '.join(missing)}. Set {LIBRARY_VARIABLE} to the path of libdevconfig.so.1 "
            f"(a build's lib/libdevconfig.so.1), or unset it to use the installed one"
        )
    _loaded = (path, handle)
    return _loaded


_c_stdout: Optional[Tuple[Any, ctypes.c_void_p]] = None


def flush_c_stdout() -> None:
    """Writes out what C's stdout holds (the library's own output)."""
    global _c_stdout
    if _c_stdout is None:
        process = ctypes.CDLL(None)
        process.fflush.argtypes = [ctypes.c_void_p]
        process.fflush.restype = ctypes.c_int
        _c_stdout = (process.fflush, ctypes.c_void_p.in_dll(process, "stdout"))
    fflush, stream = _c_stdout
    fflush(stream)


def _loaded_already(soname: str) -> bool:
    """Whether the process has this library loaded (asking never loads it)."""
    try:
        ctypes.CDLL(soname, mode=os.RTLD_NOLOAD)
    except OSError:
        return False
    return True


def layer_description() -> str:
    """The GPIO layer the loaded library is built on, as the tools name it."""
    if _loaded_already("libsimboard.so.0"):
        return "the simulated board"
    if _loaded_already("libwiringPi.so"):
        return "wiringPi"
    return "the kernel's GPIO character device"


#: A C prototype: the result type, then the argument types.
Prototype = Tuple[Any, ...]


class Functions:
    """C functions with their prototypes, declared the first time one of
    them is used: ctypes then cuts every argument to its C width, as a C
    caller's compiler does. ``load`` gives the library they live in."""

    def __init__(self, load: Callable[[], ctypes.CDLL], prototypes: Dict[str, Prototype]):
        self._load = load
        self._prototypes = prototypes

    def __getattr__(self, name: str) -> Any:
        # Reached only for a name not bound yet: bind them all at once.
        if name.startswith("_") or name not in self._prototypes:
            raise AttributeError(name)
        handle = self._load()
        for symbol, (restype, *argtypes) in self._prototypes.items():
            setattr(self, symbol, declare(handle, symbol, restype, argtypes))
        return self.__dict__[name]


def declare(handle: ctypes.CDLL, name: str, restype: Any, argtypes: Sequence[Any]) -> Any:
    """The function ``name`` of ``handle``, with its C prototype."""
    function = getattr(handle, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function
