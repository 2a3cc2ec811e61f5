// SPDX-License-Identifier: MIT
// The line and delay primitives: one GPIO-layer call per operation (two for
// an input direction), with every argument cut to its width on entry.
#include "support/board_fixture.hpp"
#include "support/wide_calls.h"

#include <chrono>
#include <cstdio>

using namespace devtest;
using Calls = std::vector<std::string>;

namespace {

// Wider values go in whole, through a prototype with 32-bit parameters, so
// the cut the test sees is the library's own.
struct WriteCase {
    uint32_t line;
    uint32_t level;
    const char* expected;
    const char* name;
};

class Write : public BoardTest, public ::testing::WithParamInterface<WriteCase> {};

} // namespace

TEST_P(Write, CutsLineAndLevelAndCallsTheLayerOnce) {
    DEVTEST_SKIP_UNLESS_CALLEE_CUTS();
    const WriteCase c = GetParam();
    wide_digital_write(c.line, c.level);
    EXPECT_EQ(calls(), Calls{c.expected});
}

INSTANTIATE_TEST_SUITE_P(
    Widths, Write,
    ::testing::Values(WriteCase{11, 1, "write 11 1", "line11_level1"},
                      WriteCase{11, 0x101, "write 11 1", "line11_level0x101"},
                      WriteCase{11, 0x100, "write 11 0", "line11_level0x100"},
                      WriteCase{11, 0xFF, "write 11 255", "line11_level0xFF"},
                      WriteCase{0x1000B, 1, "write 11 1", "line0x1000B_level1"},
                      WriteCase{70000, 0, "write 4464 0", "line70000_level0"},
                      WriteCase{0xFFFF, 1, "write 65535 1", "line65535_level1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

namespace {

// The board at power-on, as every test here starts.
class Primitives : public BoardTest {};

} // namespace

TEST_F(Primitives, ReadReturnsTheLineLevel) {
    DEV_GPIO_Mode(24, 0);
    EXPECT_EQ(DEV_Digital_Read(24), 1) << "input with pull-up, undriven";
    simboard_drive(24, 0);
    EXPECT_EQ(DEV_Digital_Read(24), 0);
    DEV_GPIO_Mode(17, 1);
    DEV_Digital_Write(17, 1);
    EXPECT_EQ(DEV_Digital_Read(17), 1);
    DEV_Digital_Write(17, 0);
    EXPECT_EQ(DEV_Digital_Read(17), 0);
    EXPECT_EQ(line_calls(),
              (Calls{"pinMode 24 0", "pull 24 2", "read 24 =1", "read 24 =0", "pinMode 17 1",
                     "write 17 1", "read 17 =1", "write 17 0", "read 17 =0"}));
}

TEST_F(Primitives, ReadCutsTheLayerResultToEightBits) {
    const int raw[] = {0x101, 0x100, 2, 0x1FF, -1};
    const uint8_t cut[] = {0x01, 0x00, 2, 0xFF, 0xFF};
    ASSERT_EQ(simboard_script_reads(9, raw, 5), SIMBOARD_OK);
    for (uint8_t expected : cut) {
        EXPECT_EQ(DEV_Digital_Read(9), expected);
    }
    EXPECT_EQ(simboard_event_count(), 5u);
}

TEST_F(Primitives, ReadCutsTheLineNumber) {
    DEV_Digital_Read(static_cast<uint16_t>(0x10000u + 24u));
    EXPECT_EQ(calls(), Calls{"read 24 =0"});
}

namespace {

struct ModeCase {
    uint32_t code;
    Calls expected;
};

class Direction : public BoardTest, public ::testing::WithParamInterface<ModeCase> {};

} // namespace

// A code that fits in 16 bits goes through the library's own prototype, on
// every target; a wider one through the wide prototype, where the callee
// must cut it.
TEST_P(Direction, InputGetsItsPullUpOutputIsOneCall) {
    const uint32_t code = GetParam().code;
    if (code > 0xFFFF) {
        DEVTEST_SKIP_UNLESS_CALLEE_CUTS();
        wide_gpio_mode(24, code);
    } else {
        DEV_GPIO_Mode(24, static_cast<uint16_t>(code));
    }
    EXPECT_EQ(calls(), GetParam().expected);
}

// Every bit of the 16 counts: a code cut to 8 bits would make 0x100, 0x8000
// and 0xFF00 inputs.
INSTANTIATE_TEST_SUITE_P(
    Codes, Direction,
    ::testing::Values(ModeCase{0, {"pinMode 24 0", "pull 24 2"}},
                      ModeCase{0x10000, {"pinMode 24 0", "pull 24 2"}},
                      ModeCase{1, {"pinMode 24 1"}}, ModeCase{2, {"pinMode 24 1"}},
                      ModeCase{0x100, {"pinMode 24 1"}}, ModeCase{0x8000, {"pinMode 24 1"}},
                      ModeCase{0xFF00, {"pinMode 24 1"}}, ModeCase{0xFFFF, {"pinMode 24 1"}},
                      ModeCase{0x10001, {"pinMode 24 1"}}),
    [](const auto& param_info) {
        char name[16];
        std::snprintf(name, sizeof name, "code0x%X", param_info.param.code);
        return std::string(name);
    });

TEST_F(Primitives, OutputDirectionLeavesThePullAlone) {
    DEV_GPIO_Mode(24, 0);
    DEV_GPIO_Mode(24, 1);
    EXPECT_EQ(line_state(24).pull, SIMBOARD_PULL_UP);
    EXPECT_EQ(line_state(24).direction, SIMBOARD_DIR_OUTPUT);
}

TEST_F(Primitives, DelayMsIsOneLayerDelayOfTheFullWidth) {
    // Waits no test could sit through: the board records them without
    // sleeping, so a cut to fewer than 32 bits shows.
    simboard_set_sleeping(0);
    for (uint32_t ms : {0u, 3u, 65535u, 65536u, 100000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        const size_t mark = simboard_event_count();
        DEV_Delay_ms(ms);
        EXPECT_EQ(calls(mark), Calls{"delay " + std::to_string(ms)});
    }
}

TEST_F(Primitives, DelayMsSleepsAtLeastThatLong) {
    // One-sided: a loaded machine only makes the sleep longer.
    const auto start = std::chrono::steady_clock::now();
    DEV_Delay_ms(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(calls(), Calls{"delay 20"});
}

TEST_F(Primitives, BusyWaitTakesRealTime) {
    // One-sided, for every target (the exact pass count is proven by the
    // busy-wait test where callgrind runs): 1000 units of 65535 passes are
    // 65 million rounds of a loop whose counter depends on itself, at least
    // a cycle each: over 10 ms even at 6 GHz. A folded loop returns at once.
    software_spi.delay_loops = 65535;
    const auto start = std::chrono::steady_clock::now();
    DEV_Delay_us(1000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
}
