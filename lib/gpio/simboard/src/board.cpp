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

// The board's one lock. An error-checking mutex, so that a board call made
// inside another on the same thread (a fault of ours: rule 2) ends the
// program with a message instead of hanging it.
pthread_mutex_t g_lock = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

void lock() {
    const int error = pthread_mutex_lock(&g_lock);
    if (error != 0) {
        std::fprintf(stderr, "simboard: a board call inside a board call (%s)\n",
                     strerrordesc_np(error));
        std::abort();
    }
}

void block_signals(sigset_t* caller_mask) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, caller_mask);
}

// Rule 4: the forking thread holds the lock across the fork; the mask it
// had is kept under the lock, so two threads forking at once keep theirs.
// The child's one thread is the forker under another thread id, which an
// error-checking mutex would not let unlock: the child makes a new lock.
sigset_t g_fork_mask;
void before_fork() {
    sigset_t mask;
    block_signals(&mask);
    lock();
    g_fork_mask = mask;
}
void after_fork_in_parent() {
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
    pthread_sigmask(SIG_SETMASK, &g_fork_mask, nullptr);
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

BoardCall::BoardCall() {
    for (;;) {
        block_signals(&caller_mask_);
        lock();
        if (!g_powered) {
            g_powered = true;
            pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
            power_on(g_board);
        }
        if (g_board.changes.ready()) {
            return;
        }
        // Rule 3: the pause is outside the board, signals as the caller has
        // them.
        pthread_mutex_unlock(&g_lock);
        pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
        const timespec pause{0, 50000};
        nanosleep(&pause, nullptr);
    }
}

BoardCall::~BoardCall() {
    pthread_mutex_unlock(&g_lock);
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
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
