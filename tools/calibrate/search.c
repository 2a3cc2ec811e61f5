/* SPDX-License-Identifier: MIT */
#include "search.h"

#include <DEV_Config.h>

const CalibrateMode calibrate_modes[kTimedModes] = {
    {"0", 30, 245}, {"1", 10, 85}, {"2", 10, 85}, {"3", 10, 85}, {"read", 30, 245},
};

void calibrate_warm_up(void) {
    const double until = timing_now_ns() + 3e8;
    software_spi.delay_loops = 1000;
    while (timing_now_ns() < until) {
        DEV_Delay_us(100);
    }
}

/* A lower bound on a transfer's shortest clock period from the time of a
 * whole byte: eight bit periods and a start (five units and a line
 * operation or two, modes 1 to 3 also an end) that is never longer than a
 * third of a mode-0 bit or than a whole bit of the other modes. */
static double period_floor_ns(unsigned mode, double byte_ns) {
    return mode == 0 || mode == kReadMode ? byte_ns * 3.0 / 25.0 : byte_ns / 9.0;
}

/* Bytes enough for a run of about 2 ms, so the clock's own cost vanishes. */
static int bytes_for(unsigned mode, uint16_t loops) {
    const double one = timing_byte_ns((int)mode, loops, 4, 3, NULL);
    const double n = one > 0 ? 2e6 / one : 4096;
    return n < 8 ? 8 : n > 4096 ? 4096 : (int)n;
}

static double fastest_period_floor(unsigned mode, uint16_t loops, int runs, double* spread) {
    return period_floor_ns(mode,
                           timing_byte_ns((int)mode, loops, bytes_for(mode, loops), runs, spread));
}

/* The smallest delay factor whose transfers, at their fastest, keep the
 * clock period at or above the limit's less the margin; then verified at
 * the edges and raised until it holds. */
CalibrateAnswer calibrate_loops_for(unsigned mode, double max_clock_hz, int runs) {
    const double allowed_hz = max_clock_hz * (1.0 - CALIBRATE_MARGIN_PCT / 100.0);
    const double needed_ns = 1e9 / allowed_hz;
    CalibrateAnswer a = {-1, 0, 0};
    long hi = 1;
    if (fastest_period_floor(mode, 0, runs, NULL) >= needed_ns) {
        hi = 0;
    } else {
        long lo = 0;
        while (fastest_period_floor(mode, (uint16_t)hi, runs, NULL) < needed_ns) {
            lo = hi;
            if (hi == 65535) {
                return a;
            }
            hi = hi * 2 > 65535 ? 65535 : hi * 2;
        }
        while (hi - lo > 1) { /* lo is too fast, hi is not */
            const long mid = (lo + hi) / 2;
            if (fastest_period_floor(mode, (uint16_t)mid, runs, NULL) >= needed_ns) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
    }
    /* The edges are held to the margin too: the fastest clock seen now is
     * not the fastest the processor will ever run, so an answer that only
     * just meets the limit here exceeds it in a faster moment. */
    for (int tries = 0; tries < 64; ++tries) {
        const int bytes = bytes_for(mode, (uint16_t)hi);
        const double period = timing_edge_period_ns(
            (int)mode, (uint16_t)hi, bytes < kEdgeCheckBytes ? kEdgeCheckBytes : bytes, runs);
        a.verified_hz = period > 0 ? 1e9 / period : 1e12;
        if (a.verified_hz <= allowed_hz) {
            a.loops = hi;
            fastest_period_floor(mode, (uint16_t)hi, runs, &a.spread_pct);
            return a;
        }
        if (hi == 65535) {
            return a;
        }
        hi += hi / 20 + 1; /* 5 % more */
        if (hi > 65535) {
            hi = 65535;
        }
    }
    return a;
}
