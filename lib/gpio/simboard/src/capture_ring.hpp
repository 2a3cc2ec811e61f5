// SPDX-License-Identifier: MIT
// What the program and the capture's recorder share: a small ring of
// changes in a memory file (memfd) that both map and only the recorder
// keeps a descriptor of, with the few words they signal each other by. The program is the only
// writer of the slots, `put` and `finish`; the recorder of `taken`, `phase`, `dozing` and `status`.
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

// What the process that starts the recorder (recorder.cpp) needs, kept in
// the ring's memory, which it shares with the program until it ends.
struct Launch {
    char image[PATH_MAX];
    char name[NAME_MAX + 1];
    char shown[PATH_MAX];
    int fds[4]; // the ring, the file, its folder, the program: 3 to 6 in the recorder
    const struct VcdWriter* here;           // for a recorder that is a clone of the program
    alignas(16) char stack[32 * 1024];      // the starter's
    alignas(16) char exec_stack[16 * 1024]; // the recorder's, until its exec
};

struct Ring {
    std::atomic<uint64_t> put;      // changes the program has put
    std::atomic<uint64_t> taken;    // changes the recorder has handled
    std::atomic<uint32_t> phase;    // a RingPhase
    std::atomic<uint32_t> doorbell; // futex word the recorder sleeps on
    std::atomic<uint32_t> dozing;   // the recorder sleeps long: ring the doorbell
    std::atomic<int32_t> status;    // at kDone: SIMBOARD_OK, or SIMBOARD_EIO if it stopped
    std::atomic<uint32_t> finish;   // 1: the program asks for the end
    std::atomic<uint32_t> let_go;   // 1: the starter holds none of the program's descriptors
    std::atomic<int32_t> recorder;  // the recorder's process id
    std::atomic<int32_t> image;     // its image's, where a starter runs one
    uint64_t end_offset;            // with finish: the end time
    uint64_t origin_ns;             // the capture's time 0, on CLOCK_MONOTONIC
    pid_t program;                  // the process the capture records, the recorder's parent
    uint64_t program_address;       // where the program maps the ring
    char header[kVcdHeaderBytes];   // with finish: the header that replaces the first
    Launch launch;
    RingSlot slots[kRingSlots];
};

// The doorbell: the recorder waits on it (FUTEX_WAIT, up to `timeout`) and
// the program rings it (FUTEX_WAKE).
inline void futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "shared between processes");

} // namespace simboard
