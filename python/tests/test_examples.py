# SPDX-License-Identifier: MIT
"""The examples run as a user runs them: the README's first program in
Python, and the module demo's commands to copy and paste."""

import os
import pathlib
import subprocess
import sys

from conftest import run, run_python

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "first_program.py"


def test_the_first_program_runs(tmp_path):
    done = run_python(EXAMPLE.read_text(), {}, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("GPIO 24 read 1; the device answered 0xFF\n")


def test_the_first_program_says_when_the_bring_up_fails(tmp_path):
    done = run_python(EXAMPLE.read_text(), {"SIMBOARD_SETUP_RESULT": "-1"}, tmp_path)
    assert done.returncode == 1
    assert done.stdout.splitlines() == ["set wiringPi lib failed\t!!! "]  # its only line


def test_the_first_program_ends_quietly_when_its_reader_has_gone(tmp_path):
    # A pipe whose reading end is closed before the program starts: every
    # write it makes fails, as after `| head -1` has taken its line.
    reading, writing = os.pipe()
    os.close(reading)
    try:
        done = run([sys.executable, str(EXAMPLE)], cwd=tmp_path, stdout=writing,
                   stderr=subprocess.PIPE, text=True)
    finally:
        os.close(writing)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""  # no "Exception ignored ... BrokenPipeError"


def test_the_demos_commands_can_be_pasted_into_a_shell_whatever_the_path(tmp_path, built):
    folder = tmp_path / "my proj's $HOME; `x`"
    folder.mkdir()
    capture = folder / "demo.vcd"
    done = run([built["module_demo"], str(capture)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    commands = [line.split(": ", 1)[1] for line in done.stdout.splitlines()
                if line.lstrip().startswith(("open with: ", "or: "))]
    assert [c.split(" ")[0] for c in commands] == ["gtkwave", "pulseview"]
    for command in commands:
        # The shell's words of the command, as it would run them.
        words = command.removesuffix(" (Debian package pulseview)")
        shown = run(["sh", "-c", "printf '%s\\n' " + words], capture_output=True, text=True)
        assert shown.stdout.splitlines()[-1] == str(capture), command


def test_the_demo_says_which_setting_made_its_bring_up_fail(tmp_path, built):
    done = run([built["module_demo"], str(tmp_path / "demo.vcd")], capture_output=True, text=True,
               env=dict(os.environ, SIMBOARD_SETUP_RESULT="-1"))
    assert done.returncode == 1
    assert done.stdout.splitlines()[-1] == "DEV_ModuleInit() returned 1"
    assert done.stderr == ("module_demo: the simulated board's set-up failed as "
                           "SIMBOARD_SETUP_RESULT=-1 asks; unset it to run the demo\n")
