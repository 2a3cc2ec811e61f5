// SPDX-License-Identifier: MIT
// Shutdown: the exit levels of eight output lines, in order, and nothing else.
#include "support/board_fixture.hpp"
#include "support/expected_pin_map.h"

using namespace devtest;
using Calls = std::vector<std::string>;

namespace {

Calls exit_calls() {
    Calls calls;
    for (const expected_level& l : kExpectedExitLevels) {
        calls.push_back("write " + std::to_string(l.line) + " " + std::to_string(l.level));
    }
    return calls;
}
const Calls kExitCalls = exit_calls();

} // namespace

namespace {

// The board at power-on, as every test here starts.
class Shutdown : public BoardTest {};

} // namespace

TEST_F(Shutdown, ShutdownWritesTheExitLevelsInOrderAndNothingElse) {
    ASSERT_EQ(quiet_init(), 0);
    software_spi.mode = 3;
    software_spi.delay_loops = 77;
    const std::vector<uint8_t> record = record_bytes();
    const size_t mark = simboard_event_count();

    const std::string out = capture_stdout([] { DEV_ModuleExit(); });

    EXPECT_EQ(out, "");
    EXPECT_EQ(calls(mark), kExitCalls);
    EXPECT_EQ(record_bytes(), record);
    for (const expected_level& l : kExpectedExitLevels) {
        EXPECT_EQ(line_state(l.line).level, l.level) << "line " << l.line;
    }
    // Directions stay as bring-up left them.
    EXPECT_EQ(line_state(13).direction, SIMBOARD_DIR_OUTPUT);
    EXPECT_EQ(line_state(5).direction, SIMBOARD_DIR_INPUT);
}

TEST_F(Shutdown, ShutdownWorksWithoutBringUpAndMoreThanOnce) {
    DEV_ModuleExit();
    DEV_ModuleExit();
    Calls twice = kExitCalls;
    twice.insert(twice.end(), kExitCalls.begin(), kExitCalls.end());
    EXPECT_EQ(calls(), twice);
    // Without bring-up the lines are still inputs: only their latches moved.
    EXPECT_EQ(line_state(7).direction, SIMBOARD_DIR_INPUT);
    EXPECT_EQ(line_state(7).latch, 1);
}

TEST_F(Shutdown, ShutdownLeavesTheClockHighAfterAModeZeroWrite) {
    ASSERT_EQ(quiet_init(), 0);
    DEV_SPI_WriteByte(0x00);
    DEV_ModuleExit();
    EXPECT_EQ(line_state(11).level, 1);
    EXPECT_EQ(line_state(10).level, 0);
}

TEST_F(Shutdown, PrimitivesStillWorkAfterShutdown) {
    ASSERT_EQ(quiet_init(), 0);
    DEV_ModuleExit();
    const size_t mark = simboard_event_count();
    DEV_Digital_Write(17, 0);
    EXPECT_EQ(DEV_Digital_Read(17), 0);
    EXPECT_EQ(calls(mark), (Calls{"write 17 0", "read 17 =0"}));
}
