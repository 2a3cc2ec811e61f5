// SPDX-License-Identifier: MIT
#include "capture.hpp"

#include "board.hpp"
#include "capture_ring.hpp"
#include "names.hpp"
#include "recorder_life.hpp"
#include "vcd_writer.hpp"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simboard {

namespace {

struct Capture {
    bool armed;
    bool given_up; // the program stopped putting changes (said why)
    pid_t owner;
    uint64_t origin; // time 0 of the capture
    uint64_t put;    // changes put into the ring
    bool wired[SIMBOARD_LINES];
    int initial[SIMBOARD_LINES];
    unsigned long long device, inode; // the file's
    Ring* ring;
    RecorderWait for_room; // while calls find no room in the ring
    bool no_answer;        // given up on a recorder that took nothing for kNoAnswerNs
};

Capture g_capture;
VcdWriter g_writer; // the program's copy, until the recorder has taken it over
bool g_fork_handler;

void say_stopped(const char* shown, const char* why) {
    say("simboard: the capture at %s stopped: %s; later changes are not in it\n", shown, why);
}

void give_up(Capture& c, const char* why) {
    if (!c.given_up) {
        c.given_up = true;
        say_stopped(g_writer.target.shown, why);
    }
}

bool settle_start(Capture& c);

// The record's subscriber: puts each change into the next slot of the ring,
// which ready() kept room for.
void put(void* /*context*/, const simboard_change& change) {
    Capture& c = g_capture;
    c.wired[change.line] = true;
    Ring& r = *c.ring;
    if (c.given_up || r.phase.load(std::memory_order_relaxed) >= kStopped) {
        return; // said why
    }
    if (c.put - r.taken.load(std::memory_order_acquire) >= kRingSlots) {
        give_up(c, "a board call made more changes than its ring keeps room for");
        return;
    }
    r.slots[c.put % kRingSlots] = RingSlot{change.time_ns - c.origin, change.line, change.level};
    r.put.store(++c.put, std::memory_order_release);
    // Rule 5: the put is seen before `dozing` is read.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (r.dozing.load(std::memory_order_relaxed) != 0) {
        recorder_poke(r);
    }
}

// Before every board call: room for its changes, or a call that waits
// outside the board until the recorder has made some (board_call.hpp).
bool ready(void* /*context*/) {
    Capture& c = g_capture;
    Ring& r = *c.ring;
    if (c.given_up || r.phase.load(std::memory_order_relaxed) >= kStopped ||
        c.put - r.taken.load(std::memory_order_acquire) + kMostChangesACall <= kRingSlots) {
        c.for_room = RecorderWait{};
        return true;
    }
    if (!settle_start(c)) {
        recorder_poke(r);
        return false; // a start that failed is followed by another
    }
    switch (c.for_room.look(r)) {
    case RecorderWait::kGone: give_up(c, "its recorder process was ended"); return true;
    case RecorderWait::kSilent:
        give_up(c, "its recorder process does not answer");
        c.no_answer = true;
        return true;
    case RecorderWait::kWaiting: break;
    }
    recorder_poke(r);
    return false;
}

constexpr Subscriber kSubscriber{put, ready};

void disarm(Capture& c) {
    board().changes.unsubscribe(&kSubscriber, nullptr);
    c.armed = false;
}

// A forked child has a copy of the capture; the parent's file is not its,
// nor the copies of its descriptors the parent holds until its recorder's
// start is settled.
void forget_in_child() {
    Capture& c = g_capture;
    if (c.armed && c.owner != getpid()) {
        disarm(c);
        munmap(c.ring, sizeof(Ring));
        c.ring = nullptr;
        vcd_writer_forget(g_writer);
    }
}

// Inside a call: once the recorder's start is settled, the program lets go
// of its copies of the file's descriptors, which it keeps until then so
// that a start that failed (an exec refused, an image that is no program
// or dies at once) is followed by a clone of the program that records
// instead, on the same ring, which holds every change put meanwhile.
// Whether it is settled.
bool settle_start(Capture& c) {
    if (g_writer.fd < 0) {
        return true;
    }
    Ring& r = *c.ring;
    if (!recorder_settled(r)) {
        if (!recorder_gone(r)) {
            return false;
        }
        // Gone before it was at work (looked at after it was gone): a start
        // that failed. One that ended at work is the watch's to tell.
        if (recorder_start_failed(r) && !recorder_start_again(r, g_writer)) {
            give_up(c, "its recorder could not be started");
        }
    }
    vcd_writer_forget(g_writer);
    return true;
}

// The recorder's start, waited for outside the board (a moment; 10 s at
// most): then the recorder is at work and the only process that holds the
// file, which the ring holds the first changes for meanwhile. Each look is
// a call, so an end of the capture by another thread meanwhile is seen.
// After the bound the program lets go of the file all the same.
void await_start(const Ring* ring) {
    RecorderWait start;
    for (;;) {
        {
            BoardCall call;
            Capture& c = g_capture;
            if (c.ring != ring || !c.armed || settle_start(c)) {
                return;
            }
            // Rule 6 (one that is gone is a start that failed, above).
            if (start.look(*c.ring) == RecorderWait::kSilent) {
                vcd_writer_forget(g_writer);
                return;
            }
        }
        RecorderWait::pause();
    }
}

void initial_header(char (&out)[kVcdHeaderBytes], const int (&initial)[SIMBOARD_LINES]) {
    bool every[SIMBOARD_LINES];
    for (bool& line : every) {
        line = true; // which lines take part is known at the end
    }
    vcd_header(out, every, initial, line_name);
}

// The ring's memory file, which an image of the recorder's own can map;
// -1 where none can be had, such as under a file size limit smaller than
// the ring (its SIGXFSZ held, as the capture's writes hold it):
// the ring is then anonymous, shared with a recorder that is a clone.
int ring_file() {
    const int fd = memfd_create("simboard-ring", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const FileSizeSignalHeld held;
    if (ftruncate(fd, sizeof(Ring)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Where to ask for the ring: a place of its own each time, even where the
// program's addresses are not randomised (as gdb runs programs), because
// the recorder tells the program's exec by the ring's mapping at its
// address (recorder_life.hpp, rule 3): an image exec'd from this one would
// otherwise map its own ring at the same place. A page up to 16 GiB below
// where the kernel would put it now: free in every 64-bit process (a
// fixed range is not: AddressSanitizer's shadow, or a runtime's own
// reservation, may cover it); only a hint, which the kernel passes over
// when it is taken. None on a 32-bit system, whose address space is too
// small to scatter.
void* ring_address() {
    if constexpr (sizeof(void*) < 8) {
        return nullptr;
    } else {
        const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        void* const probe = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (probe == MAP_FAILED) {
            return nullptr;
        }
        munmap(probe, page);
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
            random = monotonic_ns() ^ (static_cast<uint64_t>(getpid()) << 32);
        }
        const auto below = std::bit_cast<uintptr_t>(probe);
        const uint64_t span = uint64_t{1} << 34;
        const uint64_t room = (sizeof(Ring) + page - 1) / page * page + page;
        if (below < span + room) {
            return nullptr;
        }
        // The same size here: an address made of a number, for a hint only.
        return std::bit_cast<void*>(
            static_cast<uintptr_t>((below - room - random % span) / page * page));
    }
}

// Arms the capture, inside a board call, none being armed.
bool arm(Capture& c, const char* path) {
    const Board& b = board();
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        c.wired[line] = false;
        c.initial[line] = b.lines[line].level;
    }
    if (!recorder_may_start(path)) {
        return false;
    }
    static char header[kVcdHeaderBytes];
    initial_header(header, c.initial);
    if (!vcd_writer_open(g_writer, path, header)) {
        return false;
    }
    struct stat st {};
    fstat(g_writer.fd, &st);
    c.device = st.st_dev;
    c.inode = st.st_ino;
    const int ring_fd = ring_file();
    void* const at = ring_address();
    void* shared =
        ring_fd >= 0
            ? mmap(at, sizeof(Ring), PROT_READ | PROT_WRITE, MAP_SHARED, ring_fd, 0)
            : mmap(at, sizeof(Ring), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        complain(g_writer.target.shown, "making room for its changes", errno);
        if (ring_fd >= 0) {
            close(ring_fd);
        }
        remove_file(g_writer.target, g_writer.fd);
        vcd_writer_forget(g_writer);
        return false;
    }
    c.ring = static_cast<Ring*>(shared);
    c.origin = stamp(board());
    c.ring->origin_ns = c.origin;
    c.put = 0;
    c.for_room = RecorderWait{};
    c.no_answer = false;
    const bool started = recorder_start(*c.ring, ring_fd, g_writer);
    // The recorder has its own descriptors now; the program keeps the
    // file's until the start is settled (settle_start).
    if (ring_fd >= 0) {
        close(ring_fd);
    }
    if (!started) {
        remove_file(g_writer.target, g_writer.fd);
        vcd_writer_forget(g_writer);
        munmap(c.ring, sizeof(Ring));
        c.ring = nullptr;
        return false;
    }
    c.owner = getpid();
    c.given_up = false;
    c.armed = true;
    if (!g_fork_handler) {
        g_fork_handler = true;
        pthread_atfork(nullptr, nullptr, forget_in_child);
    }
    board().changes.subscribe(&kSubscriber, nullptr);
    return true;
}

} // namespace

bool capture_arm(const char* path) {
    const Ring* ring = nullptr;
    for (;;) {
        capture_finish(); // one armed already ends here
        BoardCall call;
        if (!g_capture.armed) { // else another thread armed one meanwhile
            if (!arm(g_capture, path)) {
                return false;
            }
            ring = g_capture.ring;
            break;
        }
    }
    await_start(ring);
    return true;
}

int capture_finish() {
    {
        const Ring* starting = nullptr;
        {
            BoardCall call;
            if (g_capture.armed && g_capture.owner == getpid() && g_writer.fd >= 0) {
                starting = g_capture.ring;
            }
        }
        if (starting != nullptr) {
            await_start(starting);
        }
    }
    Ring* ring = nullptr;
    bool given_up = false;
    bool no_answer = false;
    char shown[PATH_MAX];
    {
        BoardCall call;
        Capture& c = g_capture;
        if (!c.armed || c.owner != getpid()) {
            return SIMBOARD_OK;
        }
        disarm(c);
        Board& b = board();
        bool wired[SIMBOARD_LINES];
        for (int line = 0; line < SIMBOARD_LINES; ++line) {
            wired[line] = c.wired[line] || b.touched[line];
        }
        ring = c.ring;
        c.ring = nullptr;
        vcd_header(ring->header, wired, c.initial, line_name);
        ring->end_offset = stamp(b) - c.origin;
        ring->finish.store(1, std::memory_order_release);
        recorder_poke(*ring);
        given_up = c.given_up;
        no_answer = c.no_answer;
        std::memcpy(shown, g_writer.target.shown, sizeof shown);
    }
    // The file is whole when the program's own end comes: a command run
    // after it reads it all. The wait is outside the board (rule 3).
    Ring& r = *ring;
    RecorderWait end;
    int status = SIMBOARD_OK;
    // A capture given up on has said why: its recorder is gone, or does
    // not answer, and is waited for no more.
    bool ended = !no_answer;
    while (!given_up && r.phase.load(std::memory_order_acquire) != kDone) {
        const RecorderWait::Answer answer = end.look(r);
        if (answer == RecorderWait::kGone && r.phase.load(std::memory_order_acquire) != kDone) {
            say_stopped(shown, "its recorder process was ended");
            status = SIMBOARD_EIO;
            break;
        }
        if (answer == RecorderWait::kSilent) {
            say_stopped(shown, "its recorder process does not answer");
            status = SIMBOARD_EIO;
            ended = false;
            break;
        }
        RecorderWait::pause();
    }
    if (status == SIMBOARD_OK) {
        status = r.status.load(std::memory_order_relaxed);
    }
    // Its last step is its exit, or it has ended already: no zombie is left.
    // One that does not answer may still run on the ring's memory.
    if (recorder_reap(r, ended)) {
        munmap(ring, sizeof(Ring));
    }
    return given_up ? SIMBOARD_EIO : status;
}

bool capture_identity(unsigned long long* device, unsigned long long* inode) {
    BoardCall call;
    if (!g_capture.armed) {
        return false;
    }
    *device = g_capture.device;
    *inode = g_capture.inode;
    return true;
}

} // namespace simboard
