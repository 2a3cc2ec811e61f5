// SPDX-License-Identifier: MIT
// The board API's view of single lines: their state, outside drives and
// scripted read results.
#include "board.hpp"

using simboard::board;
using simboard::BoardCall;
using simboard::is_line;

namespace simboard {

// Copies the line's fields out, so the result stays as it was when the board moves on. The index
// is not checked here; callers do that first.
simboard_line line_state(int line) {
    const Line& l = board().lines[line];
    simboard_line state{};
    state.direction = l.direction;
    state.pull = l.pull;
    state.latch = l.latch;
    state.driven = l.driven ? 1 : 0;
    state.drive = l.drive;
    state.level = l.level;
    return state;
}

void drive_line(int line, int level) {
    Board& b = board();
    // Both fields are set before settle runs, so it works from the new drive as a whole.
    b.lines[line].driven = true;
    b.lines[line].drive = level;
    settle(b, line);
}

void release_line(int line) {
    Board& b = board();
    // The old drive value is left in place: after a drive to 1 and a release, this function has
    // cleared driven but not drive, so check driven first.
    b.lines[line].driven = false;
    settle(b, line);
}

} // namespace simboard

extern "C" {

SIMBOARD_API int simboard_line_state(int line, simboard_line* out) {
    if (out == nullptr) {
        return SIMBOARD_ENULL;
    }
    if (!is_line(line)) {
        return SIMBOARD_EBADLINE;
    }
    BoardCall call;
    *out = simboard::line_state(line);
    return SIMBOARD_OK;
}

SIMBOARD_API int simboard_drive(int line, int level) {
    if (!is_line(line)) {
        return SIMBOARD_EBADLINE;
    }
    if (level != 0 && level != 1) {
        return SIMBOARD_EBADVALUE;
    }
    BoardCall call;
    // Marked here rather than in drive_line, so a peer calling that directly does not mark the
    // line through it. simboard_write_vcd passes these marks to vcd_header.
    board().touched[line] = true;
    simboard::drive_line(line, level);
    return SIMBOARD_OK;
}

SIMBOARD_API int simboard_release(int line) {
    if (!is_line(line)) {
        return SIMBOARD_EBADLINE;
    }
    BoardCall call;
    simboard::release_line(line);
    return SIMBOARD_OK;
}

SIMBOARD_API int simboard_script_reads(int line, const int* values, size_t count) {
    if (!is_line(line)) {
        return SIMBOARD_EBADLINE;
    }
    // A null array with a count of 0 passes and adds nothing.
    if (values == nullptr && count != 0) {
        return SIMBOARD_ENULL;
    }
    BoardCall call;
    auto& script = board().scripted[line];
    // Comparing with the room left avoids the overflow that size plus a huge count could cause.
    // With room for 3, a count of 4 is refused before anything is pushed.
    if (count > simboard::kMaxScripted - script.size()) {
        return SIMBOARD_ETOOMANY;
    }
    for (size_t i = 0; i < count; ++i) {
        script.push(values[i]);
    }
    return SIMBOARD_OK;
}

} // extern "C"
