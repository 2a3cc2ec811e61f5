// SPDX-License-Identifier: MIT
// The benchmarks' reference busy-wait, in a unit of its own so that it is
// compiled as the library's is: out of line, behind a call.
#include "bench_support.hpp"

namespace {
uint16_t g_loops = 0;
}

namespace devbench {

// A register-wide pass counter, and the factor loaded from memory after a
// compiler barrier at every comparison: nothing less re-reads it.
__attribute__((noinline)) void reference_passes(uint16_t units, uint16_t loops) {
    g_loops = loops;
    for (; units != 0; --units) {
        for (unsigned pass = 0;; ++pass) {
            asm volatile("" ::: "memory");
            if (pass >= g_loops) {
                break;
            }
        }
    }
}

} // namespace devbench
