// The benchmarks' reference busy-wait, in a unit of its own so that it is
// compiled as the library's is: out of line, behind a call.
#include "bench_support.hpp"

namespace {
volatile uint16_t g_loops = 0;
}

namespace devbench {

__attribute__((noinline)) void reference_passes(uint16_t units, uint16_t loops) {
    g_loops = loops;
    for (; units != 0; --units) {
        for (unsigned pass = 0; pass < g_loops; ++pass) {
        }
    }
}

} // namespace devbench
