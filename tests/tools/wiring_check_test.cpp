// SPDX-License-Identifier: MIT
// The wiring check's --hold, measured while it holds, as a person with a
// meter would: on the simulated board the capture is the file as it grows,
// so what it shows at each hold is what the lines are then.
#include "support/vcd_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace devtest;

namespace {

// The wiring check with standard input and output on pipes, in a process
// group of its own that ends with the test (support/child_process.hpp).
class Running {
  public:
    explicit Running(const std::string& vcd)
        : check_("SIMBOARD_VCD='" + vcd + "' " + DEVCONFIG_RUNNER +
                     " '" DEVCONFIG_WIRING_CHECK "' --hold 2>/dev/null",
                 stdin_piped()) {}

    // Reads its output up to and with the line holding `text`.
    bool wait_for(const std::string& text) { return check_.read_line_with(text); }
    void press_enter() { EXPECT_TRUE(check_.write_stdin("\n")); }
    int status() {
        const CommandResult r = check_.finish();
        EXPECT_TRUE(r.killed.empty()) << "left running: " << r.killed.front();
        return r.ended == Ended::Exited ? r.code : -1;
    }
    const std::string& output() const { return check_.output(); }

  private:
    static CommandOptions stdin_piped() {
        CommandOptions options;
        options.pipe_stdin = true;
        return options;
    }
    ChildProcess check_;
};

// The level each named line has at the end of the capture as it stands:
// the capture's recorder writes what the program did within moments, so
// the file is read again until it shows them (at most ten seconds).
void expect_levels(const std::string& path,
                   std::initializer_list<std::pair<const char*, int>> levels, const char* when) {
    std::string error;
    std::optional<Vcd> vcd;
    const auto shows_them = [&] {
        vcd = read_vcd(path, &error, Ending::Growing);
        return vcd.has_value() && std::all_of(levels.begin(), levels.end(), [&](const auto& l) {
                   return vcd->initial.count(l.first) != 0 &&
                          vcd->level_before(l.first, UINT64_MAX) == l.second;
               });
    };
    for (int i = 0; i < 1000 && !shows_them(); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(vcd.has_value()) << when << ": " << error;
    for (const auto& [signal, level] : levels) {
        EXPECT_EQ(vcd->level_before(signal, UINT64_MAX), level) << when << ": " << signal;
    }
}

} // namespace

TEST(WiringCheck, HoldKeepsTheFirstLevelsThenTheExitLevelsUntilEnter) {
    ScratchDir dir;
    const std::string vcd = dir.file("hold.vcd");
    Running check(vcd);
    ASSERT_TRUE(check.wait_for("Holding the lines at their first levels")) << check.output();
    EXPECT_NE(check.output().find("header pin 24 (GPIO  8): about 3.3 V"), std::string::npos)
        << check.output();
    expect_levels(vcd,
                  {{"gpio8_CE0", 1},
                   {"gpio13", 1},
                   {"gpio22", 1},
                   {"gpio6", 0},
                   {"gpio23", 0},
                   {"gpio11_SCLK", 0},
                   {"gpio24", 1}},
                  "holding after bring-up");
    check.press_enter();
    ASSERT_TRUE(check.wait_for("Holding the lines at their exit levels")) << check.output();
    expect_levels(vcd,
                  {{"gpio8_CE0", 1},
                   {"gpio13", 0},
                   {"gpio22", 0},
                   {"gpio6", 0},
                   {"gpio23", 0},
                   {"gpio11_SCLK", 1},
                   {"gpio17", 1}},
                  "holding after shutdown");
    check.press_enter();
    EXPECT_EQ(check.status(), 0) << check.output();
    EXPECT_NE(check.output().find("All 14 lines read as expected"), std::string::npos);
}
