// SPDX-License-Identifier: MIT
// What the program and the capture's recorder share: a small ring of
// changes in a memory file (memfd) that both map and only the recorder
// keeps a descriptor of, with the few words they signal each other by
// (their life cycle: recorder_life.hpp). Each word has the writers named
// beside it; the recorder checks whatever it reads (rule 4).
//
// The program puts changes inside board calls, one thread at a time and
// never interrupted (board_call.hpp), so they arrive in the record's order:
// the slot of change n is n % kRingSlots, whole once `put` is past n. A
// change being put when the program was killed is not counted, and so never
// taken.
#pragma once

#include "vcd_format.hpp"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace simboard {

constexpr uint64_t kRingSlots = uint64_t{1} << 16;

struct RingSlot {
    uint64_t offset_ns; // from the capture's time 0
    int32_t line;
    int32_t level;
};

enum RingPhase : uint32_t {
    kStarting = 0,  // the recorder is not running yet
    kRecording = 1, // it writes what the program puts
    kStopped = 2,   // the file is no longer written (the recorder said why)
    kDone = 3,      // the file is ended and closed; the recorder is gone
};

// What the process that starts the recorder (recorder_process.cpp) needs, kept in
// the ring's memory, which it shares with the program until it ends.
struct Launch {
    char image[PATH_MAX];
    char name[NAME_MAX + 1];
    char shown[PATH_MAX];
    int fds[4]; // the ring, the file, its folder, the program: 3 to 6 in the recorder
    alignas(16) char stack[32 * 1024];      // the starter's
    alignas(16) char exec_stack[16 * 1024]; // the recorder's, until its exec
};

// Writers: P the program (inside board calls, or its capture's start and
// end), S the starter, R the recorder.
struct Ring {
    std::atomic<uint64_t> put;      // P: changes put
    std::atomic<uint64_t> taken;    // R: changes handled
    std::atomic<uint32_t> phase;    // R: a RingPhase
    std::atomic<uint32_t> doorbell; // P: futex word the recorder sleeps on
    std::atomic<uint32_t> dozing;   // R: it sleeps long: ring the doorbell
    std::atomic<int32_t> status;    // R: at kDone, SIMBOARD_OK or SIMBOARD_EIO
    std::atomic<uint32_t> finish;   // P: 1, the program asks for the end
    std::atomic<uint32_t> let_go;   // S (P where there is no starter): 1, it holds
                                    // none of the program's descriptors
    std::atomic<int32_t> recorder;  // P: the starter's process id (or the copy's)
    std::atomic<int32_t> image;     // S (or a copy's go-between): the recorder's own
    uint64_t end_offset;            // P, with finish: the end time
    uint64_t origin_ns;             // P, at the start: time 0, on CLOCK_MONOTONIC
    pid_t program;                  // P, at the start: the process the capture records
    uint64_t program_address;       // P, at the start: where it maps the ring
    char header[kVcdHeaderBytes];   // P, with finish: the header that replaces the first
    Launch launch;                  // P, then S: for the start
    RingSlot slots[kRingSlots];     // P
};

// The doorbell: the recorder waits on it (FUTEX_WAIT, up to `timeout`) and
// the program rings it (FUTEX_WAKE).
inline void futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

// Rule 5: wakes the recorder to look at the ring now.
inline void recorder_poke(Ring& ring) {
    ring.doorbell.fetch_add(1, std::memory_order_release);
    futex(ring.doorbell, FUTEX_WAKE, 1, nullptr);
}

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "shared between processes");

} // namespace simboard
