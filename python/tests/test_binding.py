# SPDX-License-Identifier: MIT
"""What the binding refuses, and how: arguments that are not what a call
takes (nothing reaches the board then), a library that is missing or is
not devconfig's, a library with no simulated board under it; and the
package in Python's idiom (enums, an OSError with the board's status)."""

import array
import enum
import errno
import os
import pathlib
import re
import shutil

import pytest

import devconfig
from devconfig import _library, simboard
from conftest import run, run_python


# A call given what its C parameter cannot hold, or what is not an int: the
# exception, and what its message must say.
REFUSED_CALLS = [
    ("digital_write", (70000, 1), ValueError, "digital_write() argument 'line' must be 0..65535"),
    ("digital_write", (-1, 1), ValueError, "digital_write() argument 'line' must be 0..65535"),
    ("digital_write", (8, 256), ValueError, "digital_write() argument 'level' must be 0..255"),
    ("digital_write", (8, -1), ValueError, "digital_write() argument 'level' must be 0..255"),
    ("digital_write", ("8", 0), TypeError, "digital_write() argument 'line' must be int, not str"),
    ("digital_write", (8, 0.5), TypeError,
     "digital_write() argument 'level' must be int, not float"),
    ("digital_read", (65536,), ValueError, "digital_read() argument 'line' must be 0..65535"),
    ("digital_read", (None,), TypeError,
     "digital_read() argument 'line' must be int, not NoneType"),
    ("gpio_mode", (65536, 0), ValueError, "gpio_mode() argument 'line' must be 0..65535"),
    ("gpio_mode", (24, 65536), ValueError, "gpio_mode() argument 'code' must be 0..65535"),
    ("gpio_mode", (24, -1), ValueError, "gpio_mode() argument 'code' must be 0..65535"),
    ("gpio_mode", (24, "in"), TypeError, "gpio_mode() argument 'code' must be int, not str"),
    ("delay_ms", (-5,), ValueError,
     "delay_ms() argument 'milliseconds' must be 0..4294967295 (32 bits), not -5"),
    ("delay_ms", (2**32,), ValueError, "delay_ms() argument 'milliseconds' must be 0..4294967295"),
    ("delay_ms", (0.5,), TypeError, "delay_ms() argument 'milliseconds' must be int, not float"),
    ("delay_us", (-1,), ValueError, "delay_us() argument 'units' must be 0..65535"),
    ("delay_us", (65536,), ValueError, "delay_us() argument 'units' must be 0..65535"),
    ("spi_write_byte", (256,), ValueError,
     "spi_write_byte() argument 'value' must be 0..255 (8 bits), not 256"),
    ("spi_write_byte", (-1,), ValueError, "spi_write_byte() argument 'value' must be 0..255"),
    ("spi_write_byte", ("a",), TypeError, "spi_write_byte() argument 'value' must be int, not str"),
    ("spi_read_byte", (256,), ValueError, "spi_read_byte() argument 'ignored' must be 0..255"),
    ("spi_read", (-1,), ValueError, "spi_read() argument 'count' must not be negative, not -1"),
    ("spi_read", (2.0,), TypeError, "spi_read() argument 'count' must be int, not float"),
    ("spi_read", (10**30,), OverflowError,
     "spi_read() argument 'count' must be at most 9223372036854775807"),
    # The board's calls: what C cannot hold (the board refuses line 64 itself).
    ("simboard.line", (2**32 + 3,), ValueError,
     "line() argument 'number' must be -2147483648..2147483647 (32 bits), not 4294967299"),
    ("simboard.drive", ("8", 1), TypeError, "drive() argument 'number' must be int, not str"),
    ("simboard.drive", (8, 2**32 + 1), ValueError, "drive() argument 'level' must be"),
    ("simboard.script_reads", (9, [1, 2**32]), ValueError, "script_reads() argument 'values'"),
    ("simboard.events", (-1,), ValueError, "events() argument 'start' must not be negative"),
    ("simboard.changes", (-1,), ValueError, "changes() argument 'start' must not be negative"),
    ("simboard.mark", (2**63,), ValueError,
     "mark() argument 'tag' must be -9223372036854775808..9223372036854775807 (64 bits)"),
    ("simboard.attach_peripheral", (2**32 + 11,), ValueError,
     "attach_peripheral() argument 'clock' must be"),
    ("simboard.set_peripheral_mode", (1.0,), TypeError,
     "set_peripheral_mode() argument 'mode' must be int, not float"),
    ("simboard.set_line_name", (2**32 + 11, "CLK"), ValueError,
     "set_line_name() argument 'number' must be"),
    # What the board refuses itself: the call as written, and what it must be.
    ("simboard.drive", (24, 2), simboard.SimboardError,
     "simboard.drive(24, 2): level must be 0 or 1"),
    ("simboard.drive", (64, 1), simboard.SimboardError,
     "simboard.drive(64, 1): number must be 0..63: no such line"),
    ("simboard.line", (-1,), simboard.SimboardError, "simboard.line(-1): number must be 0..63"),
    ("simboard.release", (64,), simboard.SimboardError, "simboard.release(64): number must be"),
    ("simboard.script_reads", (64, [1, 0]), simboard.SimboardError,
     "simboard.script_reads(64, [1, 0]): number must be 0..63"),
    ("simboard.script_reads", (9, [1] * 4097), simboard.SimboardError,
     "simboard.script_reads(9, [1, 1, 1, 1, 1, 1, 1, 1, ...]): values: at most 4096"),
    ("simboard.attach_peripheral", (11, 11), simboard.SimboardError,
     "simboard.attach_peripheral(11, 11, 8, 0, b''): mode must be 0..3, and clock, data and "
     "select three different lines"),
    ("simboard.attach_peripheral", (11, 10, 64), simboard.SimboardError,
     "simboard.attach_peripheral(11, 10, 64, 0, b''): clock, data and select must be 0..63"),
    ("simboard.set_peripheral_mode", (4,), simboard.SimboardError,
     "simboard.set_peripheral_mode(4): mode must be 0..3"),
    ("simboard.set_line_name", (11, "a b"), simboard.SimboardError,
     "simboard.set_line_name(11, 'a b'): name must be 1 to 31 of A-Z, a-z, 0-9 and _"),
    ("simboard.line_name", (64,), simboard.SimboardError,
     "simboard.line_name(64): number must be 0..63"),
    ("simboard.line_name", (-1,), simboard.SimboardError,
     "simboard.line_name(-1): number must be 0..63"),
]


@pytest.mark.parametrize("call, arguments, error, message", REFUSED_CALLS,
                         ids=[f"{c}{a!r}" for c, a, _, _ in REFUSED_CALLS])
def test_a_call_refuses_what_its_parameter_cannot_hold_and_nothing_moves(call, arguments, error,
                                                                         message, up):
    simboard.set_sleeping(False)  # a delay let through is recorded, not slept for weeks
    module, _, name = call.rpartition(".")
    start, changed, named = len(simboard.events()), len(simboard.changes()), simboard.line_name(11)
    with pytest.raises(Exception) as refused:
        getattr(simboard if module else devconfig, name)(*arguments)
    assert type(refused.value) is error  # not ctypes.ArgumentError, which is no TypeError
    assert message in str(refused.value)
    assert simboard.events(start) == [] and simboard.changes(changed) == []
    assert simboard.line_name(11) == named


# A field of the settings record set to what it cannot hold, or to a name
# it lacks (a typo).
REFUSED_SETTINGS = [
    ("mode", 4, ValueError, "SoftSpiSettings.mode must be 0..3 (SPI modes 0 to 3), not 4"),
    ("mode", 7, ValueError, "SoftSpiSettings.mode must be 0..3"),
    ("mode", -1, ValueError, "SoftSpiSettings.mode must be 0..3"),
    ("mode", "3", TypeError, "SoftSpiSettings.mode must be int, not str"),
    ("delay_loops", -1, ValueError, "SoftSpiSettings.delay_loops must be 0..65535 (16 bits)"),
    ("delay_loops", 65536, ValueError, "SoftSpiSettings.delay_loops must be 0..65535"),
    ("clock_pin", 65536, ValueError, "SoftSpiSettings.clock_pin must be 0..65535"),
    ("data_pin", -1, ValueError, "SoftSpiSettings.data_pin must be 0..65535"),
    ("clock_pin", 11.0, TypeError, "SoftSpiSettings.clock_pin must be int, not float"),
    ("reserved_word", 2**32, ValueError, "SoftSpiSettings.reserved_word must be 0..4294967295"),
    ("mdoe", 2, AttributeError, "'SoftSpiSettings' object has no attribute 'mdoe' (its fields: "
                                "clock_pin, data_pin, reserved, mode, reserved_word, delay_loops)"),
    ("speed", 5, AttributeError, "'SoftSpiSettings' object has no attribute 'speed'"),
]


@pytest.mark.parametrize("field, value, error, message", REFUSED_SETTINGS,
                         ids=[f"{f}={v!r}" for f, v, _, _ in REFUSED_SETTINGS])
def test_a_setting_is_refused_as_it_is_set(field, value, error, message, up):
    before = bytes(up)
    with pytest.raises(Exception) as refused:
        setattr(up, field, value)
    assert type(refused.value) is error
    assert message in str(refused.value)
    assert bytes(up) == before
    if error is AttributeError:
        assert not hasattr(up, field)  # nor kept beside the fields


def test_the_settings_take_every_value_that_means_something_and_show_them(up):
    assert repr(up) == "SoftSpiSettings(clock_pin=11, data_pin=10, mode=0, delay_loops=10)"
    for field, value in [("mode", 3), ("mode", True), ("delay_loops", 0xFFFF),
                         ("clock_pin", 0xFFFF), ("data_pin", 0), ("reserved_word", 2**32 - 1)]:
        setattr(up, field, value)
        assert getattr(up, field) == value, field
    assert repr(devconfig.software_spi) == \
        "SoftSpiSettings(clock_pin=65535, data_pin=0, mode=1, delay_loops=65535)"
    made = devconfig.SoftSpiSettings(clock_pin=11, mode=2)  # checked as well
    assert repr(made) == "SoftSpiSettings(clock_pin=11, data_pin=0, mode=2, delay_loops=0)"
    with pytest.raises(ValueError, match=re.escape("SoftSpiSettings.mode must be 0..3")):
        devconfig.SoftSpiSettings(mode=4)


@pytest.mark.parametrize("data", [5, 0x42, True, 0, "A5", [0xA5], None, 1.0],
                         ids=repr)
def test_spi_write_refuses_what_is_not_bytes_like_and_sends_nothing(data, up):
    start = len(simboard.events())
    with pytest.raises(TypeError, match=re.escape(
            "spi_write() argument 'data' must be a bytes-like object")):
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


def _c_enum(pattern):
    """The constants of simboard.h that the pattern's group names, with
    their values: {"BADLINE": -1, ...}."""
    header = pathlib.Path(__file__).resolve().parents[2] / \
        "lib/gpio/simboard/include/simboard/simboard.h"
    found = re.findall(pattern + r"\s*=\s*(-?\d+)", header.read_text())
    assert found, pattern
    return {name: int(value) for name, value in found}


@pytest.mark.parametrize("kind, pattern", [
    (simboard.Direction, r"\bSIMBOARD_DIR_(\w+)"),
    (simboard.Pull, r"\bSIMBOARD_PULL_(\w+)"),
    (simboard.Status, r"\bSIMBOARD_(?:E(?!_)|(?=OK\b))(\w+)"),
], ids=["Direction", "Pull", "Status"])
def test_every_enum_is_an_int_enum_with_the_headers_values(kind, pattern):
    assert issubclass(kind, enum.IntEnum)
    assert {member.name.replace("_", ""): int(member) for member in kind} == _c_enum(pattern)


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


def test_an_empty_library_variable_counts_as_unset(tmp_path, monkeypatch):
    library = os.environ.get("DEVCONFIG_LIBRARY", "")
    if not os.path.isfile(library):
        pytest.skip("needs DEVCONFIG_LIBRARY, the build's library (ctest sets it)")
    # The folder the build's libdevconfig.so.1 is in, searched as the
    # installed library's folder would be.
    done = run_python("import devconfig\nprint(devconfig.module_init())\n",
                      {"DEVCONFIG_LIBRARY": "", "LD_LIBRARY_PATH": os.path.dirname(library)},
                      tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["set wiringPi lib success !!! ", "0"]
    monkeypatch.setenv("DEVCONFIG_LIBRARY", "")  # and a message would say so
    assert _library._chosen() == (
        "libdevconfig.so.1", "libdevconfig.so.1 (as the system finds it; DEVCONFIG_LIBRARY empty, "
        "taken as unset)")


def test_a_bare_library_name_is_refused_asking_for_a_path(tmp_path, built):
    # The file is here, but the loader would look in the system's folders.
    shutil.copy(built["library"], tmp_path / "libdevconfig.so.1")
    done = run_python("import devconfig\nprint(devconfig.module_init())\n",
                      {"DEVCONFIG_LIBRARY": "libdevconfig.so.1"}, tmp_path)
    assert done.returncode == 1
    assert done.stderr.splitlines()[-1] == (
        "devconfig.LibraryError: devconfig: DEVCONFIG_LIBRARY=libdevconfig.so.1 is a bare name, "
        "which the loader looks for in the system's folders, not in the current one: give "
        "DEVCONFIG_LIBRARY a path (./libdevconfig.so.1 for the file in this folder), or unset it "
        "to use the installed library")
    done = run_python("import devconfig\nprint(devconfig.module_init())\n",
                      {"DEVCONFIG_LIBRARY": "./libdevconfig.so.1"}, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "0"


def test_a_misspelt_setting_says_which_one_was_meant_once(tmp_path):
    # Each in one line, before the library's own: the package's first,
    # then the board's, as each comes to them.
    done = run_python("import devconfig\ndevconfig.module_init()\ndevconfig.module_init()\n",
                      {"DEVCONFIG_LIBARY": "x", "devconfig_gpiochip": "gpiochip0",
                       "SIMBOARD_VDC": "t.vcd"}, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines() == [
        "devconfig: DEVCONFIG_LIBARY is not a setting this library reads, and is ignored; did "
        "you mean DEVCONFIG_LIBRARY?",
        "devconfig: devconfig_gpiochip is not a setting this library reads, and is ignored; did "
        "you mean DEVCONFIG_GPIOCHIP?",
        "simboard: SIMBOARD_VDC is not a setting this library reads, and is ignored; did you "
        "mean SIMBOARD_VCD?",
    ]
    assert os.listdir(tmp_path) == []


# Uncaught, each exception names the module a program imports it from.
UNCAUGHT = [
    ("import devconfig\ndevconfig.module_init()\n", {"DEVCONFIG_LIBRARY": "/nonexistent/lib.so"},
     "devconfig.LibraryError: devconfig: cannot load DEVCONFIG_LIBRARY=/nonexistent/lib.so"),
    ("import devconfig\nwith devconfig.module(): pass\n", {"SIMBOARD_SETUP_RESULT": "-1"},
     "devconfig.BringUpError: the GPIO layer could not be set up"),
    ("from devconfig import simboard\nsimboard.line(64)\n", {},
     "devconfig.simboard.SimboardError: [Errno 22]"),
]


@pytest.mark.parametrize("program, env, last_line", UNCAUGHT,
                         ids=["LibraryError", "BringUpError", "SimboardError"])
def test_a_traceback_names_the_exception_as_a_program_imports_it(program, env, last_line,
                                                                 tmp_path):
    done = run_python(program, env, tmp_path)
    assert done.returncode == 1
    assert done.stderr.splitlines()[-1].startswith(last_line), done.stderr


def test_a_library_that_is_not_devconfigs_is_refused_naming_the_variable(tmp_path):
    other = os.environ["TEST_DEVCONFIG_SIMBOARD"] if "TEST_DEVCONFIG_SIMBOARD" in os.environ \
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
    run(["cc", "-shared", "-fPIC", "-I", os.environ.get("TEST_DEVCONFIG_INCLUDE_DIR", "lib"),
         str(tmp_path / "real.c"), "-o", str(library)], timeout=120, check=True)
    done = run_python(IMPORT_THEN_CALL, {"DEVCONFIG_LIBRARY": str(library)}, tmp_path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:2] == ["no error", "no error"]  # devconfig itself works on it
    assert lines[2].startswith(
        f"OSError devconfig.simboard: {library} is built on the kernel's GPIO character device, "
        "not on the simulated board")
    assert "-DDEVCONFIG_GPIO=simboard" in lines[2]


# devconfig-simboard's library, in-process: found beside the binding's own
# tree (as the package lays them out under /usr), chosen over
# DEVCONFIG_LIBRARY, refused once another library is loaded, and named
# for installing when it is missing.
USE_INSTALLED_BOARD = """
import devconfig
from devconfig import simboard
if {load_first}:
    devconfig.module_init()
try:
    print("chose", simboard.use_installed_board())
    simboard.reset()
    print("board reset")
except devconfig.LibraryError as error:
    print("LibraryError", error)
"""


def test_use_installed_board_takes_the_packaged_board_or_says_what_to_install(tmp_path):
    import shutil
    import sysconfig
    library = os.environ.get("DEVCONFIG_LIBRARY", "")
    if not library:
        pytest.skip("needs DEVCONFIG_LIBRARY, the build's library (ctest sets it)")
    multiarch = sysconfig.get_config_var("MULTIARCH") or ""
    usr = tmp_path / "root" / "usr"
    binding = usr / "lib" / "python3" / "dist-packages"
    shutil.copytree(pathlib.Path(devconfig.__file__).parent, binding / "devconfig")
    board = usr / "lib" / multiarch / "devconfig" / "simboard" / "libdevconfig.so.1"
    system_has_it = os.path.exists(f"/usr/lib/{multiarch}/devconfig/simboard/libdevconfig.so.1")
    env = {"PYTHONPATH": str(binding), "DEVCONFIG_LIBRARY": "/nonexistent/libdevconfig.so.1"}

    if not system_has_it:
        done = run_python(USE_INSTALLED_BOARD.format(load_first=False), env, tmp_path)
        assert done.returncode == 0, done.stderr
        assert done.stdout.startswith(
            f"LibraryError devconfig.simboard: the simulated board is not installed (no {board} "
            f"nor /usr/lib/{multiarch}/devconfig/simboard/libdevconfig.so.1). "
            "Install the devconfig-simboard package"), done.stdout

    board.parent.mkdir(parents=True)
    board.symlink_to(library)
    done = run_python(USE_INSTALLED_BOARD.format(load_first=False), env, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f"chose {board}", "board reset"], done.stdout

    # Too late once another library is loaded (the build's, here).
    env["DEVCONFIG_LIBRARY"] = library
    done = run_python(USE_INSTALLED_BOARD.format(load_first=True), env, tmp_path)
    assert done.returncode == 0, done.stderr
    assert f"LibraryError devconfig: {library} is loaded already, so devconfig-simboard's " \
        "simulated board" in done.stdout, done.stdout
    assert "choose it before the first call that uses the library" in done.stdout
