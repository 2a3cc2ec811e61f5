// The board's one instance, its clock and its record.
#include "board.hpp"

#include <ctime>

namespace simboard {

namespace {

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

Board& board() {
    static Board b;
    static const bool ready = [] {
        power_on(b);
        arm_vcd_from_environment();
        return true;
    }();
    (void)ready;
    return b;
}

void power_on(Board& b) {
    for (int i = 0; i < SIMBOARD_LINES; ++i) {
        b.lines[i] = Line{};
        b.touched[i] = false;
        b.scripted[i].clear();
    }
    default_names(b);
    b.events.clear();
    b.changes.clear();
    peripheral_clear(b);
    b.setup_result = setup_result_from_environment();
    b.recording = true;
    b.start_ns = monotonic_ns();
    b.last_ns = b.start_ns;
}

uint64_t stamp(Board& b) {
    uint64_t now = monotonic_ns();
    if (now <= b.last_ns) {
        now = b.last_ns + 1;
    }
    b.last_ns = now;
    return now;
}

void record_call(Board& b, simboard_call call, int line, int64_t value) {
    if (is_line(line)) {
        b.touched[line] = true;
    }
    // Only a kept record needs the time: with it off, a call costs no clock read.
    if (b.recording) {
        b.events.push_back(simboard_event{call, line, value, stamp(b)});
    }
}

int level_of(const Line& l) {
    if (l.direction == SIMBOARD_DIR_OUTPUT) {
        return l.latch;
    }
    if (l.driven) {
        return l.drive;
    }
    return l.pull == SIMBOARD_PULL_UP ? 1 : 0;
}

void settle(Board& b, int line) {
    Line& l = b.lines[line];
    const int level = level_of(l);
    if (level != l.level) {
        l.level = level;
        b.touched[line] = true;
        if (b.recording) {
            b.changes.push_back(simboard_change{stamp(b), line, level});
        }
    }
    peripheral_react(b);
}

} // namespace simboard
