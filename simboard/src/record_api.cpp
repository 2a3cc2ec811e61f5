// The board API's control of the whole board and its record.
#include "board.hpp"

using simboard::Board;
using simboard::board;

extern "C" {

// The texts are string literals: they stay valid for the whole run and the caller must not free
// them.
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

SIMBOARD_API void simboard_reset(void) { simboard::power_on(board()); }

// Replaces the value that arm_from_environment stored when the board was loaded.
SIMBOARD_API void simboard_set_setup_result(int result) { board().setup_result = result; }

SIMBOARD_API void simboard_set_recording(int on) { board().recording = on != 0; }

SIMBOARD_API size_t simboard_event_count(void) { return board().events.size(); }

// Valid indexes run from 0 to the count less one: with 3 events, index 3 gives SIMBOARD_ERANGE. On
// an error, out is left untouched.
SIMBOARD_API int simboard_event_at(size_t index, simboard_event* out) {
    if (out == nullptr) {
        return SIMBOARD_ENULL;
    }
    const Board& b = board();
    if (index >= b.events.size()) {
        return SIMBOARD_ERANGE;
    }
    *out = b.events[index];
    return SIMBOARD_OK;
}

// A mark belongs to no line, hence the -1, which lies outside the board's 0 to 63.
SIMBOARD_API void simboard_mark(int64_t tag) {
    simboard::record_call(board(), SIMBOARD_CALL_MARK, -1, tag);
}

// Counts stored changes only; ones dropped from a full record are not included.
SIMBOARD_API size_t simboard_change_count(void) { return board().changes.size(); }

// The time handed out is the recorded one, not counted from the reset; simboard_write_vcd
// subtracts start_ns for that.
SIMBOARD_API int simboard_change_at(size_t index, simboard_change* out) {
    if (out == nullptr) {
        return SIMBOARD_ENULL;
    }
    const Board& b = board();
    if (index >= b.changes.size()) {
        return SIMBOARD_ERANGE;
    }
    *out = b.changes[index];
    return SIMBOARD_OK;
}

} // extern "C"
