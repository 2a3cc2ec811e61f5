// SPDX-License-Identifier: MIT
// The board's one instance, its lock, its clock, its record and its hooks.
#include "board.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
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

struct HookSlot {
    Hook hook;
    void* context;
};
constexpr int kMaxHooks = 4;
HookSlot g_hooks[kMaxHooks];

// A fork in another thread while one holds the lock would leave the child
// with a lock nobody can release: the lock is taken across every fork, and
// the child, whose one thread is the one that forked, lets it go.
void lock_before_fork() { take(self()); }
void unlock_after_fork() { give_back(); }

void tell_hooks(const LineNews& news) {
    for (const HookSlot& slot : g_hooks) {
        if (slot.hook != nullptr) {
            slot.hook(slot.context, news);
        }
    }
}

// Logs a level the record does not show yet and tells the hooks. What the
// record shows is noted last: a signal handler that calls in while this
// thread is anywhere in between logs the level again rather than never.
void log_and_tell(Board& b, int line, int level, LineNews& news) {
    const bool log = b.recording && level != b.logged_level[line];
    if (log) {
        news.recorded = true;
        news.change = simboard_change{stamp(b), line, level};
        b.changes.push(news.change);
    }
    tell_hooks(news);
    if (log) {
        b.logged_level[line] = level;
    }
}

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

void power_on(Board& b) {
    // Hooks that outlive a reset (a capture) see every line drop to its
    // power-on level.
    for (int i = 0; i < SIMBOARD_LINES; ++i) {
        if (b.lines[i].level != 0) {
            LineNews news{i, true, true, simboard_change{stamp(b), i, 0}};
            b.lines[i].level = 0;
            tell_hooks(news);
        }
    }
    for (int i = 0; i < SIMBOARD_LINES; ++i) {
        b.lines[i] = Line{SIMBOARD_DIR_INPUT, SIMBOARD_PULL_OFF, 0, false, 0, 0};
        b.touched[i] = false;
        b.logged_level[i] = 0;
        b.scripted[i].clear();
    }
    b.events.clear();
    b.changes.clear();
    b.setup_result = 0;
    b.recording = true;
    b.sleeping_off = false;
    b.start_ns = monotonic_ns();
    b.last_ns = b.start_ns;
}

uint64_t stamp(Board& b) {
    uint64_t now = monotonic_ns();
    if (now <= b.last_ns) {
        now = b.last_ns + 1;
    }
    b.last_ns = now;
    return now;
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
    LineNews news{line, level != l.level, false, {}};
    if (news.level_changed) {
        l.level = level;
        b.touched[line] = true;
    }
    log_and_tell(b, line, level, news);
}

void set_recording(Board& b, bool on) {
    const bool resumed = on && !b.recording;
    b.recording = on;
    if (!resumed) {
        return;
    }
    // Every level that changed while the record was off, as of now.
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        if (b.lines[line].level != b.logged_level[line]) {
            LineNews news{line, true, false, {}};
            log_and_tell(b, line, b.lines[line].level, news);
        }
    }
}

bool add_hook(Hook hook, void* context) {
    HookSlot* free_slot = nullptr;
    for (HookSlot& slot : g_hooks) {
        if (slot.hook == hook && slot.context == context) {
            return true;
        }
        if (slot.hook == nullptr && free_slot == nullptr) {
            free_slot = &slot;
        }
    }
    if (free_slot == nullptr) {
        return false;
    }
    *free_slot = HookSlot{hook, context};
    return true;
}

void remove_hook(Hook hook, const void* context) {
    std::replace_if(
        std::begin(g_hooks), std::end(g_hooks),
        [&](const HookSlot& slot) { return slot.hook == hook && slot.context == context; },
        HookSlot{});
}

} // namespace simboard
