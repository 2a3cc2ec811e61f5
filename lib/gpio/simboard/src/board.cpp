// SPDX-License-Identifier: MIT
// The board's one instance, its lock, its clock, its record and its hooks.
#include "board.hpp"

#include "callback_set.hpp"

#include <atomic>
#include <pthread.h>
#include <ctime>

namespace simboard {

namespace {

// Zero-filled static storage with no destructor: nothing runs at load or
// at exit, and the board is there for as long as the process is.
Board g_board;
bool g_powered;

// The board's lock: the thread that holds it, or 0. A thread that finds it
// holds the lock already goes straight in: a signal handler that calls in
// while its thread is inside a call. Taking the lock is one atomic step, so
// a handler can never find it half-taken (a pthread mutex, which notes its
// owner after taking it, can deadlock there), and only the Guard that took
// it lets it go.
std::atomic<uintptr_t> g_owner;
std::atomic<int> g_waiting; // threads waiting for the lock: only then is a wake-up needed

void take(uintptr_t me) {
    uintptr_t free = 0;
    while (!g_owner.compare_exchange_weak(free, me, std::memory_order_acquire)) {
        if (free != 0) {
            g_waiting.fetch_add(1, std::memory_order_relaxed);
            g_owner.wait(free);
            g_waiting.fetch_sub(1, std::memory_order_relaxed);
        }
        free = 0;
    }
}

void give_back() {
    g_owner.store(0, std::memory_order_seq_cst);
    if (g_waiting.load(std::memory_order_seq_cst) != 0) {
        g_owner.notify_all();
    }
}

uintptr_t self() { return static_cast<uintptr_t>(pthread_self()); }

using Hooks = CallbackSet<Hook, 4>;
Hooks g_hooks;

// Entries of a thread that held the lock already (see reentries()).
std::atomic<unsigned> g_reentries;

// A fork in another thread while one holds the lock would leave the child
// with a lock nobody can release: the lock is taken across every fork, and
// the child, whose one thread is the one that forked, lets it go. A fork
// from a signal handler that interrupted a call of this thread finds the
// lock its own: it neither waits for it (that would never end) nor lets it
// go, since the interrupted call does when it returns, in both processes.
bool g_fork_took;
void lock_before_fork() {
    const uintptr_t me = self();
    g_fork_took = g_owner.load(std::memory_order_relaxed) != me;
    if (g_fork_took) {
        take(me);
    }
}
void unlock_after_fork() {
    if (g_fork_took) {
        give_back();
    }
}

void tell_hooks(const LineNews& news) {
    for (int i = 0; i < Hooks::kCapacity; ++i) {
        const auto slot = g_hooks.at(i);
        if (slot.callback != nullptr) {
            slot.callback(slot.context, news);
        }
    }
}

// What the change record records: the board's lines as they are now.
int model_level(void* /*context*/, int line) { return level_of(g_board.lines[line]); }
uint64_t model_now(void* /*context*/) { return stamp(g_board); }
constexpr Model kModel{model_level, model_now, nullptr};

} // namespace

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

Guard::Guard() {
    const uintptr_t me = self();
    if (g_owner.load(std::memory_order_relaxed) != me) {
        take(me);
        took_ = true;
    } else {
        g_reentries.fetch_add(1, std::memory_order_relaxed);
    }
    if (!g_powered) {
        g_powered = true;
        pthread_atfork(lock_before_fork, unlock_after_fork, unlock_after_fork);
        power_on(g_board);
    }
}

Guard::~Guard() {
    if (took_) {
        give_back();
    }
}

Board& board() { return g_board; }

unsigned reentries() { return g_reentries.load(std::memory_order_relaxed); }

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
    b.last_ns.store(b.start_ns, std::memory_order_relaxed);
}

uint64_t stamp(Board& b) {
    const uint64_t clock = monotonic_ns();
    uint64_t last = load_relaxed(b.last_ns);
    uint64_t now = 0;
    do {
        now = clock > last ? clock : last + 1;
    } while (!b.last_ns.compare_exchange_weak(last, now, std::memory_order_relaxed));
    return now;
}

void record_call(Board& b, simboard_call call, int line, int64_t value) {
    if (is_line(line)) {
        b.touched[line] = true;
    }
    // Only a kept record needs the time: with it off, a call costs no clock read.
    if (b.recording) {
        b.events.push_stamped([&b] { return stamp(b); },
                              [&](uint64_t time) {
                                  return simboard_event{call, line, value, time};
                              });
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
    for (;;) {
        const unsigned seen = reentries();
        const int level = level_of(l);
        const LineNews news{line, level != l.level};
        if (news.level_changed) {
            l.level = level;
            b.touched[line] = true;
        }
        if (b.recording) {
            b.changes.log(line, kModel);
        }
        tell_hooks(news);
        // A signal handler that called in meanwhile may have changed the
        // line after we read it: then we look again, so the line ends as it
        // is, and the hooks are told once more. (The record looks again by
        // itself.)
        if (reentries() == seen || level_of(l) == l.level) {
            return;
        }
    }
}

void set_recording(Board& b, bool on) {
    const bool resumed = on && !b.recording;
    b.recording = on;
    if (!resumed) {
        return;
    }
    // Every level that changed while the record was off, as of now.
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        b.changes.log(line, kModel);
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
