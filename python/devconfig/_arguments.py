# SPDX-License-Identifier: MIT
"""Arguments checked before they reach C, as Python's own calls check theirs.

Left to ctypes, an int is cut to its C parameter's width without a word (a
delay of -5 ms becomes 2**32 - 5, seven weeks of sleep; a byte of 256 goes
out as 0x00), and a wrong type raises ctypes.ArgumentError, which names
neither the call nor what it wants and which ``except TypeError`` does not
catch. Here a value out of range is a ValueError and a wrong type a
TypeError, each naming the call and the parameter, before anything moves.
"""

from __future__ import annotations

import ctypes
import operator
import sys
from typing import Any, Optional


def _where(call: str, name: str) -> str:
    """The parameter as a message names it: "digital_write() argument
    'line'" (the wording of Python's own calls), or a record's field,
    "SoftSpiSettings.mode", when there is no call."""
    return f"{call}() argument {name!r}" if call else name


def _integer(value: object, call: str, name: str) -> int:
    """``value`` as an int, as range() takes one: an int, a bool, or
    anything with __index__ (a float, a str are refused)."""
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{_where(call, name)} must be int, not {type(value).__name__}") from None


class Integer:
    """An int parameter of a C call: its C type, and the values a Python
    caller may give it, those the type holds, or fewer when only some mean
    anything (``largest`` and ``meaning`` then say which)."""

    __slots__ = ("ctype", "smallest", "largest", "meaning")

    def __init__(self, ctype: Any, largest: Optional[int] = None,
                 meaning: Optional[str] = None) -> None:
        bits = 8 * ctypes.sizeof(ctype)
        signed = ctype(-1).value < 0
        self.ctype = ctype
        self.smallest = -(1 << (bits - 1)) if signed else 0
        self.largest = (1 << (bits - signed)) - 1 if largest is None else largest
        self.meaning = f"{bits} bits" if meaning is None else meaning

    def check(self, value: object, call: str, name: str) -> int:
        """``value`` if it is an int this parameter takes; otherwise
        ValueError or TypeError, naming ``call`` and ``name``."""
        # The common case first, and cheap: a plain int in range.
        if type(value) is int and self.smallest <= value <= self.largest:
            return value
        number = _integer(value, call, name)
        if not self.smallest <= number <= self.largest:
            raise ValueError(f"{_where(call, name)} must be {self.smallest}..{self.largest} "
                             f"({self.meaning}), not {number}")
        return number


def count(value: object, call: str, name: str) -> int:
    """``value`` if it is an int of 0 or more: a number of bytes."""
    number = _integer(value, call, name)
    if number < 0:
        raise ValueError(f"{_where(call, name)} must not be negative, not {number}")
    return number


def length(value: object, call: str, name: str) -> int:
    """``value`` if it is a count of 0 or more that a bytes object can have:
    beyond sys.maxsize OverflowError, as bytes() itself raises."""
    number = count(value, call, name)
    if number > sys.maxsize:
        raise OverflowError(f"{_where(call, name)} must be at most {sys.maxsize} (the longest "
                            f"a bytes object can be), not {number}")
    return number
