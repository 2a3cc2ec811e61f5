/* SPDX-License-Identifier: MIT */
/* Checks devconfig-calibrate's answers the way a peripheral would: for a
 * 1 MHz and a 250 kHz limit, five rounds each, it asks the tool for each
 * mode's delay_loops, then times the sampling edges of real transfers at
 * that factor and prints the fastest clock seen. Exit status 1 if any
 * exceeds its limit.
 *   cmake --build --preset bench --target calibration-check */
#define _POSIX_C_SOURCE 200809L
#include "transfer_timing.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const kNames[kTimedModes] = {"0", "1", "2", "3", "read"};

/* The tool's answers, from its JSON: one "delay_loops_for_max_clock" per
 * mode, in mode order. */
static int ask(double limit, long loops[kTimedModes]) {
    char command[512];
    snprintf(command, sizeof command, "'%s' --json --max-clock %.0f", DEVCONFIG_CALIBRATE, limit);
    FILE* out = popen(command, "r");
    if (out == NULL) {
        return -1;
    }
    char line[512];
    int n = 0;
    while (fgets(line, sizeof line, out) != NULL && n < kTimedModes) {
        const char* at = strstr(line, "\"delay_loops_for_max_clock\": ");
        if (at != NULL) {
            loops[n++] = strtol(at + strlen("\"delay_loops_for_max_clock\": "), NULL, 10);
        }
    }
    return pclose(out) == 0 && n == kTimedModes ? 0 : -1;
}

int main(void) {
    const double limits[] = {1e6, 2.5e5};
    int over = 0;
    printf("%-8s %-5s %-5s %11s %14s %9s\n", "limit", "round", "mode", "delay_loops",
           "fastest clock", "of limit");
    for (size_t l = 0; l < sizeof limits / sizeof limits[0]; ++l) {
        for (int round = 1; round <= 5; ++round) {
            long loops[kTimedModes];
            if (ask(limits[l], loops) != 0) {
                fprintf(stderr, "calibration-check: devconfig-calibrate gave no answer\n");
                return 2;
            }
            for (int m = 0; m < kTimedModes; ++m) {
                const double period =
                    timing_edge_period_ns(m, (uint16_t)loops[m], kEdgeCheckBytes, 15);
                const double hz = period > 0 ? 1e9 / period : 1e12;
                const int exceeds = hz > limits[l];
                over += exceeds;
                printf("%-8.0f %-5d %-5s %11ld %10.1f kHz %8.1f%%%s\n", limits[l], round, kNames[m],
                       loops[m], hz / 1e3, 100.0 * hz / limits[l], exceeds ? "  OVER" : "");
            }
        }
    }
    printf("%s\n",
           over == 0 ? "No answer exceeded its limit." : "Some answers exceeded their limit.");
    return over == 0 ? 0 : 1;
}
