#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a command as the child subreaper of everything below it, and ends
only when everything below it has ended: devconfig-sim leaves a watcher
that is no child of the program, which would otherwise be reparented to
the machine's init (and left a zombie where init reaps nothing). What is
still running 10 s after the command ended is killed, and the run fails
(status 70) naming it; else the status is the command's.

    subreaper.py COMMAND [ARG...]
"""
import ctypes
import os
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
GRACE_SECONDS = 10

libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit("subreaper.py: prctl: " + os.strerror(ctypes.get_errno()))


def children():
    """The pids of this process's children, from /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == os.getpid():
            found.append(int(entry))
    return found


command = os.fork()
if command == 0:
    try:
        os.execvp(sys.argv[1], sys.argv[1:])
    finally:
        os._exit(127)
# The terminal's Ctrl-C and a stop are the command's to act on.
signal.signal(signal.SIGINT, signal.SIG_IGN)
_, status = os.waitpid(command, 0)
deadline = time.monotonic() + GRACE_SECONDS
left = []
while True:
    try:
        pid, _ = os.waitpid(-1, os.WNOHANG)
    except ChildProcessError:
        break
    if pid != 0:
        continue
    if time.monotonic() > deadline:
        left = children()
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        deadline = float("inf")
        continue
    time.sleep(0.01)
if left:
    print(f"subreaper.py: killed what was still running: {left}", file=sys.stderr)
    sys.exit(70)
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else
         128 + os.WTERMSIG(status))
