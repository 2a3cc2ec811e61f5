// SPDX-License-Identifier: MIT
// A board call, a hold, and the simulated board's concurrency rules, which
// every other file of libsimboard keeps and points to:
//
// 1. Every public entry of libsimboard (the six GPIO calls and the board's
//    own API) is one board call: a BoardCall lives for its whole body. Out
//    of a hold, it blocks every blockable signal of its thread, takes the
//    board's one lock and puts off thread cancellation; it gives back the
//    lock, then the caller's cancellation state, then the caller's signal
//    mask. A line call puts off cancellation only while a capture listens:
//    nothing else a line call runs is a cancellation point, and the two
//    atomic updates are a tenth of its cost. A signal that arrives during a call is delivered when
//    the call returns, so a signal handler's board calls run whole, between two calls of the code
//    it interrupted, never inside one; threads take turns. No cancellation point acts inside a
//    call.
// 2. A hold (simboard_hold_begin/end, gpio_hold.hpp) is a run of board calls
//    of one thread taken as one: its outermost begin takes the board as a
//    call does (cancellation off, signals blocked, the lock), its outermost
//    end gives it back, and the calls inside take and give nothing. Holds
//    nest, counted per thread. A signal that arrives during a hold is
//    delivered at its end: the library holds the board for a byte, so a
//    handler runs between bytes. Code inside a hold must not block, sleep,
//    wait on a thread that calls the board, start or end a capture, or end
//    the program; the board's own waits (rule 4) let go of the hold.
// 3. Inside a call nothing takes the lock or the mask again. A hook that a
//    change fires (the SPI peer driving the data line) and a subscriber of
//    the record use the board's internal functions, and what they change is
//    part of the call that fired them. A BoardCall or a hold begun inside a
//    call is a fault of ours: a flag of the thread sees it, in a hold too,
//    and it ends the program with one message.
// 4. Nothing that can wait runs while the board is taken. The millisecond
//    delay sleeps after its call, and the capture's start and end wait
//    outside any call: each lets go of the thread's hold around its wait
//    (hold_let_go, hold_retake). A subscriber with no room for a call's
//    changes (the capture, while its recorder falls behind) makes the call
//    give back the lock, the cancellation state and the mask (the hold's
//    too), pause, and begin again; so a stalled recorder never leaves the
//    program deaf to Ctrl-C, and a thread cancelled or ended by a handler
//    in that pause leaves the lock free. The one wait while the board is
//    taken is for the lock itself, which another thread holds only for a
//    call or a hold.
// 5. The caller's mask comes back last: a handler that ends its thread
//    (pthread_exit, or a cancel acted on inside it) unwinds from there,
//    with the board already given back. libsimboard is built without
//    exceptions, so its frames have no handler tables and such an unwind
//    passes through them wherever the signal landed (a table's frame
//    would end the program, "terminate called without an active
//    exception"); nothing of the board is undone on the way, as no such
//    unwind starts while the thread has the board.
// 6. A fork takes the board across it, unless the forking thread has it
//    already (a fork inside a hold), so the child starts with a board as
//    whole as the parent's: the child's lock is made anew, free, or held by
//    its one thread as the parent's thread held it, and its mask is the
//    one the parent's thread had.
#pragma once

#include <csignal>

namespace simboard {

// A line call (the six GPIO calls) or a call of the board's own API: the
// first puts off cancellation only while a capture listens (rule 1).
enum class CallKind { Line, Board };

class BoardCall {
  public:
    explicit BoardCall(CallKind kind = CallKind::Board);
    ~BoardCall();
    BoardCall(const BoardCall&) = delete;
    BoardCall& operator=(const BoardCall&) = delete;
};

// Rule 2: the thread's hold, nested. An end with no hold does nothing.
void hold_begin();
void hold_end();

// Rule 4: gives back this thread's hold, if it has one, for a wait, and
// returns how deep it was; hold_retake() takes it again after the wait.
// Plain calls, not a guard: a thread cancelled in the wait must not take
// the board again on its way out.
int hold_let_go();
void hold_retake(int depth);

} // namespace simboard
