// SPDX-License-Identifier: MIT
// The simulated board's core: the lines, the record and the clock, all
// reached inside board calls (board_call.hpp, which also says how threads
// and signal handlers share the board). Everything else in libsimboard
// builds on this and this on nothing else: the peripheral, the capture and
// the waveform writers see line changes through hooks and subscriptions
// they add here.
//
// The board lives in static storage and has no destructor, so it outlives
// every caller: exit handlers, destructors of globals and signal handlers
// that end the process all find it whole.
#pragma once

#include "change_log.hpp"
#include "fixed_log.hpp"
#include "peer.hpp"

#include <simboard/simboard.h>

#include <cstdint>

namespace simboard {

struct Line {
    int direction;
    int pull;
    int latch;
    bool driven;
    int drive;
    int level;
};

constexpr size_t kMaxScripted = 4096;
constexpr size_t kMaxEvents = size_t{1} << 19;

struct Board {
    Line lines[SIMBOARD_LINES];
    bool touched[SIMBOARD_LINES];
    FixedQueue<int, kMaxScripted> scripted[SIMBOARD_LINES];
    FixedLog<simboard_event, kMaxEvents> events;
    ChangeLog changes; // the level changes, while recording is on
    int setup_result;
    bool setup_ends_program; // wiringPiSetupGpio() ends it, as wiringPi does off a Pi
    bool recording;
    bool sleeping_off; // delay() records but does not sleep (tests)
    uint64_t start_ns;
    uint64_t last_ns; // the last time stamp handed out
};

// The rest: call inside a board call.

Board& board();

// Monotonic nanoseconds, strictly increasing from one stamp to the next.
uint64_t stamp(Board& b);
uint64_t monotonic_ns();

void record_call(Board& b, simboard_call call, int line, int64_t value);

// The level a read of the line gives: an output its latch; an input what
// drives it from outside, else its pull.
int level_of(const Line& l);

// Recompute a line's level after a change to it, log the change (while
// recording) and tell the hooks.
void settle(Board& b, int line);

// Recording on or off; switching it on logs every level that changed while
// it was off, so the record never shows a wrong level.
void set_recording(Board& b, bool on);

// Back to power-on: lines, record and scripts. Hooks stay.
void power_on(Board& b);

// Tells every hook the board is being reset, and drops them all.
void detach_peers();

} // namespace simboard
