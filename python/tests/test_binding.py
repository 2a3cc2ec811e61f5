# SPDX-License-Identifier: MIT
"""What the binding refuses, and how: arguments that are not what a call
takes (nothing reaches the board then), a library that is missing or is
not devconfig's, a library with no simulated board under it; and the
package in Python's idiom (enums, an OSError with the board's status)."""

import array
import errno
import os
import pathlib

import pytest

import devconfig
from devconfig import simboard
from conftest import run, run_python


@pytest.mark.parametrize("data", [5, 0x42, True, 0, "A5", [0xA5], None, 1.0],
                         ids=repr)
def test_spi_write_refuses_what_is_not_bytes_like_and_sends_nothing(data, up):
    start = len(simboard.events())
    with pytest.raises(TypeError, match="bytes-like"):
        devconfig.spi_write(data)
    assert simboard.events(start) == []


@pytest.mark.parametrize("data", [b"\xa5\x01", bytearray(b"\xa5\x01"),
                                  memoryview(b"\x00\xa5\x01")[1:], array.array("B", [0xA5, 1])],
                         ids=lambda d: type(d).__name__)
def test_spi_write_takes_any_bytes_like_object(data, up):
    simboard.attach_peripheral()
    devconfig.digital_write(8, 0)
    devconfig.spi_write(data)
    devconfig.digital_write(8, 1)
    assert simboard.peripheral_received() == b"\xa5\x01"


@pytest.mark.parametrize("write", [simboard.capture, simboard.write_vcd],
                         ids=lambda f: f.__name__)
def test_a_path_is_a_str_or_a_path_like_and_holds_no_nul(write, tmp_path, up):
    devconfig.digital_write(17, 0)
    with pytest.raises(ValueError, match="embedded null byte"):
        write(str(tmp_path / "x.vcd\0.txt"))
    with pytest.raises(ValueError, match="embedded null byte"):
        write(tmp_path / "y.vcd\0.txt")
    with pytest.raises(TypeError):
        write(3)
    assert list(tmp_path.iterdir()) == []  # nothing written, not even the part before NUL

    write(tmp_path / "path.vcd")  # a pathlib.Path
    write(os.fsencode(tmp_path / "bytes.vcd"))
    devconfig.digital_write(17, 1)
    if write is simboard.capture:
        simboard.capture_finish()
    for name in ("path.vcd", "bytes.vcd"):
        assert (tmp_path / name).read_text().startswith("$version")


def test_a_line_name_holds_no_nul():
    with pytest.raises(ValueError):
        simboard.set_line_name(11, "CLK\0junk")
    with pytest.raises(TypeError):
        simboard.set_line_name(11, b"CLK")
    assert simboard.line_name(11) == "gpio11_SCLK"


def test_a_refused_request_is_an_os_error_with_the_boards_status(tmp_path):
    with pytest.raises(simboard.SimboardError) as refused:
        simboard.line(64)
    assert isinstance(refused.value, OSError)
    assert refused.value.status is simboard.Status.BAD_LINE
    assert refused.value.errno == errno.EINVAL
    with pytest.raises(OSError) as unwritable:
        simboard.write_vcd(tmp_path)  # a folder
    assert unwritable.value.status is simboard.Status.IO
    assert unwritable.value.errno == errno.EIO
    assert unwritable.value.filename == str(tmp_path)


def test_directions_and_pulls_are_enums():
    devconfig.gpio_mode(24, 0)
    devconfig.gpio_mode(11, 1)
    state = simboard.line(24)
    assert state.direction is simboard.Direction.INPUT and state.pull is simboard.Pull.UP
    assert simboard.line(11).direction is simboard.Direction.OUTPUT
    assert simboard.line(3).pull is simboard.Pull.OFF
    assert simboard.Pull.UP == 2 and simboard.PULL_UP is simboard.Pull.UP  # IntEnum: as in C


# A program that imports the package on another library, and says what it got.
IMPORT_THEN_CALL = """
import pydoc, devconfig
from devconfig import simboard
assert "spi_write" in pydoc.render_doc(devconfig) and "capture" in pydoc.render_doc(simboard)
for call in (devconfig.module_init, lambda: devconfig.software_spi, simboard.reset):
    try:
        call()
        print("no error")
    except devconfig.LibraryError as error:
        print(type(error).__mro__[1].__name__, error)
"""


def test_importing_needs_no_library_and_the_first_call_says_what_is_missing(tmp_path):
    missing = tmp_path / "libdevconfig.so.1"
    done = run_python(IMPORT_THEN_CALL, {"DEVCONFIG_LIBRARY": str(missing)}, tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 3
    for line in lines:  # every call, the record and the board's alike
        assert line.startswith(f"OSError devconfig: cannot load DEVCONFIG_LIBRARY={missing}")
        assert "install the libdevconfig1 package" in line.lower()


def test_a_library_that_is_not_devconfigs_is_refused_naming_the_variable(tmp_path):
    other = os.environ["DEVCONFIG_TEST_SIMBOARD"] if "DEVCONFIG_TEST_SIMBOARD" in os.environ \
        else "libc.so.6"
    done = run_python(IMPORT_THEN_CALL, {"DEVCONFIG_LIBRARY": other}, tmp_path)
    assert done.returncode == 0, done.stderr
    for line in done.stdout.splitlines():
        assert line.startswith(f"OSError devconfig: DEVCONFIG_LIBRARY={other} is not the "
                               "devconfig library: it defines no DEV_ModuleInit")


# A library with the calls and the record of devconfig's, as one built on a
# real GPIO layer has them, and no simulated board under it.
REAL_LAYER_STAND_IN = """
#include <DEV_Config.h>
SoftSpiSettings software_spi;
int DEV_ModuleInit(void) { return 0; }
void DEV_ModuleExit(void) {}
void DEV_Digital_Write(uint16_t line, uint8_t level) { (void)line; (void)level; }
uint8_t DEV_Digital_Read(uint16_t line) { return (uint8_t)line; }
void DEV_GPIO_Mode(uint16_t line, uint16_t code) { (void)line; (void)code; }
void DEV_Delay_ms(uint32_t ms) { (void)ms; }
void DEV_Delay_us(uint16_t units) { (void)units; }
void DEV_SPI_WriteByte(uint8_t value) { (void)value; }
uint8_t DEV_SPI_ReadByte(uint8_t ignored) { return ignored; }
"""


@pytest.mark.compiler
def test_simboard_says_plainly_when_the_library_has_no_simulated_board(tmp_path):
    (tmp_path / "real.c").write_text(REAL_LAYER_STAND_IN)
    library = tmp_path / "libdevconfig.so.1"
    run(["cc", "-shared", "-fPIC", "-I", os.environ.get("DEVCONFIG_INCLUDE_DIR", "lib"),
         str(tmp_path / "real.c"), "-o", str(library)], timeout=120, check=True)
    done = run_python(IMPORT_THEN_CALL, {"DEVCONFIG_LIBRARY": str(library)}, tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:2] == ["no error", "no error"]  # devconfig itself works on it
    assert lines[2].startswith(
        f"OSError devconfig.simboard: {library} is built on the kernel's GPIO character device, "
        "not on the simulated board")
    assert "-DDEVCONFIG_GPIO=simboard" in lines[2]
