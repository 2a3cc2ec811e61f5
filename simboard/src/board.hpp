// The simulated board's state and the few operations every part of it
// shares: stamping time, recording a call, and settling a line after
// something changed it. Internal to libsimboard.
#pragma once

#include <simboard/simboard.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace simboard {

struct Line {
    int direction = SIMBOARD_DIR_INPUT;
    int pull = SIMBOARD_PULL_OFF;
    int latch = 0;
    bool driven = false;
    int drive = 0;
    int level = 0;
};

struct Peripheral {
    bool attached = false;
    int clock = -1;
    int data = -1;
    int select = -1;
    int mode = 0;
    std::vector<uint8_t> tx;
    size_t tx_bit = 0; // next bit to put on the data line, counted from tx[0]'s MSB
    std::vector<uint8_t> rx;
    unsigned shift = 0;
    int bits = 0;
    int last_clock = 0;
    int last_select = 1;
    bool data_was_input = false;
    bool reacting = false;
};

constexpr size_t kMaxScripted = 4096;
constexpr size_t kMaxTx = 4096;
constexpr size_t kNameSize = 32;

struct Board {
    Line lines[SIMBOARD_LINES];
    bool touched[SIMBOARD_LINES] = {};
    std::deque<int> scripted[SIMBOARD_LINES];
    char names[SIMBOARD_LINES][kNameSize] = {};
    std::vector<simboard_event> events;
    std::vector<simboard_change> changes;
    Peripheral peripheral;
    int setup_result = 0;
    bool recording = true;
    uint64_t start_ns = 0;
    uint64_t last_ns = 0;
};

// The one board of the process, set to power-on at first use (never at load).
Board& board();

inline bool is_line(int line) { return line >= 0 && line < SIMBOARD_LINES; }

// Monotonic nanoseconds, strictly increasing from one call to the next.
uint64_t stamp(Board& b);

void record_call(Board& b, simboard_call call, int line, int64_t value);

// The level a read of the line gives: an output its latch; an input what
// drives it from outside, else its pull.
int level_of(const Line& l);

// Recompute a line's level after a change to it, log the change and let the
// peripheral react.
void settle(Board& b, int line);

// Peripheral hooks (peripheral.cpp).
void peripheral_react(Board& b);
void peripheral_clear(Board& b);

// Line names (names.cpp).
void default_names(Board& b);

// Power-on state, shared by the first use and simboard_reset().
void power_on(Board& b);

// SIMBOARD_* environment variables (environment.cpp).
int setup_result_from_environment();
void arm_vcd_from_environment();

} // namespace simboard
