// SPDX-License-Identifier: MIT
// The calls a byte transfer makes, as the board's record shows them
// (support/board_fixture.hpp): each SPI mode's write and the read, on any
// clock and data lines. The write and read tests and the table of both
// transfers compare against these.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace devtest {

// Each mode's waveform as steps: C0/C1 drive the clock low/high, D puts the
// bit on the data line, W5/W10 wait that many units.
struct ModeSteps {
    unsigned mode;
    std::vector<const char*> before, per_bit, after;
    friend void PrintTo(const ModeSteps& m, std::ostream* os) { *os << "mode " << m.mode; }
};

inline const ModeSteps kModes[] = {
    {0, {"C0"}, {"C0", "W10", "D", "W10", "C1", "W10"}, {}},
    {1, {"C0"}, {"C1", "D", "W5", "C0", "W5"}, {"C0"}},
    {2, {"C1"}, {"C1", "D", "W5", "C0", "W5"}, {"C1"}},
    {3, {"C1"}, {"C0", "D", "W5", "C1", "W5"}, {"C1"}},
};

inline std::vector<std::string> expected_write(const ModeSteps& m, uint8_t byte, int clock,
                                               int data) {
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
    std::vector<std::string> out = {"wait 5"};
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

// The read, given what each of the eight samples of the data line gave.
inline std::vector<std::string> expected_read(const std::vector<int>& reads, int clock = 11,
                                              int data = 10) {
    const std::string c = std::to_string(clock), d = std::to_string(data);
    std::vector<std::string> out = {"pinMode " + d + " 0", "pull " + d + " 2", "wait 5"};
    for (int r : reads) {
        out.insert(out.end(),
                   {"write " + c + " 0", "wait 10", "read " + d + " =" + std::to_string(r),
                    "wait 10", "write " + c + " 1", "wait 10"});
    }
    out.push_back("pinMode " + d + " 1");
    return out;
}

} // namespace devtest
