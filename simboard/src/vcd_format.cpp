// SPDX-License-Identifier: MIT
#include "vcd_format.hpp"

#include "names.hpp"

namespace simboard {

namespace {

// VCD identifiers: one character per line, from a set that no reader can
// mistake for a keyword ($) or a timestamp (#).
constexpr char kIds[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789()";
// The minus one leaves out the string's terminating NUL: 26 + 26 + 10 + 2 = 64 characters, so
// kIds[line] has a character of its own for each line from 0 to 63.
static_assert(sizeof kIds - 1 == SIMBOARD_LINES);

void put_time(Writer& out, uint64_t offset_ns) {
    out.put('#');
    out.put_number(offset_ns);
    out.put('\n');
}

} // namespace

// Both loops must test the same `wired` flags: a level is dumped under an identifier only if a
// $var declared it.
void vcd_begin(Writer& out, const bool (&wired)[SIMBOARD_LINES],
               const int (&initial)[SIMBOARD_LINES]) {
    out.put("$version simboard: simulated Raspberry Pi GPIO header $end\n"
            "$timescale 1 ns $end\n"
            "$scope module gpio $end\n");
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        if (wired[line]) {
            out.put("$var wire 1 ");
            out.put(kIds[line]);
            out.put(' ');
            out.put(line_name(line));
            out.put(" $end\n");
        }
    }
    out.put("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        if (wired[line]) {
            out.put(initial[line] != 0 ? '1' : '0');
            out.put(kIds[line]);
            out.put('\n');
        }
    }
    out.put("$end\n");
}

void vcd_change(Writer& out, uint64_t offset_ns, int line, int level) {
    put_time(out, offset_ns);
    out.put(level != 0 ? '1' : '0');
    out.put(kIds[line]);
    out.put('\n');
}

// A bare time with no level after it.
void vcd_end(Writer& out, uint64_t offset_ns) { put_time(out, offset_ns); }

} // namespace simboard
