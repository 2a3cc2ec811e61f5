// SPDX-License-Identifier: MIT
// A Value Change Dump written as it goes: the header first, then whole
// changes appended in batches, each batch written at the end of what this
// writer wrote, after a check that the file is still the one it created.
//
// What keeps such a file true at every instant:
//  - Only whole changes are ever written, a page at a time, and no change
//    crosses from one page into the next (the rest of a page that cannot
//    hold the next change is a blank line): the kernel shows a reader a
//    write within one page whole or not at all, so a reader (a logic
//    analyser's program, `tail -f`) always sees a file that ends after a
//    whole change.
//  - The header has a fixed size and is rewritten in place when the file
//    ends well, to declare only the lines that took part: the changes'
//    identifiers do not move.
//  - A write that fails (a full disk, a size limit) stops the file where
//    its last whole change ends: what came before is kept, and one message
//    says where it stopped and why.
//  - A file that someone else cut, wrote over, replaced or removed is no
//    longer written at all: one message says so, and the program goes on.
//
// No mapping of the file, and nothing grown ahead: a file cut short under
// the writer can cost it a failed check, never a signal.
#pragma once

#include "out_file.hpp"
#include "vcd_format.hpp"

#include <cstddef>
#include <cstdint>

namespace simboard {

struct VcdWriter {
    Target target;
    int fd = -1;
    bool writing = false; // open, and nothing has stopped it
    uint64_t size = 0;    // bytes written: the file's length while it is ours
    uint64_t changes = 0; // changes in the file
    uint64_t last = 0;    // the offset of the last of them
    size_t used = 0;      // bytes waiting in `batch`
    char batch[size_t{1} << 16];
};

// Opens the file `path` names (resolved now), locks it and writes the
// header. False after one message on standard error (nothing is left).
bool vcd_writer_open(VcdWriter& w, const char* path, const char (&header)[kVcdHeaderBytes]);

// Adds a change, at `offset_ns` from the file's time 0, to the batch; a full
// batch is written first.
void vcd_writer_change(VcdWriter& w, uint64_t offset_ns, int line, int level);

// Writes the batch. False once the file is no longer written.
bool vcd_writer_flush(VcdWriter& w);

// Ends the file: the batch, the end time and, given one, the header that
// replaces the first. SIMBOARD_OK, or SIMBOARD_EIO when the file was
// stopped at some point (and said so); `remove_unless_whole` then removes
// it, for a file that must be whole or not be at all.
int vcd_writer_close(VcdWriter& w, uint64_t end_offset, const char (*header)[kVcdHeaderBytes],
                     bool remove_unless_whole);

// Ends the file where its last whole change ends, for `why` (no '#' in
// it): a comment that says why at that point, and an end time just after,
// and one message on standard error. SIMBOARD_EIO.
int vcd_writer_close_stopped(VcdWriter& w, const char* why);

// Lets go of the file without touching it.
void vcd_writer_forget(VcdWriter& w);

} // namespace simboard
