// SPDX-License-Identifier: MIT
// A board call, and the simulated board's concurrency rules, which every
// other file of libsimboard keeps and points to:
//
// 1. Every public entry of libsimboard (the six GPIO calls and the board's
//    own API) is one board call: a BoardCall lives for its whole body. It
//    blocks every blockable signal of its thread, then takes the board's
//    one lock; it gives back the lock, then the caller's signal mask. A
//    signal that arrives during a call is delivered when the call returns,
//    so a signal handler's board calls run whole, between two calls of the
//    code it interrupted, never inside one; threads take turns.
// 2. Inside a call nothing takes the lock or the mask again. A hook that a
//    change fires (the SPI peer driving the data line) and a subscriber of
//    the record use the board's internal functions, and what they change is
//    part of the call that fired them. A BoardCall inside a call is a fault
//    of ours: it ends the program with a message.
// 3. Nothing that can wait runs inside a call. The millisecond delay sleeps
//    after its call; the capture's start and end wait for its recorder
//    outside one; and a subscriber with no room for a call's changes (the
//    capture, while its recorder falls behind) makes the call give back
//    the lock and the mask, pause, and begin again. So
//    a stalled recorder never leaves the program deaf to Ctrl-C. The one
//    wait inside a call is for the lock itself, which another thread holds
//    only for a call.
// 4. A fork takes the lock, signals blocked, across it, so the child
//    starts with the lock free and a board as whole as the parent's.
#pragma once

#include <csignal>

namespace simboard {

class BoardCall {
  public:
    BoardCall();
    ~BoardCall();
    BoardCall(const BoardCall&) = delete;
    BoardCall& operator=(const BoardCall&) = delete;

  private:
    sigset_t caller_mask_;
};

} // namespace simboard
