# SPDX-License-Identifier: MIT
"""Every test starts on a board at power-on, with its record empty.

Tests that need a tool are marked with it (compiler, sigrok, recipe,
pip_install), and ctest runs each mark as a test of its own
(tests/python/CMakeLists.txt): a run in which every test was skipped ends
with the line "All skipped: " and the reasons, which ctest takes for a
skip, and shows with its reasons."""

import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

import devconfig
from devconfig import simboard


MARKS = {
    "compiler": "needs a C and C++ compiler and the build's header and libraries",
    "sigrok": "needs sigrok-cli and the build's module demo",
    "recipe": "builds and installs the project as docs/simulated-board.md's recipe does",
    "pip_install": "installs the package into a fresh virtual environment as docs/python.md does",
}


def pytest_configure(config):
    for mark, what in MARKS.items():
        config.addinivalue_line("markers", f"{mark}: {what}")


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    stats = reporter.stats if reporter else {}
    skipped = stats.get("skipped", [])
    if skipped and not any(stats.get(k) for k in ("passed", "failed", "error", "xpassed")):
        reasons = sorted({str(r.longrepr[2]).replace("Skipped: ", "") for r in skipped})
        session.config._devconfig_all_skipped = "; ".join(reasons)


def pytest_unconfigure(config):
    # After pytest's own last line, so that it is the last line of all.
    reasons = getattr(config, "_devconfig_all_skipped", None)
    if reasons:
        print(f"\nAll skipped: {reasons}", flush=True)


@pytest.fixture
def built():
    """The build's files the tests run or link: the library, the board and
    the module demo."""
    files = {"library": os.environ.get("DEVCONFIG_LIBRARY", ""),
             "simboard": os.environ.get("TEST_DEVCONFIG_SIMBOARD", ""),
             "module_demo": os.environ.get("TEST_DEVCONFIG_MODULE_DEMO", "")}
    missing = [name for name, path in files.items() if not os.path.isfile(path)]
    if missing:
        pytest.skip("needs the build's " + ", ".join(missing) + " (DEVCONFIG_LIBRARY, "
                    "TEST_DEVCONFIG_SIMBOARD, TEST_DEVCONFIG_MODULE_DEMO: ctest sets them)")
    return files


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


def run(args, timeout=60, check=False, capture_output=False, **kwargs):
    """subprocess.run, with the program and all it starts in a session of its
    own: at the time-out the whole group is killed; once the program has
    ended, what it left in the group has a moment to end, and is then
    killed."""
    if capture_output:
        kwargs.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with subprocess.Popen(args, start_new_session=True, **kwargs) as process:
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            _signal_group(process.pid, signal.SIGKILL)
            process.communicate()
            raise
        finally:
            _end_group(process.pid, grace=10)
    done = subprocess.CompletedProcess(args, process.returncode, out, err)
    if check:
        done.check_returncode()
    return done


def _signal_group(group, number):
    """Whether the group still had a process in it."""
    try:
        os.killpg(group, number)
        return True
    except ProcessLookupError:
        return False


def _end_group(group, grace):
    deadline = time.monotonic() + grace
    while _signal_group(group, 0) and time.monotonic() < deadline:
        time.sleep(0.05)
    _signal_group(group, signal.SIGKILL)


def run_python(code, env_extra, cwd):
    """Runs a Python program on the same library, as a user would."""
    env = dict(os.environ, **env_extra)
    return run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True)
