// SPDX-License-Identifier: MIT
// A yardstick for the busy-wait's cost per unit: the documented loop in its
// plainest correct form (a unit makes delay_loops passes, the factor read
// at every comparison), built by the same compiler with the same flags as
// the library it is compared with, in a unit of its own, out of line behind
// a call as the library's is. The busy-wait tests count its instructions
// beside the library's (a unit that makes no pass may cost the library no
// more than it costs this; one extra pass in every unit does), and the
// benchmarks time it beside the library's.
#include <DEV_Config.h>

namespace {

inline uint16_t factor() {
    asm volatile("" ::: "memory");
    return software_spi.delay_loops;
}

} // namespace

extern "C" [[gnu::visibility("default")]] void reference_delay(uint16_t units) {
    for (; units != 0; --units) {
        for (unsigned pass = 0; pass < factor(); ++pass) {
        }
    }
}
