// SPDX-License-Identifier: MIT
// What the program and the capture's recorder share: a small ring of
// changes in anonymous shared memory, mapped by both and named by no
// descriptor the program holds, with the few words they signal each other
// by. The program is the only writer of the slots, `put` and `finish`; the
// recorder of `taken`, `phase`, `dozing` and `status`.
//
// The program puts changes inside board calls, one thread at a time and
// never interrupted (board_call.hpp), so they arrive in the record's order:
// the slot of change n is n % kRingSlots, whole once `put` is past n. A
// change being put when the program was killed is not counted, and so never
// taken.
#pragma once

#include "vcd_format.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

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

struct Ring {
    std::atomic<uint64_t> put;      // changes the program has put
    std::atomic<uint64_t> taken;    // changes the recorder has handled
    std::atomic<uint32_t> phase;    // a RingPhase
    std::atomic<uint32_t> doorbell; // futex word the recorder sleeps on
    std::atomic<uint32_t> dozing;   // the recorder sleeps long: ring the doorbell
    std::atomic<int32_t> status;    // at kDone: SIMBOARD_OK, or SIMBOARD_EIO if it stopped
    std::atomic<uint32_t> finish;   // 1: the program asks for the end
    std::atomic<int32_t> recorder;  // the recorder's process id
    uint64_t end_offset;            // with finish: the end time
    uint64_t origin_ns;             // the capture's time 0, on CLOCK_MONOTONIC
    pid_t program;                  // the process the capture records
    char header[kVcdHeaderBytes];   // with finish: the header that replaces the first
    RingSlot slots[kRingSlots];
};

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "shared between processes");

} // namespace simboard
