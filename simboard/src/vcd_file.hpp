// SPDX-License-Identifier: MIT
// A Value Change Dump that is the file itself as it grows: its header is
// written when it starts, and every change goes straight into the file's
// pages through a shared mapping, so whatever ends the program (a crash,
// SIGKILL) the file holds every change made before it. No temporary file,
// no conversion at the end, nothing linked into place.
//
// What keeps such a file true at every instant:
//  - Every change takes one slot of the same size, at the place the change
//    has in the board's record: the file is in the record's order, which is
//    time order, however signal handlers that call in interleave changes.
//  - The file only ever grows by appended blank lines, so a slot not (yet)
//    written is blank, never NUL bytes that would stop a reader.
//  - A change is written in an order in which every step leaves the file
//    readable as it was, plus at most a token a reader skips: first its
//    time digits and its line's identifier, then the '#' that makes the
//    digits a time, last its level.
//
// When it ends well, the header is rewritten to declare only the lines
// that took part, an end time follows the last change, and the blank tail
// is cut off. When it cannot be written (a full disk, a size limit), it is
// removed with one message: no part of it is left.
#pragma once

#include "fixed_log.hpp"
#include "out_file.hpp"
#include "vcd_format.hpp"

#include <atomic>
#include <cstdint>

namespace simboard {

struct VcdFile {
    Target target;
    int fd = -1;
    char* map = nullptr;         // the whole file's reserved span, shared
    uint64_t span = 0;           // bytes of address space it may grow into
    bool writing = false;        // open, and nothing has failed
    bool full = false;           // the span is used up: later changes are left out
    std::atomic<uint64_t> ready; // bytes in the file
    std::atomic<int> placing;    // changes being written, interrupted ones included
};

// Opens the file `path` names (resolved now) and writes its header. False
// after one message on standard error.
bool vcd_open(VcdFile& f, const char* path, const bool (&declared)[SIMBOARD_LINES],
              const int (&initial)[SIMBOARD_LINES]);

// Writes a change into slot `slot`, at `offset_ns` from the file's time 0.
// False once the file is not written. Writing a slot again with the same
// change leaves it as it was: a change half-written by a call that a signal
// handler interrupted can be written whole by the handler.
bool vcd_put_change(VcdFile& f, uint64_t slot, uint64_t offset_ns, int line, int level);

// Ends the file well: the end time in slot `end_slot`, after the last
// change, the header for `declared`, the blank tail cut. Returns 0, or
// SIMBOARD_EIO after one message (the file is then removed).
int vcd_close(VcdFile& f, uint64_t end_slot, uint64_t end_offset,
              const bool (&declared)[SIMBOARD_LINES], const int (&initial)[SIMBOARD_LINES]);

// Lets go of the file without touching it: a forked child's copy.
void vcd_forget(VcdFile& f);

} // namespace simboard
