/* SPDX-License-Identifier: MIT */
#define _GNU_SOURCE
#include "transfer_timing.h"

#include <DEV_Config.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kMaxEdges = 1 << 16 };

static int g_forward = -1;
static int g_recording;
static uint8_t g_sampling_level;
static int g_clock_level; /* the level last written to the clock */
static size_t g_edge_count;
static double g_edges[kMaxEdges];

typedef void (*WriteFn)(uint16_t, uint8_t);
typedef uint8_t (*ReadFn)(uint16_t);
typedef void (*ModeFn)(uint16_t, uint16_t);

/* The library's own function of that name, into *fn (a function pointer,
 * copied as POSIX has dlsym's result used). */
static void real(const char* name, void* fn) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == NULL) {
        fprintf(stderr, "devconfig-calibrate: the library's %s was not found\n", name);
        exit(2);
    }
    memcpy(fn, &found, sizeof found);
}

double timing_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

int timing_forward_to(int line) {
    if (line >= 0 && DEV_ModuleInit() != 0) {
        return -1;
    }
    g_forward = line;
    return 0;
}

/* The three line calls of a transfer, bound here instead of the library's. */
void DEV_Digital_Write(uint16_t pin, uint8_t value) {
    static WriteFn forward;
    if (g_forward >= 0) {
        if (forward == NULL) {
            real("DEV_Digital_Write", &forward);
        }
        forward((uint16_t)g_forward, value);
    }
    /* An edge is a change of the clock's level to the one sampled on: a
     * write of the level the clock already has (a mode's start and end
     * writes) is none. */
    if (pin == software_spi.clock_pin) {
        const int level = value != 0;
        if (g_recording && level != g_clock_level && level == g_sampling_level &&
            g_edge_count < kMaxEdges) {
            g_edges[g_edge_count++] = timing_now_ns();
        }
        g_clock_level = level;
    }
}

uint8_t DEV_Digital_Read(uint16_t pin) {
    static ReadFn forward;
    (void)pin;
    if (g_forward < 0) {
        return 1;
    }
    if (forward == NULL) {
        real("DEV_Digital_Read", &forward);
    }
    return forward((uint16_t)g_forward);
}

void DEV_GPIO_Mode(uint16_t pin, uint16_t mode) {
    static ModeFn forward;
    (void)pin;
    if (g_forward < 0) {
        return;
    }
    if (forward == NULL) {
        real("DEV_GPIO_Mode", &forward);
    }
    /* The spare line stays an output: only its cost matters. */
    (void)mode;
    forward((uint16_t)g_forward, 1);
}

static void transfer(int mode, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        if (mode == kReadMode) {
            (void)DEV_SPI_ReadByte(0);
        } else {
            DEV_SPI_WriteByte((uint8_t)(0xA5 ^ i));
        }
    }
}

static void set_up(int mode, uint16_t loops) {
    software_spi.clock_pin = 11;
    software_spi.data_pin = 10;
    software_spi.mode = mode == kReadMode ? 0 : (uint32_t)mode;
    software_spi.delay_loops = loops;
    /* The edge the peripheral samples on: rising in modes 0 and 3 and in
     * the read (which clocks like mode 0), falling in modes 1 and 2. */
    g_sampling_level = (mode == 1 || mode == 2) ? 0 : 1;
    g_clock_level = (mode == 2 || mode == 3) ? 1 : 0; /* idle */
}

double timing_byte_ns(int mode, uint16_t loops, int bytes, int rounds, double* spread_pct) {
    double fastest = 0;
    double slowest = 0;
    set_up(mode, loops);
    transfer(mode, bytes); /* warm-up */
    for (int r = 0; r < rounds; ++r) {
        const double start = timing_now_ns();
        transfer(mode, bytes);
        const double per_byte = (timing_now_ns() - start) / bytes;
        if (r == 0 || per_byte < fastest) {
            fastest = per_byte;
        }
        if (r == 0 || per_byte > slowest) {
            slowest = per_byte;
        }
    }
    if (spread_pct != NULL) {
        *spread_pct = fastest > 0 ? 100.0 * (slowest - fastest) / fastest : 0;
    }
    return fastest;
}

static int compare_doubles(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

void timing_sort(double* values, size_t count) {
    qsort(values, count, sizeof values[0], compare_doubles);
}

/* What noting an edge's time costs: the median of back-to-back reads of the
 * clock, taken right before the edges are timed (the median, as an outlier
 * subtracted from every period would make each look short). */
static double stamp_cost_ns(void) {
    enum { kSamples = 2001 };
    static double d[kSamples];
    double last = timing_now_ns();
    for (int i = 0; i < kSamples; ++i) {
        const double now = timing_now_ns();
        d[i] = now - last;
        last = now;
    }
    timing_sort(d, kSamples);
    return d[kSamples / 2];
}

double timing_edge_period_ns(int mode, uint16_t loops, int bytes, int rounds) {
    double shortest = -1;
    if (bytes * 8 > kMaxEdges) {
        bytes = kMaxEdges / 8;
    }
    set_up(mode, loops);
    transfer(mode, bytes);
    /* One timestamp's cost is in every period measured. */
    const double cost = stamp_cost_ns();
    for (int r = 0; r < rounds; ++r) {
        g_edge_count = 0;
        g_recording = 1;
        transfer(mode, bytes);
        g_recording = 0;
        /* Two periods at a time: a timestamp taken late shortens the period
         * after it by what it lengthens the one before, so the pair is
         * exact where a single period is not. Every bit of a byte is as long
         * as the next, so the pair's mean is the period. */
        for (size_t i = 2; i < g_edge_count; ++i) {
            const double period = (g_edges[i] - g_edges[i - 2]) / 2.0;
            if (shortest < 0 || period < shortest) {
                shortest = period;
            }
        }
    }
    shortest -= cost;
    return shortest > 0 ? shortest : 0;
}

TimingStats timing_unit_ns(uint16_t loops, int runs) {
    enum { kMaxRuns = 1001 };
    static double samples[kMaxRuns];
    const uint16_t units = 1000;
    unsigned long reps = 1;
    TimingStats s;
    if (runs > kMaxRuns) {
        runs = kMaxRuns;
    }
    software_spi.delay_loops = loops;
    /* Blocks long enough (about 2 ms) that the clock's own cost vanishes. */
    for (;;) {
        const double start = timing_now_ns();
        for (unsigned long r = 0; r < reps; ++r) {
            DEV_Delay_us(units);
        }
        if (timing_now_ns() - start >= 2e6 || reps >= (1ul << 30)) {
            break;
        }
        reps *= 2;
    }
    for (int i = 0; i < runs; ++i) {
        const double start = timing_now_ns();
        for (unsigned long r = 0; r < reps; ++r) {
            DEV_Delay_us(units);
        }
        samples[i] = (timing_now_ns() - start) / ((double)reps * units);
    }
    timing_sort(samples, (size_t)runs);
    s.median = samples[runs / 2];
    s.min = samples[0];
    s.max = samples[runs - 1];
    /* Spread: the middle 80 % of the runs, relative to the median. */
    s.spread_pct =
        100.0 *
        (samples[(runs * 9) / 10 < runs ? (runs * 9) / 10 : runs - 1] - samples[runs / 10]) /
        s.median;
    return s;
}
