// SPDX-License-Identifier: MIT
// Byte writes: the exact line operations and waits of each SPI mode, and
// what a peripheral on the wires takes in from them.
#include "spi_calls.hpp"
#include "support/board_fixture.hpp"
#include "support/wait_tap.hpp"
#include "support/wide_calls.h"

#include <cstdint>
#include <random>

using namespace devtest;
using Calls = std::vector<std::string>;

namespace {

class SpiWrite : public BoardTest, public ::testing::WithParamInterface<ModeSteps> {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        ASSERT_EQ(quiet_init(), 0);
        software_spi.mode = GetParam().mode;
        mark_ = simboard_event_count();
    }
    size_t mark_ = 0;
};

} // namespace

TEST_P(SpiWrite, DrivesTheModesWaveformExactly) {
    const ModeSteps& m = GetParam();
    for (uint8_t byte : {0xA5, 0x01, 0x80, 0x00, 0xFF, 0x5A}) {
        const size_t mark = simboard_event_count();
        DEV_SPI_WriteByte(byte);
        EXPECT_EQ(calls(mark), expected_write(m, byte, 11, 10))
            << "mode " << m.mode << " byte 0x" << std::hex << int{byte};
        // The clock ends at the mode's idle level (mode 0 leaves it high)
        // and the data line holds bit 0.
        EXPECT_EQ(line_state(11).level, m.mode == 1 ? 0 : 1);
        EXPECT_EQ(line_state(10).level, byte & 1);
    }
}

TEST_P(SpiWrite, CountsLineOperationsAndWaitUnits) {
    DEV_SPI_WriteByte(0xA5);
    unsigned writes = 0, units = 0;
    for (const std::string& call : calls(mark_)) {
        if (call.rfind("write", 0) == 0) {
            ++writes;
        } else if (call.rfind("wait ", 0) == 0) {
            units += static_cast<unsigned>(std::stoul(call.substr(5)));
        }
    }
    const bool mode0 = GetParam().mode == 0;
    EXPECT_EQ(writes, mode0 ? 25u : 26u);
    EXPECT_EQ(units, mode0 ? 245u : 85u);
    std::printf("[ mode %u ] %u line operations, %u wait units per byte\n", GetParam().mode, writes,
                units);
}

TEST_P(SpiWrite, PeripheralTakesInTheBytesOnItsSamplingEdge) {
    // Bring-up leaves the clock low; in modes 2 and 3 the first byte's start
    // level raises it, an edge a mode-3 device would take for a bit. Framing
    // is the caller's business: without a select line, idle the clock first.
    DEV_Digital_Write(11, GetParam().mode >= 2 ? 1 : 0);
    const simboard_peripheral config{11, 10, -1, static_cast<int>(GetParam().mode), nullptr, 0};
    ASSERT_EQ(simboard_attach_peripheral(&config), SIMBOARD_OK);
    std::mt19937 random(1234 + GetParam().mode);
    std::vector<uint8_t> sent;
    for (int i = 0; i < 64; ++i) {
        sent.push_back(static_cast<uint8_t>(random()));
        DEV_SPI_WriteByte(sent.back());
    }
    std::vector<uint8_t> got(sent.size() + 1);
    ASSERT_EQ(simboard_peripheral_received(got.data(), got.size()), sent.size());
    got.pop_back();
    EXPECT_EQ(got, sent);
}

TEST_P(SpiWrite, ByteArgumentIsCutToEightBits) {
    DEVTEST_SKIP_UNLESS_CALLEE_CUTS();
    wide_spi_write_byte(0x1A5);
    EXPECT_EQ(calls(mark_), expected_write(GetParam(), 0xA5, 11, 10));
}

INSTANTIATE_TEST_SUITE_P(Modes, SpiWrite, ::testing::ValuesIn(kModes), [](const auto& param_info) {
    return "mode" + std::to_string(param_info.param.mode);
});

// The mode is read once, after the first wait: whatever the caller sets
// during any later wait of the byte changes nothing until the next byte.
// Every pair of a mode in force and a mode switched to mid-byte.
struct ModeSwitch {
    unsigned mode;  // set during the first wait
    uint32_t later; // set during every later wait
};

class SpiWriteModeSwitch : public BoardTest, public ::testing::WithParamInterface<ModeSwitch> {};

TEST_P(SpiWriteModeSwitch, ReadsTheModeOnceAfterTheFirstWait) {
    ASSERT_EQ(quiet_init(), 0);
    const ModeSwitch c = GetParam();
    software_spi.mode = 99;
    on_wait([c](unsigned long wait) { software_spi.mode = wait == 0 ? c.mode : c.later; });
    const size_t mark = simboard_event_count();
    DEV_SPI_WriteByte(0xA5);
    on_wait(nullptr);
    EXPECT_EQ(calls(mark), expected_write(kModes[c.mode], 0xA5, 11, 10));
}

std::vector<ModeSwitch> mode_switches() {
    std::vector<ModeSwitch> all;
    for (unsigned mode = 0; mode < 4; ++mode) {
        for (uint32_t later : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
            if (later != mode) {
                all.push_back({mode, later});
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Matrix, SpiWriteModeSwitch, ::testing::ValuesIn(mode_switches()),
                         [](const auto& param_info) {
                             const uint32_t later = param_info.param.later;
                             return "mode" + std::to_string(param_info.param.mode) + "_then_mode" +
                                    (later > 4 ? std::string("max") : std::to_string(later));
                         });
