// SPDX-License-Identifier: MIT
// The Value Change Dump text (IEEE 1364) that logic-analyser software
// (PulseView, GTKWave, sigrok-cli) opens: one 1-bit wire per line, its
// level at time 0, every change at its nanosecond offset, and an end time
// after the last change so a reader sees the last level last its while.
#pragma once

#include "out_file.hpp"

#include <simboard/simboard.h>

namespace simboard {

// The header and the levels at time 0 of the lines `wired` marks. Call
// with a Guard held (it reads the line names).
void vcd_begin(Writer& out, const bool (&wired)[SIMBOARD_LINES],
               const int (&initial)[SIMBOARD_LINES]);
void vcd_change(Writer& out, uint64_t offset_ns, int line, int level);
void vcd_end(Writer& out, uint64_t offset_ns);

} // namespace simboard
