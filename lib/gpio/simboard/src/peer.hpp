// SPDX-License-Identifier: MIT
// What a peer wired to the board's lines (a module on them) may use of the
// board, and all it may: a hook the board calls after every change of a
// line's state, each line's state, and driving a line from outside, as a
// device on the wires would. The board knows no peer by name: a reset of
// the board tells every hook so (LineNews::line == kBoardReset) and drops
// them all, and a peer then lets go of whatever it drives.
#pragma once

#include "board_call.hpp"

#include <simboard/simboard.h>

namespace simboard {

// What a hook is told after any call changed a line's state: which line,
// and whether its level changed.
struct LineNews {
    int line; // or kBoardReset
    bool level_changed;
};
constexpr int kBoardReset = -1;

// Whether a number names one of the board's lines.
inline bool is_line(int line) { return line >= 0 && line < SIMBOARD_LINES; }

using Hook = void (*)(void* context, const LineNews& news);

// The rest: call inside a board call (board_call.hpp).

// At most four hooks; adding one twice keeps one.
bool add_hook(Hook hook, void* context);
void remove_hook(Hook hook, const void* context);

simboard_line line_state(int line);

// Drives a line from outside (level 0 or 1), or lets go of it; the hooks
// are told, a peer's own included (it must not drive again from its hook
// on its own news).
void drive_line(int line, int level);
void release_line(int line);

} // namespace simboard
