/* SPDX-License-Identifier: MIT */
/* devconfig-calibrate: what one DEV_Delay_us unit lasts on this machine,
 * and which delay_loops keeps the software SPI's clock at or below a
 * peripheral's limit.
 *
 * The busy-wait's unit is delay_loops empty loop passes, so its length
 * depends on the processor. This measures it (median and spread over
 * repeated runs) and, given the fastest clock a peripheral takes, finds for
 * each mode the smallest delay_loops at which real transfers (the library's
 * own DEV_SPI_WriteByte and DEV_SPI_ReadByte, whose line operations this
 * program takes over) keep their fastest clock period at or above the
 * limit's, with a margin; then it times that mode's sampling edges at the
 * answer and raises it until even the shortest period keeps that margin.
 *
 * By default it touches no GPIO line and never brings the module up, so it
 * is safe on a Pi with a module attached; its figures then leave the GPIO
 * layer's own cost out, which only makes the real link slower. With
 * --line N it brings the module up and sends every line operation of the
 * timed transfers to line N, a spare line, so the layer's cost is in. */
#define _POSIX_C_SOURCE 199309L

#include "transfer_timing.h"

#include <DEV_Config.h>

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kMaxRuns = 1001 };

typedef struct {
    double median;
    double min;
    double max;
    double spread_pct;
} Stats;

typedef struct {
    const char* name;
    unsigned units_per_bit; /* delay units per clock period */
    unsigned units_per_byte;
} Mode;

static const Mode kModes[] = {
    {"0", 30, 245}, {"1", 10, 85}, {"2", 10, 85}, {"3", 10, 85}, {"read", 30, 245},
};

static double now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static int compare_doubles(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Nanoseconds per unit at a delay factor: repeated blocks of waits, each
 * block long enough (about 2 ms) that the clock's own cost vanishes. */
static Stats measure_unit(uint16_t loops, int runs) {
    static double samples[kMaxRuns];
    const uint16_t units = 1000;
    unsigned long reps = 1;
    int i;
    Stats s;
    software_spi.delay_loops = loops;
    for (;;) {
        unsigned long r;
        const double start = now_ns();
        for (r = 0; r < reps; ++r) {
            DEV_Delay_us(units);
        }
        const double t = now_ns() - start;
        if (t >= 2e6 || reps >= (1ul << 30)) {
            break;
        }
        reps *= 2;
    }
    for (i = 0; i < runs; ++i) {
        unsigned long r;
        const double start = now_ns();
        for (r = 0; r < reps; ++r) {
            DEV_Delay_us(units);
        }
        samples[i] = (now_ns() - start) / ((double)reps * units);
    }
    qsort(samples, (size_t)runs, sizeof samples[0], compare_doubles);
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

/* The clock aimed at lies this far under the limit, for what the timing
 * cannot see (another core's load, a cooler processor running faster). */
static const double kMarginPct = 10.0;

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

typedef struct {
    long loops;         /* -1: not reachable */
    double verified_hz; /* fastest clock timed at the sampling edges */
    double spread_pct;  /* of the byte times at the answer */
} Answer;

/* The smallest delay factor whose transfers, at their fastest, keep the
 * clock period at or above the limit's less the margin; then verified at
 * the edges and raised until it holds. */
static Answer loops_for(unsigned mode, double max_clock_hz, int runs) {
    const double needed_ns = 1e9 / (max_clock_hz * (1.0 - kMarginPct / 100.0));
    Answer a = {-1, 0, 0};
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
    const double allowed_hz = max_clock_hz * (1.0 - kMarginPct / 100.0);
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

static int parse_number(const char* text, double min, double max, double* out) {
    char* end = NULL;
    errno = 0;
    *out = strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && *out >= min && *out <= max;
}

static void usage(FILE* to) {
    fprintf(
        to,
        "usage: devconfig-calibrate [--loops N] [--max-clock HZ] [--runs R] [--line N] [--json]\n"
        "  --loops N       delay_loops to measure (0..65535; default 10, the bring-up default)\n"
        "  --max-clock HZ  fastest SPI clock the peripheral takes: prints the delay_loops\n"
        "                  that keeps each mode at or below it, timed on real transfers\n"
        "  --runs R        repeated measurements (3..%d; default 15)\n"
        "  --line N        bring the module up and send the timed transfers' line\n"
        "                  operations to GPIO N, a spare line, to include the GPIO\n"
        "                  layer's own cost (without it no GPIO line is touched)\n"
        "  --json          machine-readable output\n",
        kMaxRuns);
}

int main(int argc, char** argv) {
    double loops_arg = 10;
    double max_clock = 0;
    double runs_arg = 15;
    double line_arg = -1;
    int json = 0;
    int i;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--json") == 0) {
            json = 1;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else if (i + 1 < argc && strcmp(argv[i], "--loops") == 0) {
            if (!parse_number(argv[++i], 0, 65535, &loops_arg) || loops_arg != floor(loops_arg)) {
                fprintf(stderr, "devconfig-calibrate: --loops takes a whole number 0..65535\n");
                return 2;
            }
        } else if (i + 1 < argc && strcmp(argv[i], "--max-clock") == 0) {
            if (!parse_number(argv[++i], 1, 1e10, &max_clock)) {
                fprintf(stderr, "devconfig-calibrate: --max-clock takes a frequency in Hz\n");
                return 2;
            }
        } else if (i + 1 < argc && strcmp(argv[i], "--line") == 0) {
            if (!parse_number(argv[++i], 0, 65535, &line_arg) || line_arg != floor(line_arg)) {
                fprintf(stderr, "devconfig-calibrate: --line takes a GPIO number 0..65535\n");
                return 2;
            }
        } else if (i + 1 < argc && strcmp(argv[i], "--runs") == 0) {
            if (!parse_number(argv[++i], 3, kMaxRuns, &runs_arg) || runs_arg != floor(runs_arg)) {
                fprintf(stderr, "devconfig-calibrate: --runs takes a whole number 3..%d\n",
                        kMaxRuns);
                return 2;
            }
        } else {
            usage(stderr);
            return 2;
        }
    }

    if (line_arg >= 0 && timing_forward_to((int)line_arg) != 0) {
        fprintf(stderr, "devconfig-calibrate: the bring-up failed; --line needs the GPIO layer\n");
        return 2;
    }
    {
        const uint16_t loops = (uint16_t)loops_arg;
        const int runs = (int)runs_arg;
        const int with_layer = line_arg >= 0;
        Answer answers[sizeof kModes / sizeof kModes[0]];
        /* Spin a while first: a processor that clocks up under load reaches
         * its fastest state before anything is timed. */
        {
            const double until = timing_now_ns() + 3e8;
            software_spi.delay_loops = 1000;
            while (timing_now_ns() < until) {
                DEV_Delay_us(100);
            }
        }
        const Stats unit = measure_unit(loops, runs);
        /* The line for the delay-factor model: a unit's own overhead, and
         * the cost of one pass, from factors 0 and 1000. */
        const double overhead = measure_unit(0, runs).median;
        const double per_pass = (measure_unit(1000, runs).median - overhead) / 1000.0;

        for (size_t m = 0; m < sizeof kModes / sizeof kModes[0]; ++m) {
            const Answer none = {0, 0, 0};
            answers[m] = max_clock > 0 ? loops_for((unsigned)m, max_clock, runs) : none;
        }

        if (json) {
            printf("{\n  \"delay_loops\": %u,\n  \"runs\": %d,\n", loops, runs);
            printf("  \"unit_ns\": {\"median\": %.4f, \"min\": %.4f, \"max\": %.4f, "
                   "\"spread_pct\": %.2f},\n",
                   unit.median, unit.min, unit.max, unit.spread_pct);
            printf("  \"unit_overhead_ns\": %.4f,\n  \"pass_ns\": %.4f,\n", overhead, per_pass);
            printf("  \"margin_pct\": %.1f,\n  \"includes_layer_cost\": %s,\n", kMarginPct,
                   with_layer ? "true" : "false");
            printf("  \"modes\": [\n");
        } else {
            printf("One DEV_Delay_us unit at delay_loops %u: %.2f ns median "
                   "(min %.2f, max %.2f, spread %.1f %% over %d runs)\n",
                   loops, unit.median, unit.min, unit.max, unit.spread_pct, runs);
            printf("Model: %.3f ns per unit + %.3f ns per pass of delay_loops\n\n", overhead,
                   per_pass);
            printf("%-5s %9s %14s %16s", "mode", "units/bit", "clock at most", "bytes/s at most");
            if (max_clock > 0) {
                printf("  delay_loops for <= %.0f Hz", max_clock);
            }
            printf("\n");
        }
        for (size_t m = 0; m < sizeof kModes / sizeof kModes[0]; ++m) {
            const Mode* mode = &kModes[m];
            /* "At most": from the fastest run. */
            const double clock_hz = 1e9 / (mode->units_per_bit * unit.min);
            const double byte_rate = 1e9 / (mode->units_per_byte * unit.min);
            const Answer* need = &answers[m];
            if (json) {
                printf("    {\"mode\": \"%s\", \"units_per_bit\": %u, \"clock_hz_max\": %.0f, "
                       "\"bytes_per_s_max\": %.0f",
                       mode->name, mode->units_per_bit, clock_hz, byte_rate);
                if (max_clock > 0) {
                    printf(", \"delay_loops_for_max_clock\": %ld, \"verified_clock_hz\": %.0f, "
                           "\"byte_spread_pct\": %.2f",
                           need->loops, need->verified_hz, need->spread_pct);
                }
                printf("}%s\n", m + 1 < sizeof kModes / sizeof kModes[0] ? "," : "");
            } else {
                printf("%-5s %9u %11.3f MHz %16.0f", mode->name, mode->units_per_bit,
                       clock_hz / 1e6, byte_rate);
                if (max_clock > 0) {
                    if (need->loops < 0) {
                        printf("  not reachable (even 65535 is faster)");
                    } else {
                        printf("  %ld (fastest clock timed there: %.3f MHz)", need->loops,
                               need->verified_hz / 1e6);
                    }
                }
                printf("\n");
            }
        }
        if (json) {
            if (max_clock > 0) {
                printf("  ],\n  \"max_clock_hz\": %.0f\n}\n", max_clock);
            } else {
                printf("  ]\n}\n");
            }
        } else {
            printf("\nThe clock and byte rates are from the fastest run of the waits alone.\n");
            if (max_clock > 0) {
                printf("A suggested delay_loops comes from timing real transfers of each mode,\n"
                       "aiming %.0f %% under the limit, and was then checked at the clock's\n"
                       "sampling edges over %d runs: even the shortest period kept that margin.\n",
                       kMarginPct, runs);
            }
            printf("%s\n", with_layer ? "The timed transfers included the GPIO layer's own cost."
                                      : "These figures leave the GPIO layer's own cost out "
                                        "(--line N puts it in), which only makes the real link "
                                        "slower.");
        }
    }
    return 0;
}
