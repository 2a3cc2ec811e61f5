# SPDX-License-Identifier: MIT
"""The package's C declarations against the C header, compiled: the
record's size and every member's offset and size, and every function's
argument and result widths."""

import ctypes
import os

import pytest

import devconfig
from conftest import have, run

pytestmark = pytest.mark.compiler

FUNCTIONS = ["DEV_ModuleInit", "DEV_ModuleExit", "DEV_Digital_Write", "DEV_Digital_Read",
             "DEV_GPIO_Mode", "DEV_Delay_ms", "DEV_Delay_us", "DEV_SPI_WriteByte",
             "DEV_SPI_ReadByte"]

PROBE = r"""
#include <DEV_Config.h>
#include <cstddef>
#include <cstdio>
#include <type_traits>
template <class R, class... A> void widths(const char* name, R (*)(A...)) {
    std::printf("%s %zu", name, sizeof(R) * !std::is_void_v<R>);
    ((std::printf(" %zu", sizeof(A))), ...);
    std::printf("\n");
}
template <class... A> void widths(const char* name, void (*)(A...)) {
    std::printf("%s 0", name);
    ((std::printf(" %zu", sizeof(A))), ...);
    std::printf("\n");
}
#define MEMBER(m) std::printf("member " #m " %zu %zu\n", offsetof(SoftSpiSettings, m), \
                              sizeof(software_spi.m))
int main() {
    std::printf("record %zu\n", sizeof(SoftSpiSettings));
    MEMBER(clock_pin); MEMBER(data_pin); MEMBER(reserved); MEMBER(mode);
    MEMBER(reserved_word); MEMBER(delay_loops);
    widths("DEV_ModuleInit", DEV_ModuleInit); widths("DEV_ModuleExit", DEV_ModuleExit);
    widths("DEV_Digital_Write", DEV_Digital_Write); widths("DEV_Digital_Read", DEV_Digital_Read);
    widths("DEV_GPIO_Mode", DEV_GPIO_Mode); widths("DEV_Delay_ms", DEV_Delay_ms);
    widths("DEV_Delay_us", DEV_Delay_us); widths("DEV_SPI_WriteByte", DEV_SPI_WriteByte);
    widths("DEV_SPI_ReadByte", DEV_SPI_ReadByte);
}
"""


@pytest.fixture(scope="module")
def header(tmp_path_factory):
    include = os.environ.get("TEST_DEVCONFIG_INCLUDE_DIR")
    if not include or not have("c++"):
        pytest.skip("needs TEST_DEVCONFIG_INCLUDE_DIR (the folder of DEV_Config.h) and a C++ "
                    "compiler")
    library = os.environ.get("DEVCONFIG_LIBRARY", "")
    if not os.path.isfile(library):
        pytest.skip("needs DEVCONFIG_LIBRARY, the library's path, to link the probe against")
    work = tmp_path_factory.mktemp("probe")
    (work / "probe.cpp").write_text(PROBE)
    run(["c++", "-std=c++17", "-I", include, str(work / "probe.cpp"), library,
         "-o", str(work / "probe")], timeout=240, check=True)
    os.environ["LD_LIBRARY_PATH"] = os.path.dirname(library)
    lines = run([str(work / "probe")], check=True, capture_output=True,
                text=True).stdout.splitlines()
    return [line.split() for line in lines]


def test_the_record_has_the_headers_layout(header):
    record = devconfig.SoftSpiSettings
    assert int(next(w[1] for w in header if w[0] == "record")) == ctypes.sizeof(record)
    for words in header:
        if words[0] == "member":
            name, offset, size = words[1], int(words[2]), int(words[3])
            field = getattr(record, name)
            assert (field.offset, field.size) == (offset, size), name


def test_every_function_has_the_headers_widths(header):
    for words in header:
        if words[0] in FUNCTIONS:
            function = getattr(devconfig._c, words[0])  # as the package declares it
            result = 0 if function.restype is None else ctypes.sizeof(function.restype)
            arguments = [ctypes.sizeof(a) for a in function.argtypes]
            assert [int(w) for w in words[1:]] == [result] + arguments, words[0]
