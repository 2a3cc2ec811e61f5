/* SPDX-License-Identifier: MIT */
/* devconfig-calibrate: what one DEV_Delay_us unit lasts on this machine.
 *
 * The busy-wait's unit is delay_loops empty loop passes, so its length
 * depends on the processor. This measures it (median and spread over
 * repeated runs), says what that makes the software SPI's clock and byte
 * rate in each mode, and, given the fastest clock a peripheral takes,
 * which delay_loops keeps each mode at or below it.
 *
 * It only spins: it never calls DEV_ModuleInit and touches no GPIO line, so
 * it is safe on a Pi with a module attached. */
#define _POSIX_C_SOURCE 199309L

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

/* The smallest delay factor whose unit, at its fastest, makes a clock
 * period of `units` units last at least 1/max_clock. The straight line
 * unit(L) = overhead + L * per_pass gives the first guess; the guess is then
 * measured and raised until it holds, because a wide processor overlaps the
 * short inner loops of successive units and runs small factors faster than
 * the line says. Returns -1 when even 65535 is too fast. */
static long loops_for(double max_clock_hz, unsigned units, double overhead_ns, double per_pass_ns,
                      int runs) {
    const double unit_needed_ns = 1e9 / max_clock_hz / units;
    double guess = ceil((unit_needed_ns - overhead_ns) / per_pass_ns);
    int tries;
    if (guess < 0) {
        guess = 0;
    }
    for (tries = 0; tries < 32; ++tries) {
        double fastest;
        if (guess > 65535) {
            return -1;
        }
        fastest = measure_unit((uint16_t)guess, runs).min;
        if (fastest >= unit_needed_ns) {
            return (long)guess;
        }
        /* Too fast: scale up by the shortfall, by at least one. */
        {
            const double scaled = ceil(guess * unit_needed_ns / fastest);
            guess = scaled > guess ? scaled : guess + 1;
        }
    }
    return -1;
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
        "usage: devconfig-calibrate [--loops N] [--max-clock HZ] [--runs R] [--json]\n"
        "  --loops N       delay_loops to measure (0..65535; default 10, the bring-up default)\n"
        "  --max-clock HZ  fastest SPI clock the peripheral takes: prints the delay_loops\n"
        "                  that keeps each mode at or below it\n"
        "  --runs R        repeated measurements (3..%d; default 15)\n"
        "  --json          machine-readable output\n"
        "Touches no GPIO line.\n",
        kMaxRuns);
}

int main(int argc, char** argv) {
    double loops_arg = 10;
    double max_clock = 0;
    double runs_arg = 15;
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

    {
        const uint16_t loops = (uint16_t)loops_arg;
        const int runs = (int)runs_arg;
        const Stats unit = measure_unit(loops, runs);
        /* The line for the delay-factor model: a unit's own overhead, and
         * the cost of one pass, from factors 0 and 1000. */
        const double overhead = measure_unit(0, runs).median;
        const double per_pass = (measure_unit(1000, runs).median - overhead) / 1000.0;

        /* One answer per clock period length: 30 units (mode 0 and the
         * read) and 10 units (modes 1 to 3). */
        const long need_30 = max_clock > 0 ? loops_for(max_clock, 30, overhead, per_pass, runs) : 0;
        const long need_10 = max_clock > 0 ? loops_for(max_clock, 10, overhead, per_pass, runs) : 0;

        if (json) {
            printf("{\n  \"delay_loops\": %u,\n  \"runs\": %d,\n", loops, runs);
            printf("  \"unit_ns\": {\"median\": %.4f, \"min\": %.4f, \"max\": %.4f, "
                   "\"spread_pct\": %.2f},\n",
                   unit.median, unit.min, unit.max, unit.spread_pct);
            printf("  \"unit_overhead_ns\": %.4f,\n  \"pass_ns\": %.4f,\n", overhead, per_pass);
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
            const long need = mode->units_per_bit == 30 ? need_30 : need_10;
            if (json) {
                printf("    {\"mode\": \"%s\", \"units_per_bit\": %u, \"clock_hz_max\": %.0f, "
                       "\"bytes_per_s_max\": %.0f",
                       mode->name, mode->units_per_bit, clock_hz, byte_rate);
                if (max_clock > 0) {
                    printf(", \"delay_loops_for_max_clock\": %ld", need);
                }
                printf("}%s\n", m + 1 < sizeof kModes / sizeof kModes[0] ? "," : "");
            } else {
                printf("%-5s %9u %11.3f MHz %16.0f", mode->name, mode->units_per_bit,
                       clock_hz / 1e6, byte_rate);
                if (max_clock > 0) {
                    if (need < 0) {
                        printf("  not reachable (even 65535 is faster)");
                    } else {
                        printf("  %ld", need);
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
            printf("\nThe clock and byte rates are from the fastest run and leave out the GPIO\n"
                   "calls' own time, which only makes the real link slower. A suggested\n"
                   "delay_loops was measured, not only computed: at it, even the fastest run\n"
                   "keeps the clock at or below the target.\n");
        }
    }
    return 0;
}
