// SPDX-License-Identifier: MIT
// The capture's recorder, seen from the program: starting it, ringing it,
// telling whether it has gone, and reaping it (its work: recording.hpp).
//
// It is a child of the program that the program's wait() and SIGCHLD never
// see (its exit signal is none), which the capture reaps itself at its end.
// It runs an image of its own, simboard-rec, installed beside the board
// (libexec/simboard/), started with the program's signals blocked and an
// empty environment, holding none of the program's descriptors but the
// file, its folder, the ring's memory file and standard error, and no copy
// of the program's memory. Where that image cannot be found or run (an
// emulator without binfmt support), the recorder is a clone of the
// program that runs the same code, with the same signals and descriptors.
#pragma once

#include "capture_ring.hpp"
#include "vcd_writer.hpp"

namespace simboard {

// Starts the recorder on `ring` (mapped from the memory file `ring_fd`, or
// anonymous when that is -1: then the recorder is a clone) and
// `writer` (open, its header written), which it takes over. False after
// one message on standard error; the program's own descriptors are left to
// the caller.
bool recorder_start(Ring& ring, int ring_fd, const VcdWriter& writer);

// Wakes the recorder to look at the ring now.
void recorder_poke(Ring& ring);

// Whether the recorder has ended (a zombie that nobody reaped included).
bool recorder_gone(const Ring& ring);

// Reaps the recorder, once it has ended (waiting for it when `ending`).
void recorder_reap(const Ring& ring, bool ending);

} // namespace simboard
