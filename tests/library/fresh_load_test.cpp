// SPDX-License-Identifier: MIT
// The library as loaded, before any bring-up: its own program, so that no
// other test has touched the settings record first.
#include "support/board_fixture.hpp"

#include <cstring>

using namespace devtest;

TEST(FreshLoad, RecordIsAllZeroAndAWriteRunsModeZeroOnLineZero) {
    const SoftSpiSettings zero{};
    ASSERT_EQ(0, std::memcmp(&software_spi, &zero, sizeof zero));

    DEV_SPI_WriteByte(0x80);

    // Mode 0 with line 0 as both clock and data; the waits make no pass at
    // delay factor 0 (counted exactly by the busy-wait test).
    std::vector<std::string> expected = {"wait 5", "write 0 0"};
    for (int bit = 7; bit >= 0; --bit) {
        const std::string data = bit == 7 ? "write 0 1" : "write 0 0";
        expected.insert(expected.end(),
                        {"write 0 0", "wait 10", data, "wait 10", "write 0 1", "wait 10"});
    }
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(0, std::memcmp(&software_spi, &zero, sizeof zero)) << "a transfer writes no setting";
}
