// SPDX-License-Identifier: MIT
// simboard_write_vcd: the record's level changes since the last reset as a
// Value Change Dump, written as a capture is (vcd_writer.hpp): complete, or
// removed with one message.
#include "board.hpp"
#include "names.hpp"
#include "vcd_writer.hpp"

using simboard::Board;
using simboard::board;
using simboard::BoardCall;

extern "C" {

SIMBOARD_API int simboard_write_vcd(const char* path) {
    if (path == nullptr) {
        return SIMBOARD_ENULL;
    }
    if (*path == '\0') {
        return SIMBOARD_EBADVALUE;
    }
    // Whole or not at all, a cancel of the thread included: a board call
    // puts cancellation off until it returns (board_call.hpp, rule 1).
    BoardCall call;
    Board& b = board();
    const auto& changes = b.changes.record();
    if (changes.dropped() != 0) {
        simboard::complain(path,
                           "the record holds only the first changes (see "
                           "simboard_changes_dropped); use SIMBOARD_VCD for long runs",
                           0);
        return SIMBOARD_ETOOMANY;
    }
    // One at a time, under the board's lock; it must be whole, or it is
    // removed.
    static simboard::VcdWriter file;
    const int low[SIMBOARD_LINES] = {}; // every line starts low at power-on
    static char header[simboard::kVcdHeaderBytes];
    simboard::vcd_header(header, b.touched, low, simboard::line_name);
    if (!simboard::vcd_writer_open(file, path, header)) {
        return SIMBOARD_EIO;
    }
    for (size_t i = 0; i < changes.size(); ++i) {
        const simboard_change& c = changes[i];
        simboard::vcd_writer_change(file, c.time_ns - b.start_ns, c.line, c.level);
    }
    return simboard::vcd_writer_close(file, simboard::stamp(board()) - b.start_ns, nullptr, true);
}

} // extern "C"
