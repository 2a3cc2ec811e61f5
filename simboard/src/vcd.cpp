// SPDX-License-Identifier: MIT
// simboard_write_vcd: the record's level changes since the last reset as a
// Value Change Dump, written whole or not at all.
#include "board.hpp"
#include "out_file.hpp"
#include "vcd_format.hpp"

#include <cerrno>
#include <unistd.h>

using simboard::Board;
using simboard::board;
using simboard::Guard;

extern "C" {

SIMBOARD_API int simboard_write_vcd(const char* path) {
    if (path == nullptr) {
        return SIMBOARD_ENULL;
    }
    if (*path == '\0') {
        return SIMBOARD_EBADVALUE;
    }
    Guard guard;
    const Board& b = board();
    // Checked before the path is touched, so an incomplete record leaves an existing file as it
    // is.
    if (b.changes.dropped() != 0) {
        simboard::complain(path,
                           "the record holds only the first changes (see "
                           "simboard_changes_dropped); use SIMBOARD_VCD for long runs",
                           0);
        return SIMBOARD_ETOOMANY;
    }
    simboard::Target target;
    if (!simboard::resolve_target(path, target)) {
        return SIMBOARD_EIO;
    }
    // The file has no name until publish links it, so on an earlier failure closing the descriptor
    // discards it.
    const int fd = simboard::open_unnamed(target);
    if (fd < 0) {
        simboard::complain(path, "creating an unnamed file in its folder", errno);
        simboard::close_target(target);
        return SIMBOARD_EIO;
    }
    // Every line starts low at power-on.
    simboard::Writer out(fd);
    const int low[SIMBOARD_LINES] = {};
    simboard::vcd_begin(out, b.touched, low);
    for (size_t i = 0; i < b.changes.size(); ++i) {
        const simboard_change& c = b.changes[i];
        // Times in the dump count from start_ns: with a start of 5000, a change at 5200 is written
        // at 200.
        simboard::vcd_change(out, c.time_ns - b.start_ns, c.line, c.level);
    }
    simboard::vcd_end(out, simboard::stamp(board()) - b.start_ns);
    // The writer keeps its first error and ignores later text, so this one check covers everything
    // put since the header.
    int error = out.flush();
    if (error == 0) {
        error = simboard::publish(fd, target);
    }
    // Must follow publish, which links the file through this open descriptor.
    close(fd);
    simboard::close_target(target);
    if (error != 0) {
        // When publish refuses the target it has already printed why and returns EEXIST; a second
        // message would only repeat it.
        if (error != EEXIST) {
            simboard::complain(path, "writing", error);
        }
        return SIMBOARD_EIO;
    }
    return SIMBOARD_OK;
}

} // extern "C"
