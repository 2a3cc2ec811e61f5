# SPDX-License-Identifier: MIT
"""What the tests start ends with them, even when pytest itself is killed
(as ctest kills a run past its time limit: SIGKILL, with no say)."""

import os
import pathlib
import signal
import time

from conftest import run_python

KILLED_WHILE_A_PROGRAM_RUNS = """
import os, pathlib, signal, subprocess, sys, threading, time
sys.path.insert(0, {tests!r})
from conftest import run
started = pathlib.Path("started")
command = ["sh", "-c", "echo $$ >started.part && mv started.part started && exec sleep 300"]
threading.Thread(target=run, args=(command,), daemon=True,
                 kwargs=dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)).start()
while not started.exists():
    time.sleep(0.01)
os.kill(os.getpid(), signal.SIGKILL)
"""


def test_a_program_ends_with_a_test_run_that_is_killed(tmp_path):
    tests = str(pathlib.Path(__file__).resolve().parent)
    done = run_python(KILLED_WHILE_A_PROGRAM_RUNS.format(tests=tests), {}, tmp_path)
    assert done.returncode == -9, done.stderr
    program = int((tmp_path / "started").read_text())
    deadline = time.monotonic() + 10
    while _running(program) and time.monotonic() < deadline:
        time.sleep(0.02)
    left = _running(program)
    if left:  # nothing is left behind, even when the guard fails
        os.kill(program, signal.SIGKILL)
    assert not left, "still running after the run that started it was killed"


def _running(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0]
    except FileNotFoundError:
        return False
    return state != "Z"
