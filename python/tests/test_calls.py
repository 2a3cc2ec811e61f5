# SPDX-License-Identifier: MIT
"""Every call, seen in the simulated board's record: one GPIO-layer call an
operation, each argument as given, up to the largest its C parameter
holds (what lies beyond is refused: test_binding.py)."""

import re
from pathlib import Path

import pytest

import devconfig
from devconfig import simboard
from conftest import calls, run_python


def _expected(name):
    """The numbers of one table of the pin map the tests expect, which the
    C and C++ tests share: tests/support/expected_pin_map.h."""
    header = Path(__file__).resolve().parents[2] / "tests/support/expected_pin_map.h"
    table = re.search(name + r"\[\d+\]\s*=\s*\{(.*?)\};", header.read_text(), re.S)
    return [int(n) for n in re.findall(r"\d+", table.group(1))]


def _levels(name):
    numbers = _expected(name)
    return [f"write {line} {level}" for line, level in zip(numbers[::2], numbers[1::2])]


# Bring-up: directions (outputs, then inputs each with its pull-up), then
# the first levels; shutdown: the exit levels.
PIN_MAP = ([f"pinMode {line} 1" for line in _expected("kExpectedOutputs")]
           + [call for line in _expected("kExpectedInputs")
              for call in (f"pinMode {line} 0", f"pull {line} 2")]
           + _levels("kExpectedFirstLevels"))
EXIT_LEVELS = _levels("kExpectedExitLevels")


def test_module_init_prints_its_line_and_brings_the_pin_map_up(capfd):
    assert devconfig.module_init() == 0
    assert capfd.readouterr().out == "set wiringPi lib success !!! \r\n"
    assert calls() == ["setup 0"] + PIN_MAP
    record = devconfig.software_spi
    assert (record.clock_pin, record.data_pin, record.mode, record.delay_loops) == (11, 10, 0, 10)


def test_the_bring_up_line_comes_out_where_the_program_called_it(tmp_path):
    # Python's own buffer and C's stdout, each full-buffered into a pipe
    # when Python's is not made unbuffered.
    program = "import devconfig\nprint('before')\ndevconfig.module_init()\nprint('after')\n"
    done = run_python(program, {"PYTHONUNBUFFERED": ""}, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["before", "set wiringPi lib success !!! ", "after"]


def test_module_exit_writes_the_exit_levels(up):
    start = len(simboard.events())
    devconfig.module_exit()
    assert calls(start) == EXIT_LEVELS


@pytest.mark.parametrize("line, level, expected", [
    (17, 1, "write 17 1"),
    (0xFFFF, 0xFF, "write 65535 255"),  # the largest of 16 and 8 bits, as given
    (11, 0, "write 11 0"),
    (11, True, "write 11 1"),  # a bool is an int, as in Python
])
def test_digital_write(line, level, expected):
    devconfig.digital_write(line, level)
    assert calls() == [expected]


def test_digital_read_gives_the_level_cut_to_eight_bits():
    devconfig.gpio_mode(24, 0)
    assert devconfig.digital_read(24) == 1  # pull-up, undriven
    simboard.drive(24, 0)
    assert devconfig.digital_read(24) == 0
    simboard.script_reads(9, [0x101, 2])
    assert [devconfig.digital_read(9), devconfig.digital_read(9)] == [1, 2]


@pytest.mark.parametrize("code, expected", [
    (0, ["pinMode 24 0", "pull 24 2"]),
    (1, ["pinMode 24 1"]),
    (0xFFFF, ["pinMode 24 1"]),
])
def test_gpio_mode(code, expected):
    devconfig.gpio_mode(24, code)
    assert calls() == expected


def test_delays():
    simboard.set_sleeping(False)
    devconfig.delay_ms(2**32 - 1)  # recorded as given, not slept
    assert calls() == [f"delay {2**32 - 1}"]
    devconfig.software_spi.delay_loops = 0
    devconfig.delay_us(2**16 - 1)  # runs: units of no pass
    assert calls() == [f"delay {2**32 - 1}"]


def test_the_record_is_the_librarys_own(up):
    devconfig.software_spi.mode = 1
    start = len(simboard.events())
    devconfig.spi_write_byte(0xFF)  # mode 1 ends with the clock low
    assert simboard.line(11).level == 0
    assert calls(start)[-1] == "write 11 0"
    devconfig.software_spi.clock_pin = 3
    devconfig.spi_write_byte(0)
    assert calls(len(simboard.events()) - 1) == ["write 3 0"]


def test_spi_write_and_read_reach_a_peripheral(up):
    simboard.attach_peripheral(send=b"\x3c\x5a")
    devconfig.digital_write(8, 0)
    devconfig.spi_write(b"\xa5\x01\x80")
    assert devconfig.spi_read(2) == b"\x3c\x5a"
    devconfig.digital_write(8, 1)
    assert simboard.peripheral_received() == b"\xa5\x01\x80"
    assert devconfig.spi_read_byte() == 0xFF  # nobody drives the line: its pull-up


def test_module_brings_up_and_shuts_down_however_the_block_ends(capfd):
    with pytest.raises(KeyError):
        with devconfig.module() as record:
            assert record.clock_pin == 11
            raise KeyError("the program's own error")
    assert calls()[-1] == EXIT_LEVELS[-1]


def test_a_failed_bring_up(capfd):
    simboard.set_setup_result(-1)
    with pytest.raises(devconfig.BringUpError):
        with devconfig.module():
            pytest.fail("the block runs only when the module is up")
    assert devconfig.module_init() == 1  # the call itself keeps its 0/1 result
    assert capfd.readouterr().out == "set wiringPi lib failed\t!!! \r\n" * 2
    assert calls() == ["setup -1", "setup -1"]
