# SPDX-License-Identifier: MIT
"""Loading the C libraries the package stands on.

The board-access library is ``libdevconfig.so.1``, found as the system's
dynamic loader finds it (the installed package puts it in the multiarch
folder), or the file ``DEVCONFIG_LIBRARY`` names (a build in place, tests).
"""

from __future__ import annotations

import ctypes
import os

LIBRARY_VARIABLE = "DEVCONFIG_LIBRARY"
DEFAULT_LIBRARY = "libdevconfig.so.1"


def load(variable: str, default: str) -> ctypes.CDLL:
    """The shared library ``variable`` names, else ``default``.

    Raises OSError, naming what was tried and how to choose another file.
    """
    path = os.environ.get(variable) or default
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise OSError(
            f"devconfig: cannot load {path} ({error}); install the libdevconfig1 "
            f"package, or set {variable} to the library's path"
        ) from error


def declare(library: ctypes.CDLL, name: str, restype, *argtypes):
    """The function ``name`` of ``library``, with its C prototype: ctypes
    then cuts every argument to its C width, as a C caller's compiler does."""
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function
