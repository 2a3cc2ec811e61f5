/* SPDX-License-Identifier: MIT */
/* Searching: the smallest delay_loops whose transfers keep a peripheral's
 * clock limit, with a margin, held at the transfers' sampling edges. Used
 * by devconfig-calibrate and by the check that holds its answers to their
 * limits. */
#ifndef DEVCONFIG_CALIBRATE_SEARCH_H
#define DEVCONFIG_CALIBRATE_SEARCH_H

#include "transfer_timing.h"

/* The clock aimed at lies this far under the limit, for what the timing
 * cannot see (another core's load, a cooler processor running faster). */
#define CALIBRATE_MARGIN_PCT 10.0

typedef struct {
    const char* name;
    unsigned units_per_bit; /* delay units per clock period */
    unsigned units_per_byte;
} CalibrateMode;

/* The timed transfers, in order: SPI modes 0 to 3, then the read. */
extern const CalibrateMode calibrate_modes[kTimedModes];

typedef struct {
    long loops;         /* -1: not reachable */
    double verified_hz; /* fastest clock timed at the sampling edges */
    double spread_pct;  /* of the byte times at the answer */
} CalibrateAnswer;

/* Spins a while, so that a processor that clocks up under load reaches its
 * fastest state before anything is timed. */
void calibrate_warm_up(void);

/* The answer for transfer `mode` (0..4) and a limit in hertz, each timing
 * taken over `runs` rounds. */
CalibrateAnswer calibrate_loops_for(unsigned mode, double max_clock_hz, int runs);

#endif
