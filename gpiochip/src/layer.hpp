// SPDX-License-Identifier: MIT
// The character-device layer's one process-wide record: the chip it opened
// and, per line, the request that holds it and what we last asked of it.
// Zero-filled at load, so nothing runs before the first set-up.
#pragma once

#include <cstdint>

namespace gpiochip {

// Lines we can track. Every Raspberry Pi chip has 54 or 58; a chip with
// more has its lines past this ignored (set-up says so).
constexpr unsigned kMaxLines = 1024;

enum class Bias : uint8_t { AsIs, PullUp, PullDown, Disabled };

struct Line {
    int fd;         // the line request, when `requested`
    bool requested; // held by us until the process ends
    bool unusable;  // someone else holds it, or the kernel refused it
    bool output;    // the direction we last gave it
    bool latch;     // the level it drives as an output
    Bias bias;      // the pull we last gave it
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
