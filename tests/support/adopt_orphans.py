#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a command as the child subreaper of everything below it, so that
every orphan below it (a process whose parent ended, one that left for a
session of its own) is reparented to it rather than to the machine's init.

The test programs make themselves subreapers before main
(child_process.cpp), but qemu-user refuses that prctl to the program it
emulates; an emulated test program is therefore started through this
script, and the setting, kept across exec, passes to the emulator that
runs it.

    adopt_orphans.py COMMAND [ARG...]
"""
import ctypes
import os
import sys

PR_SET_CHILD_SUBREAPER = 36

libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit("adopt_orphans.py: prctl: " + os.strerror(ctypes.get_errno()))
os.execvp(sys.argv[1], sys.argv[1:])
