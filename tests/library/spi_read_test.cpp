// SPDX-License-Identifier: MIT
// Byte reads on the shared data line: the line turned into an input with its
// pull-up, eight clocked samples taken while the clock is low, the line made
// an output again, and the byte assembled most significant bit first.
#include "spi_calls.hpp"
#include "support/board_fixture.hpp"
#include "support/wait_tap.hpp"

using namespace devtest;
using Calls = std::vector<std::string>;

namespace {

// Each test brings the board up, reads through DEV_SPI_ReadByte and compares the byte, and often
// the recorded calls, with what expected_read builds. The samples come from an attached
// peripheral, from scripted raw results or from the pull-up alone. mark_ is taken after bring-up,
// so calls(mark_) leaves the bring-up calls out.
class SpiRead : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        ASSERT_EQ(quiet_init(), 0);
        mark_ = simboard_event_count();
    }
    void attach(std::vector<uint8_t> bytes, int mode = 0) {
        tx_ = std::move(bytes);
        // The config points into tx_, a member, so the bytes outlive this call. The -1 means no
        // select line.
        const simboard_peripheral config{11, 10, -1, mode, tx_.data(), tx_.size()};
        ASSERT_EQ(simboard_attach_peripheral(&config), SIMBOARD_OK);
    }
    size_t mark_ = 0;
    std::vector<uint8_t> tx_;
};

} // namespace

TEST_F(SpiRead, ClocksEightSamplesFromThePeripheral) {
    attach({0xA5});
    EXPECT_EQ(DEV_SPI_ReadByte(0), 0xA5);
    EXPECT_EQ(calls(mark_), expected_read({1, 0, 1, 0, 0, 1, 0, 1}));
    // Output again, pull-up still on, and no level was written to it.
    EXPECT_EQ(line_state(10).direction, SIMBOARD_DIR_OUTPUT);
    EXPECT_EQ(line_state(10).pull, SIMBOARD_PULL_UP);
    // rfind with position 0 matches only at the start of the call, so npos means the call is not a
    // write.
    for (const std::string& call : calls_on(10, mark_)) {
        EXPECT_EQ(call.rfind("write", 0), std::string::npos) << call;
    }
    EXPECT_EQ(line_state(11).level, 1) << "the clock is left high";
}

TEST_F(SpiRead, ReadsByteAfterByteWhateverTheClockStartedAt) {
    const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x80, 0x01, 0x3C, 0xC3};
    for (int start_level : {0, 1}) {
        // Set before attaching, so the new peripheral does not take this write for a clock edge.
        // From 1 the read's first clock write is a falling edge; from 0 it changes nothing.
        DEV_Digital_Write(11, static_cast<uint8_t>(start_level));
        attach(bytes);
        std::vector<uint8_t> got;
        for (size_t i = 0; i < bytes.size(); ++i) {
            got.push_back(DEV_SPI_ReadByte(0));
        }
        EXPECT_EQ(got, bytes) << "clock started " << start_level;
    }
}

TEST_F(SpiRead, DataLineIsAnInputDuringTheEightBits) {
    attach({0x5A});
    int input_samples = 0;
    on_wait([&](unsigned long) {
        if (line_state(10).direction == SIMBOARD_DIR_INPUT) {
            ++input_samples;
        }
    });
    DEV_SPI_ReadByte(0);
    // The callback refers to a local counter, so it is removed before the test returns.
    on_wait(nullptr);
    // One wait after the pull-up is set, then three per bit: 25 in all.
    EXPECT_EQ(input_samples, 1 + 8 * 3) << "every wait of the read sees an input";
}

TEST_F(SpiRead, UndrivenLineReadsHighThroughItsPullUp) {
    EXPECT_EQ(DEV_SPI_ReadByte(0), 0xFF);
    EXPECT_EQ(calls(mark_), expected_read({1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(SpiRead, OnlyAnEightBitResultOfExactlyOneIsAOneBit) {
    struct Case {
        int raw;
        uint8_t expected;
    };
    // The cut comes before the comparison with 1: 0x101 becomes 0x01 and counts as a one, while -1
    // becomes 0xFF and counts as a zero. Eight equal samples make the byte 0x00 or 0xFF.
    for (const Case c :
         {Case{2, 0x00}, Case{0x101, 0xFF}, Case{0x100, 0x00}, Case{-1, 0x00}, Case{1, 0xFF}}) {
        const std::vector<int> raw(8, c.raw);
        ASSERT_EQ(simboard_script_reads(10, raw.data(), raw.size()), SIMBOARD_OK);
        EXPECT_EQ(DEV_SPI_ReadByte(0), c.expected) << "layer result " << c.raw;
    }
}

TEST_F(SpiRead, ArgumentAndModeHaveNoEffect) {
    // Most significant bit first, 01100011 is 0x63.
    const int bits[] = {0, 1, 1, 0, 0, 0, 1, 1};
    Calls first;
    for (const auto& [argument, mode] : {std::pair{0x00, 0u}, std::pair{0xFF, 2u},
                                         std::pair{0x5A, 3u}, std::pair{0x00, 0xFFFFFFFFu}}) {
        software_spi.mode = mode;
        ASSERT_EQ(simboard_script_reads(10, bits, 8), SIMBOARD_OK);
        const size_t mark = simboard_event_count();
        EXPECT_EQ(DEV_SPI_ReadByte(static_cast<uint8_t>(argument)), 0x63);
        EXPECT_EQ(calls(mark), expected_read({0, 1, 1, 0, 0, 0, 1, 1}))
            << "argument " << argument << " mode " << mode;
    }
}

TEST_F(SpiRead, PeripheralWithSelectLineFramesEachByte) {
    tx_ = {0xA5, 0x3C};
    const simboard_peripheral config{11, 10, 8, 0, tx_.data(), tx_.size()};
    ASSERT_EQ(simboard_attach_peripheral(&config), SIMBOARD_OK);
    // CE0 is high after bring-up: the peripheral is not selected and leaves
    // the line to its pull-up.
    EXPECT_EQ(DEV_SPI_ReadByte(0), 0xFF);
    // The unselected read used up no reply byte: the next one still gets 0xA5.
    DEV_Digital_Write(8, 0);
    EXPECT_EQ(DEV_SPI_ReadByte(0), 0xA5);
    DEV_Digital_Write(8, 1);
    DEV_Digital_Write(8, 0);
    EXPECT_EQ(DEV_SPI_ReadByte(0), 0x3C);
    // Writes are taken in only while selected.
    DEV_SPI_WriteByte(0x42);
    DEV_Digital_Write(8, 1);
    DEV_SPI_WriteByte(0x99);
    uint8_t got[4] = {};
    // The buffer has room for four, so a count of 1 shows that neither 0x99 nor the two selected
    // reads added a byte.
    ASSERT_EQ(simboard_peripheral_received(got, 4), 1u);
    EXPECT_EQ(got[0], 0x42);
}
