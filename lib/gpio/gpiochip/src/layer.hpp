// SPDX-License-Identifier: MIT
// The character-device layer's one process-wide record: the chip it opened
// and, per line, the request that holds it and what we last asked of it.
// Zero-filled at load, so nothing runs before the first set-up.
#pragma once

#include <atomic>
#include <cstdint>

namespace gpiochip {

// Lines we can track. Every Raspberry Pi chip has 54 or 58; a chip with
// more has its lines past this ignored (set-up says so).
constexpr unsigned kMaxLines = 1024;

enum class Bias : uint8_t { AsIs, PullUp, PullDown, Disabled };

// Who holds a line's request: nobody yet, us, nobody ever (the kernel
// refused it), or, while it is being requested, the thread requesting it
// (its pthread_self(), never one of the other three values).
enum : uintptr_t { kUnrequested = 0, kHeld = 1, kRefused = 2 };

struct Line {
    std::atomic<uintptr_t> holder;
    int fd;           // the line request, when held
    bool output;      // the direction we last gave it
    bool latch;       // the level it drives as an output
    bool latch_known; // written, or read when it was first made an output
    Bias bias;        // the pull we last gave it
    bool complained;  // a refusal at run time was reported
};

struct Chip {
    bool ready;         // a set-up succeeded
    int fd;             // the chip, when `ready`
    unsigned long rdev; // its device number, to spot the same chip again
    uint32_t lines;     // lines the chip has
    char path[64];      // for messages
    Line line[kMaxLines];
};

extern Chip chip;

// Finds the chip to use, prints why when there is none, and adopts it.
// Returns 0 or a negative result.
int set_up();

// The line `pin` names, or nullptr when the chip has no such line or
// none is set up.
Line* line_at(int pin);

} // namespace gpiochip
