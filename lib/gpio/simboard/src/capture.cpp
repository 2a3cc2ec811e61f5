// SPDX-License-Identifier: MIT
#include "capture.hpp"

#include "board.hpp"
#include "capture_ring.hpp"
#include "recorder.hpp"
#include "vcd_writer.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simboard {

namespace {

struct Capture {
    bool armed;
    bool given_up; // the program stopped putting changes (said why)
    pid_t owner;
    uint64_t origin;     // time 0 of the capture
    uint64_t first_slot; // the record's place of the capture's first change
    bool wired[SIMBOARD_LINES];
    int initial[SIMBOARD_LINES];
    unsigned long long device, inode; // the file's
    Ring* ring;
    std::atomic<int> placing; // changes being put, interrupted ones included
};

Capture g_capture;
VcdWriter g_writer; // the program's copy, until the recorder has taken it over
bool g_fork_handler;

void give_up(Capture& c, const char* why) {
    if (!c.given_up) {
        c.given_up = true;
        say("simboard: the capture at %s stopped: %s; later changes are not in it\n",
            g_writer.target.shown, why);
    }
}

bool recorder_gone(const Ring& r) {
    const pid_t recorder = r.recorder.load(std::memory_order_relaxed);
    return recorder > 0 && kill(recorder, 0) != 0 && errno == ESRCH;
}

// Waits for the recorder to make room for place `slot`; false when it never
// will.
bool wait_for_room(Capture& c, uint64_t slot) {
    Ring& r = *c.ring;
    while (slot - r.taken.load(std::memory_order_acquire) >= kRingSlots) {
        // The recorder takes the slots in order and waits at the first one
        // not yet put. Only this thread is inside the board, so that change
        // is one a call of this thread was interrupted before it put: a
        // signal handler's change waiting for it would wait forever.
        const uint64_t next = r.taken.load(std::memory_order_acquire);
        if (r.slots[next % kRingSlots].seq.load(std::memory_order_acquire) != next + 1) {
            give_up(c, "a signal handler made more changes than it holds while the call it "
                       "interrupted was putting one");
            return false;
        }
        if (recorder_gone(r)) {
            give_up(c, "its recorder process was ended");
            return false;
        }
        recorder_poke(r);
        const timespec pause{0, 50000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

// The record's subscriber: puts each change into its place in the ring.
// Putting one again with the same change leaves it as it was: a change a
// call was putting when a signal handler interrupted it to end the capture
// is put whole by the handler.
void put(void* /*context*/, uint64_t place, const simboard_change& change) {
    Capture& c = g_capture;
    if (!c.armed || place < c.first_slot || change.time_ns < c.origin || c.given_up) {
        return;
    }
    c.wired[change.line] = true;
    Ring& r = *c.ring;
    if (r.phase.load(std::memory_order_relaxed) == kStopped) {
        return; // the recorder said why
    }
    const uint64_t slot = place - c.first_slot;
    const uint64_t taken = r.taken.load(std::memory_order_acquire);
    if (slot < taken) {
        return; // put whole already, and in the file
    }
    c.placing.fetch_add(1, std::memory_order_relaxed);
    if (slot - taken < kRingSlots || wait_for_room(c, slot)) {
        RingSlot& s = r.slots[slot % kRingSlots];
        s.offset_ns = change.time_ns - c.origin;
        s.line = change.line;
        s.level = change.level;
        s.seq.store(slot + 1, std::memory_order_release);
        if (r.dozing.load(std::memory_order_relaxed) != 0) {
            recorder_poke(r);
        }
    }
    c.placing.fetch_sub(1, std::memory_order_relaxed);
}

// The ring stays mapped while a put is under way (one a signal handler
// interrupted to end the capture resumes when it returns).
void let_go_of_ring(Capture& c) {
    if (c.ring != nullptr && c.placing.load(std::memory_order_relaxed) == 0) {
        munmap(c.ring, sizeof(Ring));
    }
    c.ring = nullptr;
}

void disarm() {
    board().changes.unsubscribe(put, nullptr);
    g_capture.armed = false;
}

// A forked child has a copy of the capture; the parent's file is not its.
void forget_in_child() {
    if (g_capture.armed && g_capture.owner != getpid()) {
        disarm();
        let_go_of_ring(g_capture);
    }
}

void initial_header(char (&out)[kVcdHeaderBytes], const int (&initial)[SIMBOARD_LINES]) {
    bool every[SIMBOARD_LINES];
    for (bool& line : every) {
        line = true; // which lines take part is known at the end
    }
    vcd_header(out, every, initial);
}

} // namespace

bool capture_arm(const char* path) {
    Guard guard;
    Capture& c = g_capture;
    capture_finish(); // one armed already ends here
    const Board& b = board();
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        c.wired[line] = false;
        c.initial[line] = b.lines[line].level;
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
    void* shared =
        mmap(nullptr, sizeof(Ring), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        complain(g_writer.target.shown, "making room for its changes", errno);
        remove_file(g_writer.target, g_writer.fd);
        vcd_writer_forget(g_writer);
        return false;
    }
    c.ring = static_cast<Ring*>(shared);
    c.origin = stamp(board());
    c.ring->origin_ns = c.origin;
    c.first_slot = board().changes.next_place();
    const bool started = recorder_start(*c.ring, g_writer);
    if (!started) {
        remove_file(g_writer.target, g_writer.fd);
    }
    // The recorder has its own descriptors now; the program keeps none.
    vcd_writer_forget(g_writer);
    if (!started) {
        let_go_of_ring(c);
        return false;
    }
    c.owner = getpid();
    c.given_up = false;
    c.armed = true;
    if (!g_fork_handler) {
        g_fork_handler = true;
        pthread_atfork(nullptr, nullptr, forget_in_child);
    }
    board().changes.subscribe(put, nullptr);
    return true;
}

int capture_finish() {
    Guard guard;
    Capture& c = g_capture;
    if (!c.armed || c.owner != getpid()) {
        return SIMBOARD_OK;
    }
    Board& b = board();
    // Changes of calls a signal handler interrupted to end the program:
    // the record has them, and so must the capture.
    b.changes.finish_interrupted();
    disarm();
    bool wired[SIMBOARD_LINES];
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        wired[line] = c.wired[line] || b.touched[line];
    }
    Ring& r = *c.ring;
    vcd_header(r.header, wired, c.initial);
    r.end_place = b.changes.next_place() - c.first_slot;
    r.end_offset = stamp(b) - c.origin;
    r.finish.store(1, std::memory_order_release);
    recorder_poke(r);
    // The file is whole when the program's own end comes: a command run
    // after it reads it all.
    uint64_t taken = r.taken.load(std::memory_order_relaxed);
    uint64_t still = 0;
    int status = SIMBOARD_OK;
    while (r.phase.load(std::memory_order_acquire) != kDone) {
        if (recorder_gone(r) && r.phase.load(std::memory_order_acquire) != kDone) {
            give_up(c, "its recorder process was ended");
            status = SIMBOARD_EIO;
            break;
        }
        const timespec pause{0, 200000};
        nanosleep(&pause, nullptr);
        const uint64_t now = r.taken.load(std::memory_order_relaxed);
        still = now == taken ? still + 1 : 0;
        taken = now;
        if (still > 50000) { // ten seconds without a change taken
            give_up(c, "its recorder process does not answer");
            status = SIMBOARD_EIO;
            break;
        }
    }
    if (status == SIMBOARD_OK) {
        status = r.status.load(std::memory_order_relaxed);
    }
    let_go_of_ring(c);
    return c.given_up ? SIMBOARD_EIO : status;
}

bool capture_identity(unsigned long long* device, unsigned long long* inode) {
    Guard guard;
    if (!g_capture.armed) {
        return false;
    }
    *device = g_capture.device;
    *inode = g_capture.inode;
    return true;
}

} // namespace simboard
