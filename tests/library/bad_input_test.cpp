// SPDX-License-Identifier: MIT
// Everything the library can be handed, tried: it checks nothing by design,
// so every line number, level, mode and delay factor must still be safe,
// and must touch exactly the lines it names.
#include "support/board_fixture.hpp"

#include <array>
#include <cstring>

using namespace devtest;

namespace {

using Snapshot = std::array<simboard_line, SIMBOARD_LINES>;

Snapshot snapshot() {
    Snapshot s{};
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        simboard_line_state(line, &s[static_cast<size_t>(line)]);
    }
    return s;
}

bool same(const simboard_line& a, const simboard_line& b) {
    return a.direction == b.direction && a.pull == b.pull && a.latch == b.latch &&
           a.driven == b.driven && a.drive == b.drive && a.level == b.level;
}

// Which lines differ between two snapshots.
std::vector<int> changed(const Snapshot& before, const Snapshot& after) {
    std::vector<int> lines;
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        if (!same(before[static_cast<size_t>(line)], after[static_cast<size_t>(line)])) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

namespace {

// The board at power-on, as every test here starts.
class BadInput : public BoardTest {};

} // namespace

TEST_F(BadInput, EveryLineNumberThroughEveryPrimitiveTouchesOnlyThatLine) {
    simboard_set_recording(0);
    unsigned long tried = 0;
    for (unsigned line = 0; line <= 0xFFFF; ++line) {
        const auto l = static_cast<uint16_t>(line);
        const Snapshot before = snapshot();
        DEV_GPIO_Mode(l, 1);
        DEV_Digital_Write(l, 1);
        const uint8_t as_output = DEV_Digital_Read(l);
        DEV_GPIO_Mode(l, 0);
        const uint8_t as_input = DEV_Digital_Read(l);
        tried += 5;
        const std::vector<int> moved = changed(before, snapshot());
        if (line < SIMBOARD_LINES) {
            ASSERT_EQ(moved, std::vector<int>{static_cast<int>(line)}) << "line " << line;
            ASSERT_EQ(as_output, 1) << "line " << line;
            ASSERT_EQ(as_input, 1) << "line " << line << ": input with its pull-up";
        } else {
            ASSERT_TRUE(moved.empty()) << "line " << line << " moved line " << moved.front();
            ASSERT_EQ(as_output, 0) << "line " << line;
            ASSERT_EQ(as_input, 0) << "line " << line;
        }
    }
    std::printf("[ lines ] %lu primitive calls on lines 0..65535\n", tried);
}

TEST_F(BadInput, EveryLevelReachesTheLayerUnchanged) {
    DEV_GPIO_Mode(17, 1);
    for (unsigned level = 0; level <= 0xFF; ++level) {
        const size_t mark = simboard_event_count();
        DEV_Digital_Write(17, static_cast<uint8_t>(level));
        ASSERT_EQ(calls(mark), std::vector<std::string>{"write 17 " + std::to_string(level)});
        // The layer (like the real one) drives any level but 0 high.
        ASSERT_EQ(line_state(17).level, level == 0 ? 0 : 1) << "level " << level;
    }
}

TEST_F(BadInput, EveryModeIsSafe) {
    ASSERT_EQ(quiet_init(), 0);
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 0x80000000u, 0xFFFFFFFFu}) {
        software_spi.mode = mode;
        const Snapshot before = snapshot();
        const size_t mark = simboard_event_count();
        DEV_SPI_WriteByte(0xC3);
        std::vector<int> moved = changed(before, snapshot());
        for (int line : moved) {
            EXPECT_TRUE(line == 10 || line == 11) << "mode " << mode << " moved line " << line;
        }
        for (const std::string& call : line_calls(mark)) {
            EXPECT_TRUE(call.rfind("write 11 ", 0) == 0 || call.rfind("write 10 ", 0) == 0)
                << "mode " << mode << ": " << call;
        }
        if (mode > 3) {
            EXPECT_TRUE(line_calls(mark).empty()) << "mode " << mode;
        }
    }
}

TEST_F(BadInput, ExtremeDelayFactorsAndUnitsEnd) {
    // 65535 x 65535 passes is the longest wait there is: it must end (a
    // 16-bit pass counter compared the wrong way would spin for ever).
    for (uint16_t loops : {0, 1, 65535}) {
        for (uint16_t units : {0, 1, 65535}) {
            software_spi.delay_loops = loops;
            DEV_Delay_us(units);
        }
    }
    EXPECT_EQ(line_calls().size(), 0u);
}

TEST_F(BadInput, ClockAndDataOnOneLineIsSafe) {
    ASSERT_EQ(quiet_init(), 0);
    software_spi.clock_pin = 5;
    software_spi.data_pin = 5;
    for (uint32_t mode = 0; mode < 4; ++mode) {
        software_spi.mode = mode;
        const Snapshot before = snapshot();
        DEV_SPI_WriteByte(0x5A);
        const uint8_t got = DEV_SPI_ReadByte(0);
        // While the shared line is an input, the clock writes only set its
        // latch: every sample sees the pull-up.
        EXPECT_EQ(got, 0xFF);
        for (int line : changed(before, snapshot())) {
            EXPECT_EQ(line, 5) << "mode " << mode;
        }
    }
}

TEST_F(BadInput, LinesBeyondTheBoardInTheRecordAreSafe) {
    ASSERT_EQ(quiet_init(), 0);
    software_spi.clock_pin = 0xFFFF;
    software_spi.data_pin = 64;
    const Snapshot before = snapshot();
    for (uint32_t mode = 0; mode < 4; ++mode) {
        software_spi.mode = mode;
        DEV_SPI_WriteByte(0xFF);
    }
    EXPECT_EQ(DEV_SPI_ReadByte(0), 0x00) << "absent lines read low";
    EXPECT_TRUE(changed(before, snapshot()).empty());
}
