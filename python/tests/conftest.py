# SPDX-License-Identifier: MIT
"""Every test starts on a board at power-on, with its record empty."""

import os
import shutil
import subprocess
import sys

import pytest

import devconfig
from devconfig import simboard


@pytest.fixture(autouse=True)
def board():
    simboard.reset()
    simboard.set_sleeping(True)
    yield
    simboard.reset()


@pytest.fixture
def up(capfd):
    """The module brought up, its one line of output swallowed."""
    assert devconfig.module_init() == 0
    capfd.readouterr()
    return devconfig.software_spi


def calls(start=0):
    """The record as short lines: "write 11 1", "pinMode 24 0", "read 10 =1"."""
    out = []
    for e in simboard.events(start):
        if e.call == "read":
            out.append(f"read {e.line} ={e.value}")
        elif e.call in ("setup", "delay", "mark"):
            out.append(f"{e.call} {e.value}")
        else:
            out.append(f"{e.call} {e.line} {e.value}")
    return out


def have(program):
    return shutil.which(program) is not None


def run_python(code, env_extra, cwd):
    """Runs a Python program on the same library, as a user would."""
    env = dict(os.environ, **env_extra)
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=60)
