// SPDX-License-Identifier: MIT
// Both transfers, the read and the write in every mode, take the clock and
// data lines from the settings record, afresh before every line operation:
// one table of transfers, each moved to other lines before it starts and
// during each of its waits in turn.
#include "spi_calls.hpp"
#include "support/board_fixture.hpp"
#include "support/wait_tap.hpp"

#include <algorithm>
#include <ostream>

using namespace devtest;
using Calls = std::vector<std::string>;

namespace {

constexpr int kRead = -1;

struct Transfer {
    int mode; // of a write; kRead for the read, which has no mode
    uint8_t byte;
    const char* name;
    friend void PrintTo(const Transfer& t, std::ostream* os) { *os << t.name; }
};

const Transfer kTransfers[] = {
    {kRead, 0, "read"},
    {0, 0xA5, "write_mode0"},
    {1, 0xA5, "write_mode1"},
    {2, 0xA5, "write_mode2"},
    {3, 0xA5, "write_mode3"},
    {0, 0xFF, "write_mode0_0xFF"},
    {1, 0xFF, "write_mode1_0xFF"},
    {2, 0xFF, "write_mode2_0xFF"},
    {3, 0xFF, "write_mode3_0xFF"},
};

class SpiLines : public BoardTest, public ::testing::WithParamInterface<Transfer> {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        ASSERT_EQ(quiet_init(), 0);
        if (GetParam().mode != kRead) {
            software_spi.mode = static_cast<uint32_t>(GetParam().mode);
        }
    }
    static void run() {
        if (GetParam().mode == kRead) {
            DEV_SPI_ReadByte(0);
        } else {
            DEV_SPI_WriteByte(GetParam().byte);
        }
    }
    // On undriven lines with the read's pull-up on, every sample is 1.
    static Calls expected(int clock, int data) {
        const Transfer& t = GetParam();
        return t.mode == kRead ? expected_read(std::vector<int>(8, 1), clock, data)
                               : expected_write(kModes[t.mode], t.byte, clock, data);
    }
};

// A call without what a read gave: which line a call goes to is the point
// here, not what a line moved half-way reads.
std::string without_result(const std::string& call) { return call.substr(0, call.find(" =")); }

} // namespace

TEST_P(SpiLines, UsesTheLinesTheRecordNamesAndNoOthers) {
    for (const auto& [clock, data] : {std::pair{3, 4}, std::pair{20, 21}}) {
        software_spi.clock_pin = static_cast<uint16_t>(clock);
        software_spi.data_pin = static_cast<uint16_t>(data);
        const size_t mark = simboard_event_count();
        run();
        EXPECT_EQ(calls(mark), expected(clock, data)) << "clock " << clock << ", data " << data;
        EXPECT_TRUE(calls_on(11, mark).empty());
        EXPECT_TRUE(calls_on(10, mark).empty());
    }
}

TEST_P(SpiLines, TakesTheLineNumbersAfreshForEveryOperation) {
    // Both lines moved during one wait of the transfer, for every wait in
    // turn: every operation after that wait goes to the new lines, none
    // before it does.
    const Calls before = expected(11, 10);
    const Calls after = expected(20, 21);
    const auto waits = static_cast<unsigned long>(
        std::count_if(before.begin(), before.end(),
                      [](const std::string& call) { return call.rfind("wait", 0) == 0; }));
    ASSERT_GE(waits, 17u);
    for (unsigned long moved_at = 0; moved_at < waits; ++moved_at) {
        software_spi.clock_pin = 11;
        software_spi.data_pin = 10;
        on_wait([moved_at](unsigned long wait) {
            if (wait == moved_at) {
                software_spi.clock_pin = 20;
                software_spi.data_pin = 21;
            }
        });
        const size_t mark = simboard_event_count();
        run();
        on_wait(nullptr);
        const Calls got = calls(mark);
        ASSERT_EQ(got.size(), before.size()) << "moved during wait " << moved_at;
        unsigned long seen = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const bool is_wait = got[i].rfind("wait", 0) == 0;
            const std::string& want = seen > moved_at ? after[i] : before[i];
            EXPECT_EQ(without_result(got[i]), without_result(want))
                << "call " << i << " after " << seen << " waits, moved during wait " << moved_at;
            seen += is_wait ? 1 : 0;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transfers, SpiLines, ::testing::ValuesIn(kTransfers),
                         [](const auto& param_info) { return std::string(param_info.param.name); });
