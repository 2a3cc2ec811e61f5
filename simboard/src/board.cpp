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
    for (const HookSlot& slot : g_hooks) {
        if (slot.hook != nullptr) {
            slot.hook(slot.context, news);
        }
    }
}

// Notes that the record's change at `place` puts the line at `level`,
// unless a later place shows the line already.
void show(Board& b, int line, uint64_t place, int level) {
    const uint64_t mine = ((place + 1) << 1) | static_cast<unsigned>(level);
    uint64_t now = load_relaxed(b.shown[line]);
    while ((now >> 1) < place + 1 &&
           !b.shown[line].compare_exchange_weak(now, mine, std::memory_order_relaxed)) {
    }
}

uint64_t tag_of_depth(int depth) {
    return static_cast<uint64_t>(depth < kMaxDepth ? depth : kMaxDepth) + 1;
}

} // namespace

// A pending change holds its place once its call's claim succeeded. Until
// that call notes so itself, the ticket tells: right after the claim it
// names the place after it and the call's depth. Whoever first sees that
// notes it, before it claims anything of its own (which changes the
// ticket).
bool pending_claimed(Board& b, int depth) {
    Pending& p = b.pending[depth];
    if (!p.active) {
        return false;
    }
    if (!p.claimed) {
        const uint64_t now = load_relaxed(b.changes.ticket());
        p.claimed = ChangeLog::place_of(now) == p.place + 1 &&
                    ChangeLog::tag_of(now) == tag_of_depth(depth);
    }
    return p.claimed;
}

namespace {

// The level the record shows last for a line, as calls at depths below
// `depth` leave it: the latest of its published change and the changes
// those calls have claimed places for but not yet published.
int last_level(Board& b, int line, int depth) {
    const uint64_t shown = load_relaxed(b.shown[line]);
    uint64_t latest = shown >> 1; // place + 1, 0 for none
    int level = static_cast<int>(shown & 1u);
    for (int d = 0; d < depth && d < kMaxDepth; ++d) {
        const Pending& p = b.pending[d];
        if (pending_claimed(b, d) && p.line == line && p.place + 1 > latest) {
            latest = p.place + 1;
            level = p.level;
        }
    }
    return level;
}

// Logs the line's level, unless the record shows it already, at a place and
// a time claimed together (the time is taken before the claim, and a claim
// that anyone else's came before fails and is made again with a later
// time), so the record is in time order and the capture, which writes each
// change at its place, is too.
//
// A signal handler may call in anywhere in here and log changes of its own.
// The level and what the record shows are read afresh before every claim,
// and every call notes in `pending` the change it is about to claim before
// it claims it, so that neither a handler nor the call it interrupted logs
// a level the record already shows, whichever comes first: a handler that
// comes in between a call's claim and the record showing its change learns
// of the change from `pending` (pending_claimed tells whether the claim was
// made); one that takes the place first makes the claim fail and be tried
// again. A capture that a handler ends writes the changes still pending
// (for_each_untold_change). The fences keep the compiler from moving
// across the claim the plain stores a signal handler reads.
bool log_change(Board& b, int line, LineNews& news, int depth) {
    Pending* mine = depth < kMaxDepth ? &b.pending[depth] : nullptr;
    std::atomic<uint64_t>& ticket = b.changes.ticket();
    const uint64_t tag = tag_of_depth(depth);
    for (;;) {
        uint64_t seen = load_relaxed(ticket);
        const uint64_t at = ChangeLog::place_of(seen);
        const uint64_t time = stamp(b);
        const int level = level_of(b.lines[line]);
        if (last_level(b, line, depth) == level) {
            if (mine != nullptr) {
                mine->active = false;
            }
            return false;
        }
        if (mine != nullptr) {
            // Noted field by field with `active` last: a handler that comes
            // in half-way must not read another change's place as this one's.
            mine->active = false;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            *mine = Pending{false, false, line, level, at, time};
            std::atomic_signal_fence(std::memory_order_seq_cst);
            mine->active = true;
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (ticket.compare_exchange_strong(seen, ChangeLog::ticket_for(at + 1, tag),
                                           std::memory_order_relaxed)) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (mine != nullptr) {
                mine->claimed = true;
            }
            show(b, line, at, level);
            news.recorded = true;
            news.place = at;
            news.change = simboard_change{time, line, level};
            b.changes.put(at, news.change);
            return true;
        }
    }
}

void log_and_tell(Board& b, int line, LineNews& news) {
    const int depth = b.depth++;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (b.recording) {
        log_change(b, line, news, depth);
    }
    tell_hooks(news);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (depth < kMaxDepth) {
        b.pending[depth].active = false;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    --b.depth;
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
        LineNews news{line, level != l.level, false, 0, {}};
        if (news.level_changed) {
            l.level = level;
            b.touched[line] = true;
        }
        log_and_tell(b, line, news);
        // A signal handler that called in meanwhile may have changed the
        // line after we read it: then we look again, so the line and the
        // record end as they are, and the hooks are told once more.
        const bool settled =
            level_of(l) == l.level && (!b.recording || last_level(b, line, b.depth) == l.level);
        if (reentries() == seen || settled) {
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
        if (b.lines[line].level != last_level(b, line, b.depth)) {
            LineNews news{line, true, false, 0, {}};
            log_and_tell(b, line, news);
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
