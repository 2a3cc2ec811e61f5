// SPDX-License-Identifier: MIT
// The capture's recorder, seen from the program: starting it, ringing it,
// telling whether it has gone, and reaping it (its work: recording.hpp).
//
// It runs an image of its own, simboard-rec, installed beside the board
// (libexec/simboard/), started with the program's signals blocked and an
// empty environment, holding none of the program's descriptors but the
// file, its folder, the ring's memory file, a descriptor of the program
// (pidfd) and standard error, and no copy of the program's memory. A small
// starter, the program's child with no exit signal and in the program's
// own memory, starts it as its own child and waits for it: neither ever
// shows to the program's wait() or SIGCHLD, and the capture reaps the
// starter at its end, which "the recorder" means here. Where the image
// cannot be found or run (an emulator), the recorder is a clone of the
// program that runs the same code, with the same signals and descriptors.
#pragma once

#include "capture_ring.hpp"
#include "vcd_writer.hpp"

namespace simboard {

// Whether a recorder may be started here: not once the program has made
// its children start in a PID namespace of their own, where the first
// would be the namespace's init (else one message).
bool recorder_may_start(const char* shown);

// Starts the recorder on `ring` (mapped from the memory file `ring_fd`, or
// anonymous when that is -1: then the recorder is a clone) and
// `writer` (open, its header written), which it takes over. False after
// one message on standard error; the program's own descriptors are left to
// the caller.
bool recorder_start(Ring& ring, int ring_fd, const VcdWriter& writer);

// Whether the recorder's start failed: it has ended before it was at work
// (an exec refused, an image that is no program or dies at once).
bool recorder_start_failed(const Ring& ring);

// After a start that failed, reaps what was started and starts a clone of
// the program on the same ring, which still holds every change put:
// whether it started (else one message).
bool recorder_start_again(Ring& ring, const VcdWriter& writer);

// Whether the recorder is at work and alone holds what it was handed (its
// starter has let go of its copies), or has ended.
bool recorder_settled(const Ring& ring);

// Wakes the recorder to look at the ring now.
void recorder_poke(Ring& ring);

// Whether the recorder has ended (a zombie that nobody reaped included).
bool recorder_gone(const Ring& ring);

// Reaps the recorder, once it has ended (waiting for it when `ending`);
// whether it is reaped.
bool recorder_reap(const Ring& ring, bool ending);

} // namespace simboard
