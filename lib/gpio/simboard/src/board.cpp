// SPDX-License-Identifier: MIT
// The board's one instance, its board calls, its clock, its record and its
// hooks.
#include "board.hpp"

#include "callback_set.hpp"

#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

namespace simboard {

namespace {

// Zero-filled static storage with no destructor: nothing runs at load or
// at exit, and the board is there for as long as the process is.
Board g_board;
bool g_powered;

// The board's one lock. An error-checking mutex: a second guard, behind
// the thread's flag (rule 3), against a board call inside another.
pthread_mutex_t g_lock = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

[[noreturn]] void call_inside_call(const char* detail) {
    std::fprintf(stderr, "simboard: a board call inside a board call (%s)\n", detail);
    std::abort();
}

void lock() {
    const int error = pthread_mutex_lock(&g_lock);
    if (error != 0) {
        call_inside_call(strerrordesc_np(error));
    }
}

sigset_t every_signal() {
    sigset_t all;
    sigfillset(&all);
    return all;
}

void block_signals(sigset_t* caller_mask) {
    static const sigset_t all = every_signal(); // made once, at the first call
    pthread_sigmask(SIG_BLOCK, &all, caller_mask);
}

// What a thread has of the board (board_call.hpp): its holds, whether it
// is inside a call, and what it gave up to take the board. In the static
// TLS block (initial-exec), as a few bytes there cost a board call no
// lookup; glibc keeps room for them in libraries loaded by dlopen too.
struct OnBoard {
    int holds;
    bool in_call;
    bool cancel_off;  // it put off its cancellation while it has the board
    int cancel_state; // the caller's, while cancel_off
    sigset_t mask;    // the caller's
};
[[gnu::tls_model("initial-exec")]] thread_local OnBoard t_on_board;

void fork_handlers();

// For the rest of the time the thread has the board.
void cancellation_off(OnBoard& t) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &t.cancel_state);
    t.cancel_off = true;
}

// Rule 1. What the thread had is kept once its signals are blocked: a
// handler that runs before then, board calls and all, has given back
// whatever it took by the time it returns, and none runs after.
// Cancellation is put off for every call of the board's own API, and for
// line calls while a capture listens: only a capture's work can reach a
// cancellation point from a line call. A capture begins and ends in API
// calls, so what a line call finds under the lock holds for the call.
void take_board(OnBoard& t, CallKind kind) {
    block_signals(&t.mask);
    lock();
    if (!g_powered) {
        g_powered = true;
        fork_handlers();
        power_on(g_board);
    }
    t.cancel_off = false;
    if (kind == CallKind::Board || g_board.changes.subscribed()) {
        cancellation_off(t);
    }
}

// Rules 1 and 5: the mask last, where a handler may end the thread. Until
// then signals are blocked, so nothing changes what the thread kept.
void give_board(const OnBoard& t) {
    pthread_mutex_unlock(&g_lock);
    if (t.cancel_off) {
        pthread_setcancelstate(t.cancel_state, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &t.mask, nullptr);
}

// Rule 6. The mask the forker had is kept under the lock, so two threads
// forking at once keep theirs. The child's one thread is the forker under
// another thread id, which an error-checking mutex would not let unlock:
// the child makes a new lock, and takes it where the forker had the board.
sigset_t g_fork_mask;
bool g_fork_had_board;
void before_fork() {
    const OnBoard& t = t_on_board;
    if (t.holds > 0 || t.in_call) {
        g_fork_had_board = true;
        return;
    }
    sigset_t mask;
    block_signals(&mask);
    lock();
    g_fork_mask = mask;
    g_fork_had_board = false;
}
void after_fork_in_parent() {
    if (g_fork_had_board) {
        return;
    }
    const sigset_t mask = g_fork_mask;
    pthread_mutex_unlock(&g_lock);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}
void after_fork_in_child() {
    pthread_mutexattr_t checked;
    pthread_mutexattr_init(&checked);
    pthread_mutexattr_settype(&checked, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&g_lock, &checked);
    pthread_mutexattr_destroy(&checked);
    if (g_fork_had_board) {
        pthread_mutex_lock(&g_lock);
        return;
    }
    pthread_sigmask(SIG_SETMASK, &g_fork_mask, nullptr);
}
void fork_handlers() { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); }

// Rule 4: a call with no room for its changes pauses outside the board,
// the thread as it was before it took the board (its hold's caller), and
// begins again. A handler that runs meanwhile finds the thread holding
// nothing; one that leaves by siglongjmp or ends the thread leaves it so.
void pause_for_room(OnBoard& t, CallKind kind) {
    const int holds = t.holds;
    t.holds = 0;
    t.in_call = false;
    give_board(t);
    const timespec pause{0, 50000};
    nanosleep(&pause, nullptr);
    take_board(t, kind);
    t.holds = holds;
    t.in_call = true;
}

using Hooks = CallbackSet<Hook, 4>;
Hooks g_hooks;

void tell_hooks(const LineNews& news) {
    for (int i = 0; i < Hooks::kCapacity; ++i) {
        const auto slot = g_hooks.at(i);
        if (slot.callback != nullptr) {
            slot.callback(slot.context, news);
        }
    }
}

} // namespace

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

BoardCall::BoardCall(CallKind kind) {
    OnBoard& t = t_on_board;
    if (t.in_call) {
        call_inside_call(t.holds > 0 ? "inside a hold" : "on the same thread");
    }
    if (t.holds == 0) {
        take_board(t, kind);
    } else if (kind == CallKind::Board && !t.cancel_off) {
        cancellation_off(t); // until the hold ends
    }
    t.in_call = true;
    while (!g_board.changes.ready()) {
        pause_for_room(t, kind);
    }
}

BoardCall::~BoardCall() {
    OnBoard& t = t_on_board;
    t.in_call = false;
    if (t.holds == 0) {
        give_board(t);
    }
}

int hold_let_go() {
    OnBoard& t = t_on_board;
    const int holds = t.holds;
    if (holds > 0) {
        t.holds = 0;
        give_board(t);
    }
    return holds;
}

void hold_begin() {
    OnBoard& t = t_on_board;
    if (t.in_call) {
        call_inside_call("a hold begun inside a call");
    }
    if (t.holds == 0) {
        take_board(t, CallKind::Line);
    }
    ++t.holds;
}

void hold_end() {
    OnBoard& t = t_on_board;
    if (t.holds == 0) {
        return; // none to end: a hold left by siglongjmp from its pause
    }
    if (--t.holds == 0) {
        give_board(t);
    }
}

void hold_retake(int depth) {
    if (depth > 0) {
        OnBoard& t = t_on_board;
        take_board(t, CallKind::Line);
        t.holds = depth;
    }
}

Board& board() { return g_board; }

void power_on(Board& b) {
    // Hooks that outlive a reset (a capture) see every line drop to its
    // power-on level, and the record shows it until it is cleared.
    b.recording = true;
    for (int i = 0; i < SIMBOARD_LINES; ++i) {
        b.lines[i] = Line{SIMBOARD_DIR_INPUT, SIMBOARD_PULL_OFF, 0, false, 0, b.lines[i].level};
        settle(b, i);
    }
    for (int i = 0; i < SIMBOARD_LINES; ++i) {
        b.touched[i] = false;
        b.scripted[i].clear();
    }
    b.events.clear();
    b.changes.clear();
    b.setup_result = 0;
    b.setup_ends_program = false;
    b.sleeping_off = false;
    b.start_ns = monotonic_ns();
    b.last_ns = b.start_ns;
}

uint64_t stamp(Board& b) {
    const uint64_t clock = monotonic_ns();
    b.last_ns = clock > b.last_ns ? clock : b.last_ns + 1;
    return b.last_ns;
}

void record_call(Board& b, simboard_call call, int line, int64_t value) {
    if (is_line(line)) {
        b.touched[line] = true;
    }
    // Only a kept record needs the time: with it off, a call costs no clock read.
    if (b.recording) {
        b.events.push(simboard_event{call, line, value, stamp(b)});
    }
}

int level_of(const Line& l) {
    if (l.direction == SIMBOARD_DIR_OUTPUT) {
        return l.latch;
    }
    if (l.driven) {
        return l.drive;
    }
    return l.pull == SIMBOARD_PULL_UP ? 1 : 0;
}

void settle(Board& b, int line) {
    Line& l = b.lines[line];
    const int level = level_of(l);
    const LineNews news{line, level != l.level};
    if (news.level_changed) {
        l.level = level;
        b.touched[line] = true;
    }
    if (b.recording) {
        b.changes.log(line, level, [&b] { return stamp(b); });
    }
    tell_hooks(news);
}

void set_recording(Board& b, bool on) {
    const bool resumed = on && !b.recording;
    b.recording = on;
    if (!resumed) {
        return;
    }
    // Every level that changed while the record was off, as of now.
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        b.changes.log(line, b.lines[line].level, [&b] { return stamp(b); });
    }
}

bool add_hook(Hook hook, void* context) { return g_hooks.add(hook, context); }

void remove_hook(Hook hook, const void* context) { g_hooks.remove(hook, context); }

void detach_peers() {
    const Hooks told = g_hooks;
    g_hooks = Hooks{};
    for (int i = 0; i < Hooks::kCapacity; ++i) {
        const auto slot = told.at(i);
        if (slot.callback != nullptr) {
            slot.callback(slot.context, LineNews{kBoardReset, false});
        }
    }
}

} // namespace simboard
