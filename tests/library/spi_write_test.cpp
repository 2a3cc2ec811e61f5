// SPDX-License-Identifier: MIT
// Byte writes: the exact line operations and waits of each SPI mode, and
// what a peripheral on the wires takes in from them.
#include "support/board_fixture.hpp"
#include "support/wait_tap.hpp"
#include "support/wide_calls.h"

#include <cstdint>
#include <random>

using namespace devtest;
using Calls = std::vector<std::string>;

namespace {

// Each mode's waveform as steps: C0/C1 drive the clock low/high, D puts the
// bit on the data line, W5/W10 wait that many units.
struct ModeSteps {
    unsigned mode;
    std::vector<const char*> before, per_bit, after;
    friend void PrintTo(const ModeSteps& m, std::ostream* os) { *os << "mode " << m.mode; }
};

const ModeSteps kModes[] = {
    {0, {"C0"}, {"C0", "W10", "D", "W10", "C1", "W10"}, {}},
    {1, {"C0"}, {"C1", "D", "W5", "C0", "W5"}, {"C0"}},
    {2, {"C1"}, {"C1", "D", "W5", "C0", "W5"}, {"C1"}},
    {3, {"C1"}, {"C0", "D", "W5", "C1", "W5"}, {"C1"}},
};

Calls expected_write(const ModeSteps& m, uint8_t byte, int clock, int data) {
    const std::string c = std::to_string(clock), d = std::to_string(data);
    auto expand = [&](const char* step, int bit) -> std::string {
        const std::string s = step;
        if (s == "C0" || s == "C1") {
            return "write " + c + " " + s.substr(1);
        }
        if (s == "D") {
            return "write " + d + " " + std::to_string((byte >> bit) & 1);
        }
        return "wait " + s.substr(1);
    };
    Calls out = {"wait 5"};
    for (const char* s : m.before) {
        out.push_back(expand(s, 0));
    }
    for (int bit = 7; bit >= 0; --bit) {
        for (const char* s : m.per_bit) {
            out.push_back(expand(s, bit));
        }
    }
    for (const char* s : m.after) {
        out.push_back(expand(s, 0));
    }
    return out;
}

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

TEST_P(SpiWrite, UsesTheLinesTheRecordNamesAndNoOthers) {
    software_spi.clock_pin = 3;
    software_spi.data_pin = 4;
    DEV_SPI_WriteByte(0xA5);
    EXPECT_EQ(calls(mark_), expected_write(GetParam(), 0xA5, 3, 4));
    EXPECT_TRUE(calls_on(11, mark_).empty());
    EXPECT_TRUE(calls_on(10, mark_).empty());
}

TEST_P(SpiWrite, TakesTheLineNumbersAfreshForEveryOperation) {
    // Move both lines away after the third wait: every later operation must
    // go to the new lines.
    on_wait([](unsigned long wait) {
        if (wait == 2) {
            software_spi.clock_pin = 20;
            software_spi.data_pin = 21;
        }
    });
    DEV_SPI_WriteByte(0xFF);
    on_wait(nullptr);
    const Calls got = calls(mark_);
    int waits = 0;
    for (const std::string& call : got) {
        if (call.rfind("wait", 0) == 0) {
            ++waits;
            continue;
        }
        const bool moved = waits >= 3;
        const bool on_new = call.rfind("write 20 ", 0) == 0 || call.rfind("write 21 ", 0) == 0;
        EXPECT_EQ(on_new, moved) << call << " after " << waits << " waits";
    }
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
