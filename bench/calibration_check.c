/* SPDX-License-Identifier: MIT */
/* Checks devconfig-calibrate's answers the way a peripheral would: for a
 * 1 MHz and a 250 kHz limit, five rounds each, it runs the tool's own
 * search for each mode's delay_loops, then times the sampling edges of real
 * transfers at that factor and prints the fastest clock seen. Exit status
 * 1 if any exceeds its limit.
 *   cmake --build --preset bench --target calibration-check */
#include "search.h"

#include <stdio.h>

enum { kRuns = 15 }; /* as the tool's default */

int main(void) {
    const double limits[] = {1e6, 2.5e5};
    int over = 0;
    printf("%-8s %-5s %-5s %11s %14s %9s\n", "limit", "round", "mode", "delay_loops",
           "fastest clock", "of limit");
    calibrate_warm_up();
    for (size_t l = 0; l < sizeof limits / sizeof limits[0]; ++l) {
        for (int round = 1; round <= 5; ++round) {
            for (int m = 0; m < kTimedModes; ++m) {
                const CalibrateAnswer answer = calibrate_loops_for((unsigned)m, limits[l], kRuns);
                if (answer.loops < 0) {
                    fprintf(stderr, "calibration-check: no delay_loops reaches %.0f Hz\n",
                            limits[l]);
                    return 2;
                }
                const double period =
                    timing_edge_period_ns(m, (uint16_t)answer.loops, kEdgeCheckBytes, kRuns);
                const double hz = period > 0 ? 1e9 / period : 1e12;
                const int exceeds = hz > limits[l];
                over += exceeds;
                printf("%-8.0f %-5d %-5s %11ld %10.1f kHz %8.1f%%%s\n", limits[l], round,
                       calibrate_modes[m].name, answer.loops, hz / 1e3, 100.0 * hz / limits[l],
                       exceeds ? "  OVER" : "");
            }
        }
    }
    printf("%s\n",
           over == 0 ? "No answer exceeded its limit." : "Some answers exceeded their limit.");
    return over == 0 ? 0 : 1;
}
