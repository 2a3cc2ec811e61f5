// SPDX-License-Identifier: MIT
// Bring-up: what DEV_ModuleInit prints, returns, writes into the settings
// record and does to the pin map's fourteen lines, for every kind of result
// the GPIO layer's set-up can give, the first time and after a bring-up.
#include "support/board_fixture.hpp"
#include "support/expected_pin_map.h"

#include <cstring>

using namespace devtest;
using Calls = std::vector<std::string>;

namespace {

// Directions first: ten outputs, then four inputs each followed by its
// pull-up; then the first levels.
Calls pin_map_calls() {
    Calls calls;
    for (int line : kExpectedOutputs) {
        calls.push_back("pinMode " + std::to_string(line) + " 1");
    }
    for (int line : kExpectedInputs) {
        calls.push_back("pinMode " + std::to_string(line) + " 0");
        calls.push_back("pull " + std::to_string(line) + " 2");
    }
    for (const expected_level& l : kExpectedFirstLevels) {
        calls.push_back("write " + std::to_string(l.line) + " " + std::to_string(l.level));
    }
    return calls;
}
const Calls kPinMapCalls = pin_map_calls();

// Compared byte for byte with the captured output, so the space before \r here and the tab in the
// failure line both count.
const char kSuccessLine[] = "set wiringPi lib success !!! \r\n";
const char kFailureLine[] = "set wiringPi lib failed\t!!! \r\n";

// Neighbouring bytes get different values, so a member left unset or a byte moved shows up. Bytes
// 4 to 7, the reserved ones, become A4 A5 A6 A7.
void fill_record_with_pattern() {
    auto* bytes = reinterpret_cast<unsigned char*>(&software_spi);
    for (size_t i = 0; i < sizeof software_spi; ++i) {
        bytes[i] = static_cast<unsigned char>(0xA0 + i);
    }
}

// The up member is the expected outcome: results of 0 or more count as success, negative ones as
// failure.
struct SetupCase {
    int setup_result;
    bool up;
    // A bring-up that succeeded came first, and the caller then changed
    // every member of the record: a second one redoes everything.
    bool again;
};

class BringUp : public BoardTest, public ::testing::WithParamInterface<SetupCase> {};

} // namespace

TEST_P(BringUp, PrintsOneLineAndReturnsStatus) {
    const SetupCase c = GetParam();
    fill_record_with_pattern();
    if (c.again) {
        // This must succeed, so it runs before the case's own set-up result is put in place. The
        // values that follow all differ from the defaults, so a second bring-up that skips a
        // member is caught.
        ASSERT_EQ(quiet_init(), 0);
        software_spi.clock_pin = 3;
        software_spi.data_pin = 4;
        software_spi.mode = 2;
        software_spi.reserved_word = 0xFFFFFFFF;
        software_spi.delay_loops = 99;
    }
    simboard_set_setup_result(c.setup_result);
    // Taken after the caller's changes, so a failed second bring-up must leave those values, not
    // the defaults, in the record.
    const std::vector<uint8_t> before = record_bytes();
    // Leaves the first bring-up's calls out of the comparison.
    const size_t mark = simboard_event_count();

    // Neither expected status is -1, so a call that never ran cannot pass.
    int status = -1;
    const std::string out = capture_stdout([&] { status = DEV_ModuleInit(); });

    if (c.up) {
        EXPECT_EQ(out, kSuccessLine);
        EXPECT_EQ(status, 0);
        Calls expected = {"setup =" + std::to_string(c.setup_result)};
        expected.insert(expected.end(), kPinMapCalls.begin(), kPinMapCalls.end());
        EXPECT_EQ(calls(mark), expected);
        EXPECT_EQ(software_spi.clock_pin, 11);
        EXPECT_EQ(software_spi.data_pin, 10);
        EXPECT_EQ(software_spi.mode, 0u);
        EXPECT_EQ(software_spi.reserved_word, 0u);
        EXPECT_EQ(software_spi.delay_loops, 10);
        // The reserved bytes keep what they held.
        EXPECT_EQ(0, std::memcmp(software_spi.reserved, before.data() + 4, 4));
    } else {
        EXPECT_EQ(out, kFailureLine);
        EXPECT_EQ(status, 1);
        // A failed set-up must be the last layer call: no line is touched after it.
        EXPECT_EQ(calls(mark), Calls{"setup =" + std::to_string(c.setup_result)});
        EXPECT_EQ(record_bytes(), before) << "the record as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(SetupResults, BringUp,
                         ::testing::Values(SetupCase{-1, false, false},
                                           SetupCase{-1000, false, false},
                                           SetupCase{0, true, false}, SetupCase{1, true, false},
                                           SetupCase{42, true, false}, SetupCase{0, true, true},
                                           SetupCase{-1, false, true}),
                         [](const auto& param_info) {
                             // GoogleTest names cannot hold a minus sign and must be unique, so
                             // -1000 becomes "result_minus1000" and the repeated 0 becomes
                             // "again_result0".
                             const int r = param_info.param.setup_result;
                             return std::string(param_info.param.again ? "again_" : "") + "result" +
                                    (r < 0 ? "_minus" + std::to_string(-r) : std::to_string(r));
                         });

namespace {

// The board at power-on, as every test here starts.
class ModuleBringUp : public BoardTest {};

} // namespace

TEST_F(ModuleBringUp, BringUpLeavesThePinMapInItsFirstState) {
    ASSERT_EQ(quiet_init(), 0);
    for (int line : kExpectedOutputs) {
        const simboard_line s = line_state(line);
        EXPECT_EQ(s.direction, SIMBOARD_DIR_OUTPUT) << "line " << line;
        EXPECT_EQ(s.level, expected_level_of(kExpectedFirstLevels, 10, line)) << "line " << line;
        // Switching a line to output leaves its pull alone, so a line that had passed through
        // input on the way would still show a pull-up here.
        EXPECT_EQ(s.pull, SIMBOARD_PULL_OFF) << "line " << line;
    }
    for (int line : kExpectedInputs) {
        const simboard_line s = line_state(line);
        EXPECT_EQ(s.direction, SIMBOARD_DIR_INPUT) << "line " << line;
        EXPECT_EQ(s.pull, SIMBOARD_PULL_UP) << "line " << line;
        EXPECT_EQ(s.level, 1) << "an undriven input with its pull-up reads high";
        // A write to an input only sets its latch, which the level check above cannot see, so the
        // recorded calls are searched as well.
        for (const std::string& call : calls_on(line)) {
            EXPECT_EQ(call.rfind("write", 0), std::string::npos)
                << "input " << line << ": " << call;
        }
    }
}

TEST_F(ModuleBringUp, BringUpMakesNoWait) {
    ASSERT_EQ(quiet_init(), 0);
    for (const std::string& call : calls()) {
        // With a start position of 0, rfind matches only at the front of the string, so this tests
        // the kind of call.
        EXPECT_EQ(call.rfind("wait", 0), std::string::npos) << call;
        EXPECT_EQ(call.rfind("delay", 0), std::string::npos) << call;
    }
}
