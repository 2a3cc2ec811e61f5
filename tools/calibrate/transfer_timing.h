/* SPDX-License-Identifier: MIT */
/* Measuring: one delay unit, and real transfers without driving a line: this program's own
 * DEV_Digital_Write, DEV_Digital_Read and DEV_GPIO_Mode, which the library's
 * transfers bind to (they are exported from the program), touch no GPIO line
 * unless asked to pass every operation on to one spare line, and can note
 * the time of every sampling edge of the clock. */
#ifndef DEVCONFIG_TRANSFER_TIMING_H
#define DEVCONFIG_TRANSFER_TIMING_H

#include <stddef.h>
#include <stdint.h>

/* The transfers timed: SPI modes 0 to 3, and the read (mode 4 here). */
enum { kTimedModes = 5, kReadMode = 4 };

/* Bytes enough that a timing of the edges meets a brief fast state of the
 * processor: the tool verifies its answers over at least this many, and the
 * check that holds it to its limit times this many. */
enum { kEdgeCheckBytes = 512 };

/* Every line operation of a transfer goes to this line through the real
 * GPIO layer (to include its cost), or nowhere (-1, the default). */
int timing_forward_to(int line);

/* Monotonic nanoseconds. */
double timing_now_ns(void);

/* Sorts ascending. */
void timing_sort(double* values, size_t count);

typedef struct {
    double median;
    double min;
    double max;
    double spread_pct; /* the middle 80 % of the runs, relative to the median */
} TimingStats;

/* Nanoseconds per DEV_Delay_us unit at delay factor `loops`, over `runs`
 * (at most 1001) repeated blocks of waits. */
TimingStats timing_unit_ns(uint16_t loops, int runs);

/* The fastest of `rounds` runs of `bytes` back-to-back transfers in `mode`
 * at delay factor `loops`, in nanoseconds per byte; *spread_pct (if not
 * null) gets (slowest - fastest) / fastest. */
double timing_byte_ns(int mode, uint16_t loops, int bytes, int rounds, double* spread_pct);

/* The shortest clock period between sampling edges of real transfers
 * (mode, loops), over `rounds` runs of `bytes` bytes, taken two periods at
 * a time and less what noting an edge's time costs: the fastest clock
 * period the peripheral sees. */
double timing_edge_period_ns(int mode, uint16_t loops, int bytes, int rounds);

#endif
