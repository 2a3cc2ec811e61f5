// SPDX-License-Identifier: MIT
// The simulated board's core: the lines, the record, the clock and the lock.
// Everything else in libsimboard builds on this and this on nothing else:
// the peripheral, the capture and the waveform writers see line changes
// through hooks they add here.
//
// The board lives in static storage and has no destructor, so it outlives
// every caller: exit handlers, destructors of globals and signal handlers
// that end the process all find it whole. One recursive lock guards it, so
// threads may share it and a signal handler that interrupts a GPIO call may
// call another on the same thread.
#pragma once

#include "fixed_log.hpp"

#include <simboard/simboard.h>

#include <atomic>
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
constexpr size_t kMaxChanges = size_t{1} << 19;

// What a hook is told after any call changed a line's state. `recorded` is
// set when the level changed while recording was on: `change` then holds it
// as it went into the record, at place `place` (numbered from the first
// change ever recorded, in time order).
struct LineNews {
    int line;
    bool level_changed;
    bool recorded;
    uint64_t place;
    simboard_change change;
};
using Hook = void (*)(void* context, const LineNews& news);

// A change being logged, from the moment its call chooses a place for it
// until every hook has been told of it, one per depth of calls that
// interrupt one another (a signal handler's within the program's, a hook's
// within either). See log_change in board.cpp.
struct Pending {
    bool active;
    bool claimed; // known to hold `place`
    int line;
    int level;
    uint64_t place;
    uint64_t time;
};
constexpr int kMaxDepth = 8;

// The change log's tickets carry who claimed a place last: its depth + 1.
using ChangeLog = FixedLog<simboard_change, kMaxChanges, 8>;

struct Board {
    Line lines[SIMBOARD_LINES];
    bool touched[SIMBOARD_LINES];
    // What the change record last shows of each line: (place + 1) << 1 |
    // level of its latest change in place order, 0 for none (level 0).
    std::atomic<uint64_t> shown[SIMBOARD_LINES];
    Pending pending[kMaxDepth];
    int depth; // changes being logged and told, one within another
    FixedQueue<int, kMaxScripted> scripted[SIMBOARD_LINES];
    FixedLog<simboard_event, kMaxEvents> events;
    ChangeLog changes;
    int setup_result;
    bool setup_ends_program; // wiringPiSetupGpio() ends it, as wiringPi does off a Pi
    bool recording;
    bool sleeping_off; // delay() records but does not sleep (tests)
    uint64_t start_ns;
    std::atomic<uint64_t> last_ns; // the last time stamp handed out
};

// Holds the board's lock for its scope. Every entry into libsimboard takes
// one; the board is set to power-on by the first.
class Guard {
  public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    bool took_ = false; // this Guard took the lock (an inner one found it held)
};

// The one board. Call with a Guard held.
Board& board();

// How many times the board was entered while its thread was already inside:
// a signal handler that called in, or a hook that calls the API. A step
// that reads the board and then writes it compares this before and after,
// to know that it may have written what it read before someone else's
// change.
unsigned reentries();

inline bool is_line(int line) { return line >= 0 && line < SIMBOARD_LINES; }

// Monotonic nanoseconds, strictly increasing from one call to the next,
// also when a signal handler that calls in interrupts one.
uint64_t stamp(Board& b);
uint64_t monotonic_ns();

void record_call(Board& b, simboard_call call, int line, int64_t value);

// The level a read of the line gives: an output its latch; an input what
// drives it from outside, else its pull.
int level_of(const Line& l);

// Recompute a line's level after a change to it, log the change and tell
// the hooks.
void settle(Board& b, int line);

// Recording on or off; switching it on logs every level that changed while
// it was off, so the record never shows a wrong level.
void set_recording(Board& b, bool on);

// Back to power-on: lines, record and scripts. Hooks stay.
void power_on(Board& b);

// Whether the change the call at depth `depth` is logging holds its place
// (see log_change in board.cpp).
bool pending_claimed(Board& b, int depth);

// Calls `f` with each change that calls interrupted by the one now running
// have placed in the record without yet telling every hook: what a capture
// that ends in a signal handler writes for them.
template <class F> void for_each_untold_change(Board& b, F&& f) {
    for (int d = 0; d < b.depth && d < kMaxDepth; ++d) {
        if (pending_claimed(b, d)) {
            const Pending& p = b.pending[d];
            f(p.place, simboard_change{p.time, p.line, p.level});
        }
    }
}

// At most four hooks; adding one twice keeps one.
bool add_hook(Hook hook, void* context);
void remove_hook(Hook hook, const void* context);

} // namespace simboard
