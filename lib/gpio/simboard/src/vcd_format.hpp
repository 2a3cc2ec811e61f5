// SPDX-License-Identifier: MIT
// The Value Change Dump text (IEEE 1364) that logic-analyser software
// (PulseView, GTKWave, sigrok-cli) opens: one 1-bit wire per line, its
// level at time 0, every change at its nanosecond offset, and an end time
// after the last change, so a reader shows how long the last level lasted.
//
// Pure text, into the caller's buffers: the file that holds it is
// vcd_writer.hpp's business.
#pragma once

#include <simboard/simboard.h>

#include <cstddef>
#include <cstdint>

namespace simboard {

// Every header takes exactly this many bytes, padded with spaces: one that
// declares all 64 lines under the longest names fits, so a header written
// when a capture starts (every line) can be rewritten in place when it ends
// (the lines that took part).
constexpr size_t kVcdHeaderBytes = 4096;

// The header and the levels at time 0 of the lines `declared` marks, each
// under the name `name_of(line)` gives, into out[kVcdHeaderBytes].
void vcd_header(char (&out)[kVcdHeaderBytes], const bool (&declared)[SIMBOARD_LINES],
                const int (&initial)[SIMBOARD_LINES], const char* (*name_of)(int line));

// One change, "#<offset>\n<level><id>\n", into out; returns its length.
// Every change has a time of its own, since times strictly increase.
constexpr size_t kVcdChangeBytes = 32;
size_t vcd_change(char (&out)[kVcdChangeBytes], uint64_t offset_ns, int line, int level);

// The end time, "#<offset>\n": how long the last levels lasted.
size_t vcd_end(char (&out)[kVcdChangeBytes], uint64_t offset_ns);

} // namespace simboard
