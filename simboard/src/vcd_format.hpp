// SPDX-License-Identifier: MIT
// The Value Change Dump text (IEEE 1364) that logic-analyser software
// (PulseView, GTKWave, sigrok-cli) opens: one 1-bit wire per line, its
// level at time 0, every change at its nanosecond offset, and an end time
// after the last change, so a reader shows how long the last level lasted.
//
// Pure text, into the caller's buffers: the file that holds it is
// vcd_file.hpp's business.
#pragma once

#include <simboard/simboard.h>

#include <cstddef>
#include <cstdint>

namespace simboard {

// Every header takes exactly this many bytes, padded with spaces: one that
// declares all 64 lines under the longest names fits, so a header written
// when a capture starts can be rewritten in place when it ends, and the
// changes start on a page of their own.
constexpr size_t kVcdHeaderBytes = 4096;

// The header and the levels at time 0 of the lines `declared` marks, into
// out[kVcdHeaderBytes]. Call with a Guard held (it reads the line names).
void vcd_header(char (&out)[kVcdHeaderBytes], const bool (&declared)[SIMBOARD_LINES],
                const int (&initial)[SIMBOARD_LINES]);

// One change, "#<offset>\n<level><id>\n", padded with spaces to exactly
// kVcdSlotBytes (offsets up to 10^19 ns fit), into out; puts in *level_at
// where the level character is. Every change takes one slot, so where a
// change goes in a file follows from its place in the board's record.
constexpr size_t kVcdSlotBytes = 24;
void vcd_change(char (&out)[kVcdSlotBytes], uint64_t offset_ns, int line, int level,
                size_t* level_at);

// The end time, "#<offset>\n", padded the same way.
void vcd_end(char (&out)[kVcdSlotBytes], uint64_t offset_ns);

} // namespace simboard
