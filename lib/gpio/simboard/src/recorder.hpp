// SPDX-License-Identifier: MIT
// The capture's recorder: a small process of its own that takes the changes
// the program puts into the shared ring and writes them to the file (a
// VcdWriter), so that the program's own memory holds nothing the file
// lacks, and whatever ends the program (a crash, SIGKILL, _exit, exec) the
// recorder still writes every change it put, then ends the file and goes.
//
// It is started by a double clone that runs none of the program's fork
// handlers, and is no child of the program: the program's wait() and
// SIGCHLD never see it. It leaves the program's session (a Ctrl-C at the
// terminal is not for it), holds none of the program's descriptors but the
// file, its folder and standard error (where it says what went wrong), and
// takes no lock of the program's: everything it calls is a plain system
// call or our own code.
#pragma once

#include "capture_ring.hpp"
#include "vcd_writer.hpp"

namespace simboard {

// Starts the recorder on `ring` and `writer` (open, its header written),
// which it takes over. False after one message on standard error; the
// program's own copy of the writer's descriptors is left to the caller.
bool recorder_start(Ring& ring, const VcdWriter& writer);

// Wakes the recorder to look at the ring now.
void recorder_poke(Ring& ring);

} // namespace simboard
