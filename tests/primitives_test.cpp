// The line and delay primitives: one GPIO-layer call per operation (two for
// an input direction), with every argument cut to its width on entry.
#include "support/board_fixture.hpp"

#include <chrono>

using namespace devtest;
using Calls = std::vector<std::string>;

namespace {

// Wider values go in through plain unsigned variables, as a caller's would:
// the cut is the C conversion at the call, which is what the header promises.
struct WriteCase {
    unsigned line;
    unsigned level;
    const char* expected;
};

class Write : public BoardTest, public ::testing::WithParamInterface<WriteCase> {};

} // namespace

TEST_P(Write, CutsLineAndLevelAndCallsTheLayerOnce) {
    const WriteCase c = GetParam();
    DEV_Digital_Write(static_cast<uint16_t>(c.line), static_cast<uint8_t>(c.level));
    EXPECT_EQ(calls(), Calls{c.expected});
}

INSTANTIATE_TEST_SUITE_P(
    Widths, Write,
    ::testing::Values(WriteCase{11, 1, "write 11 1"}, WriteCase{11, 0x101, "write 11 1"},
                      WriteCase{11, 0x100, "write 11 0"}, WriteCase{11, 0xFF, "write 11 255"},
                      WriteCase{0x1000B, 1, "write 11 1"}, WriteCase{70000, 0, "write 4464 0"},
                      WriteCase{0xFFFF, 1, "write 65535 1"}));

TEST_F(BoardTest, ReadReturnsTheLineLevel) {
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

TEST_F(BoardTest, ReadCutsTheLayerResultToEightBits) {
    const int raw[] = {0x101, 0x100, 2, 0x1FF, -1};
    const uint8_t cut[] = {0x01, 0x00, 2, 0xFF, 0xFF};
    ASSERT_EQ(simboard_script_reads(9, raw, 5), SIMBOARD_OK);
    for (uint8_t expected : cut) {
        EXPECT_EQ(DEV_Digital_Read(9), expected);
    }
    EXPECT_EQ(simboard_event_count(), 5u);
}

TEST_F(BoardTest, ReadCutsTheLineNumber) {
    DEV_Digital_Read(static_cast<uint16_t>(0x10000u + 24u));
    EXPECT_EQ(calls(), Calls{"read 24 =0"});
}

namespace {

struct ModeCase {
    unsigned code;
    Calls expected;
};

class Direction : public BoardTest, public ::testing::WithParamInterface<ModeCase> {};

} // namespace

TEST_P(Direction, InputGetsItsPullUpOutputIsOneCall) {
    DEV_GPIO_Mode(24, static_cast<uint16_t>(GetParam().code));
    EXPECT_EQ(calls(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, Direction,
                         ::testing::Values(ModeCase{0, {"pinMode 24 0", "pull 24 2"}},
                                           ModeCase{0x10000, {"pinMode 24 0", "pull 24 2"}},
                                           ModeCase{1, {"pinMode 24 1"}},
                                           ModeCase{2, {"pinMode 24 1"}},
                                           ModeCase{0xFFFF, {"pinMode 24 1"}},
                                           ModeCase{0x10001, {"pinMode 24 1"}}));

TEST_F(BoardTest, OutputDirectionLeavesThePullAlone) {
    DEV_GPIO_Mode(24, 0);
    DEV_GPIO_Mode(24, 1);
    EXPECT_EQ(line_state(24).pull, SIMBOARD_PULL_UP);
    EXPECT_EQ(line_state(24).direction, SIMBOARD_DIR_OUTPUT);
}

TEST_F(BoardTest, DelayMsIsOneLayerDelay) {
    DEV_Delay_ms(0);
    DEV_Delay_ms(3);
    EXPECT_EQ(calls(), (Calls{"delay 0", "delay 3"}));
}

TEST_F(BoardTest, DelayMsSleepsAtLeastThatLong) {
    // One-sided: a loaded machine only makes the sleep longer.
    const auto start = std::chrono::steady_clock::now();
    DEV_Delay_ms(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(calls(), Calls{"delay 20"});
}

TEST_F(BoardTest, BusyWaitTakesRealTime) {
    // One-sided, for every target (the exact pass count is proven by the
    // busy-wait test where callgrind runs): 1000 units of 65535 passes are
    // 65 million rounds of a loop whose counter depends on itself, at least
    // a cycle each: over 10 ms even at 6 GHz. A folded loop returns at once.
    software_spi.delay_loops = 65535;
    const auto start = std::chrono::steady_clock::now();
    DEV_Delay_us(1000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
}
