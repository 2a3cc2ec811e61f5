// SPDX-License-Identifier: MIT
// The board API's control of the whole board, its record and its capture.
#include "board.hpp"
#include "capture.hpp"
#include "environment.hpp"
#include "names.hpp"

#include <functional>

using simboard::Board;
using simboard::board;
using simboard::BoardCall;

namespace {

// The call record and the change record, each read the same way, as the
// log a member of the board holds (`log(board())`).
const auto& changes(const Board& b) { return b.changes.record(); }

// std::invoke lets one template take both a pointer to a data member, such as &Board::events, and
// the plain function changes(). Either gives a reference into the board, so the size is read while
// the BoardCall still lives.
template <class Log> size_t count_of(Log log) {
    BoardCall call;
    return std::invoke(log, board()).size();
}

template <class Log> uint64_t dropped_of(Log log) {
    BoardCall call;
    return std::invoke(log, board()).dropped();
}

// The null check needs no board and comes before the call. The bounds check and the copy share one
// call, so no other thread can change the log between them. With 3 entries, index 2 is the last
// and index 3 gives SIMBOARD_ERANGE.
template <class Log, class Entry> int entry_at(Log log, size_t index, Entry* out) {
    if (out == nullptr) {
        return SIMBOARD_ENULL;
    }
    BoardCall call;
    const auto& entries = std::invoke(log, board());
    if (index >= entries.size()) {
        return SIMBOARD_ERANGE;
    }
    *out = entries[index];
    return SIMBOARD_OK;
}

} // namespace

extern "C" {

SIMBOARD_API const char* simboard_error_text(int status) {
    switch (status) {
    case SIMBOARD_OK: return "ok";
    case SIMBOARD_EBADLINE: return "no such line (the board has lines 0 to 63)";
    case SIMBOARD_EBADVALUE: return "value out of range";
    case SIMBOARD_ENULL: return "null pointer";
    case SIMBOARD_ERANGE: return "index past the end";
    case SIMBOARD_ETOOMANY: return "more items than the board holds";
    case SIMBOARD_EIO: return "file could not be written";
    default: return "unknown status";
    }
}

SIMBOARD_API const char* simboard_call_name(int call) {
    switch (call) {
    case SIMBOARD_CALL_SETUP: return "setup";
    case SIMBOARD_CALL_PIN_MODE: return "pinMode";
    case SIMBOARD_CALL_PULL: return "pull";
    case SIMBOARD_CALL_READ: return "read";
    case SIMBOARD_CALL_WRITE: return "write";
    case SIMBOARD_CALL_DELAY: return "delay";
    case SIMBOARD_CALL_MARK: return "mark";
    default: return "?";
    }
}

SIMBOARD_API void simboard_reset(void) {
    BoardCall call;
    // Hooks go first because power_on() keeps them: left in place, they would outlive the reset.
    simboard::detach_peers();
    Board& b = board();
    simboard::power_on(b);
    simboard::reset_names();
    b.setup_result = simboard::setup_result_from_environment(&b.setup_ends_program);
}

SIMBOARD_API void simboard_set_setup_result(int result) {
    BoardCall call;
    board().setup_result = result;
    // Cleared so that a result set here is returned by setup even if the environment had asked for
    // setup to end the program.
    board().setup_ends_program = false;
}

SIMBOARD_API void simboard_set_recording(int on) {
    BoardCall call;
    simboard::set_recording(board(), on != 0);
}

SIMBOARD_API void simboard_set_sleeping(int on) {
    BoardCall call;
    // The flag is stored inverted, so a zero-filled board sleeps: on = 0 stores true.
    board().sleeping_off = on == 0;
}

SIMBOARD_API size_t simboard_event_count(void) { return count_of(&Board::events); }
SIMBOARD_API uint64_t simboard_events_dropped(void) { return dropped_of(&Board::events); }
SIMBOARD_API int simboard_event_at(size_t index, simboard_event* out) {
    return entry_at(&Board::events, index, out);
}

SIMBOARD_API void simboard_mark(int64_t tag) {
    BoardCall call;
    // A mark belongs to no line, hence -1.
    simboard::record_call(board(), SIMBOARD_CALL_MARK, -1, tag);
}

SIMBOARD_API size_t simboard_change_count(void) { return count_of(changes); }
SIMBOARD_API uint64_t simboard_changes_dropped(void) { return dropped_of(changes); }
SIMBOARD_API int simboard_change_at(size_t index, simboard_change* out) {
    return entry_at(changes, index, out);
}

SIMBOARD_API int simboard_capture(const char* path) {
    if (path == nullptr) {
        return SIMBOARD_ENULL;
    }
    // Refused before capture_arm(), which begins by finishing a capture already armed; a null or
    // empty path thus leaves a running one alone.
    if (*path == '\0') {
        return SIMBOARD_EBADVALUE;
    }
    // No BoardCall here: capture_arm() begins its own and waits between them, and one begun inside
    // another ends the program.
    return simboard::capture_arm(path) ? SIMBOARD_OK : SIMBOARD_EIO;
}

// Takes no BoardCall, for the same reason. With nothing armed it returns SIMBOARD_OK.
SIMBOARD_API int simboard_capture_finish(void) { return simboard::capture_finish(); }

} // extern "C"
