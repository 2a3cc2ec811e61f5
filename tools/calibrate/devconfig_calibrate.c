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
 * answer and raises it until even the shortest period keeps that margin
 * (search.c; the timing itself is transfer_timing.c).
 *
 * By default it touches no GPIO line and never brings the module up, so it
 * is safe on a Pi with a module attached; its figures then leave the GPIO
 * layer's own cost out, which only makes the real link slower. With
 * --line N it brings the module up and sends every line operation of the
 * timed transfers to line N, a spare line, so the layer's cost is in.
 *
 * Exit status: 0, 1 when its report could not be written, 2 for arguments
 * it cannot use or a bring-up that failed. */
#define _POSIX_C_SOURCE 200809L

#include "gpio_layer_name.h"
#include "search.h"

#include <DEV_Config.h>

#include <errno.h>
#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kMaxRuns = 1001 };

typedef struct {
    uint16_t loops;
    double max_clock; /* 0: none asked for */
    int runs;
    int line; /* -1: none */
    int json;
} Options;

static void usage(FILE* to) {
    fprintf(
        to,
        "Usage: devconfig-calibrate [--loops N] [--max-clock HZ] [--runs R] [--line N] [--json]\n"
        "Measures one DEV_Delay_us unit and finds the delay_loops that keeps the software\n"
        "SPI's clock at or below a peripheral's limit.\n"
        "\n"
        "  --loops N       delay_loops to measure (0..65535; default 10, the bring-up default)\n"
        "  --max-clock HZ  fastest SPI clock the peripheral takes: prints the delay_loops\n"
        "                  that keeps each mode at or below it, timed on real transfers\n"
        "  --runs R        repeated measurements (3..%d; default 15)\n"
        "  --line N        bring the module up and send the timed transfers' line\n"
        "                  operations to GPIO N, a spare line, to include the GPIO\n"
        "                  layer's own cost (without it no GPIO line is touched)\n"
        "  --json          machine-readable output, and nothing else on standard output\n"
        "  --help          this text\n"
        "  --version       the version\n"
        "\n"
        "Exit status: 0, 1 when the report could not be written, 2 for arguments it\n"
        "cannot use or a bring-up that failed.\n",
        kMaxRuns);
}

/* A whole number in [min, max] from text, or -1. */
static long whole_number(const char* text, long min, long max) {
    char* end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= min && value <= max ? value : -1;
}

/* 0, 1 for --help or --version (done), or 2 for arguments it cannot use. */
static int parse(int argc, char** argv, Options* o) {
    static const struct option kOptions[] = {
        {"loops", required_argument, NULL, 'l'}, {"max-clock", required_argument, NULL, 'c'},
        {"runs", required_argument, NULL, 'r'},  {"line", required_argument, NULL, 'n'},
        {"json", no_argument, NULL, 'j'},        {"help", no_argument, NULL, 'h'},
        {"version", no_argument, NULL, 'V'},     {NULL, 0, NULL, 0},
    };
    *o = (Options){10, 0, 15, -1, 0};
    for (int c; (c = getopt_long(argc, argv, "h", kOptions, NULL)) != -1;) {
        long n = 0;
        char* end = NULL;
        switch (c) {
        case 'l':
            if ((n = whole_number(optarg, 0, 65535)) < 0) {
                fprintf(stderr, "devconfig-calibrate: --loops takes a whole number 0..65535\n");
                return 2;
            }
            o->loops = (uint16_t)n;
            break;
        case 'c':
            errno = 0;
            o->max_clock = strtod(optarg, &end);
            if (errno != 0 || end == optarg || *end != '\0' || !(o->max_clock >= 1) ||
                o->max_clock > 1e10) {
                fprintf(stderr, "devconfig-calibrate: --max-clock takes a frequency in Hz\n");
                return 2;
            }
            break;
        case 'r':
            if ((n = whole_number(optarg, 3, kMaxRuns)) < 0) {
                fprintf(stderr, "devconfig-calibrate: --runs takes a whole number 3..%d\n",
                        kMaxRuns);
                return 2;
            }
            o->runs = (int)n;
            break;
        case 'n':
            if ((n = whole_number(optarg, 0, 65535)) < 0) {
                fprintf(stderr, "devconfig-calibrate: --line takes a GPIO number 0..65535\n");
                return 2;
            }
            o->line = (int)n;
            break;
        case 'j': o->json = 1; break;
        case 'h': usage(stdout); return 1;
        case 'V': printf("devconfig-calibrate %s\n", DEVCONFIG_VERSION); return 1;
        default: usage(stderr); return 2;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "devconfig-calibrate: unexpected argument '%s'\n", argv[optind]);
        usage(stderr);
        return 2;
    }
    return 0;
}

/* Brings the module up for --line. Its bring-up line goes to standard
 * error when standard output carries JSON, which must be JSON alone. */
static int bring_up_for_line(const Options* o) {
    int saved = -1;
    if (o->json) {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    const int status = timing_forward_to(o->line);
    if (saved >= 0) {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    return status;
}

static void report_json(const Options* o, const TimingStats* unit, double overhead, double per_pass,
                        const CalibrateAnswer* answers) {
    printf("{\n  \"gpio_layer\": \"%s\",\n", gpio_layer_id(gpio_layer()));
    printf("  \"delay_loops\": %u,\n  \"runs\": %d,\n", o->loops, o->runs);
    printf("  \"unit_ns\": {\"median\": %.4f, \"min\": %.4f, \"max\": %.4f, "
           "\"spread_pct\": %.2f},\n",
           unit->median, unit->min, unit->max, unit->spread_pct);
    printf("  \"unit_overhead_ns\": %.4f,\n  \"pass_ns\": %.4f,\n", overhead, per_pass);
    printf("  \"margin_pct\": %.1f,\n  \"includes_layer_cost\": %s,\n", CALIBRATE_MARGIN_PCT,
           o->line >= 0 ? "true" : "false");
    printf("  \"modes\": [\n");
    for (int m = 0; m < kTimedModes; ++m) {
        const CalibrateMode* mode = &calibrate_modes[m];
        /* "At most": from the fastest run. */
        printf("    {\"mode\": \"%s\", \"units_per_bit\": %u, \"clock_hz_max\": %.0f, "
               "\"bytes_per_s_max\": %.0f",
               mode->name, mode->units_per_bit, 1e9 / (mode->units_per_bit * unit->min),
               1e9 / (mode->units_per_byte * unit->min));
        if (o->max_clock > 0) {
            printf(", \"delay_loops_for_max_clock\": %ld, \"verified_clock_hz\": %.0f, "
                   "\"byte_spread_pct\": %.2f",
                   answers[m].loops, answers[m].verified_hz, answers[m].spread_pct);
        }
        printf("}%s\n", m + 1 < kTimedModes ? "," : "");
    }
    if (o->max_clock > 0) {
        printf("  ],\n  \"max_clock_hz\": %.0f\n}\n", o->max_clock);
    } else {
        printf("  ]\n}\n");
    }
}

static void report_text(const Options* o, const TimingStats* unit, double overhead, double per_pass,
                        const CalibrateAnswer* answers) {
    printf("One DEV_Delay_us unit at delay_loops %u: %.2f ns median "
           "(min %.2f, max %.2f, spread %.1f %% over %d runs)\n",
           o->loops, unit->median, unit->min, unit->max, unit->spread_pct, o->runs);
    printf("Model: %.3f ns per unit + %.3f ns per pass of delay_loops\n\n", overhead, per_pass);
    printf("%-5s %9s %14s %16s", "mode", "units/bit", "clock at most", "bytes/s at most");
    if (o->max_clock > 0) {
        printf("  delay_loops for <= %.0f Hz", o->max_clock);
    }
    printf("\n");
    for (int m = 0; m < kTimedModes; ++m) {
        const CalibrateMode* mode = &calibrate_modes[m];
        printf("%-5s %9u %11.3f MHz %16.0f", mode->name, mode->units_per_bit,
               1e9 / (mode->units_per_bit * unit->min) / 1e6,
               1e9 / (mode->units_per_byte * unit->min));
        if (o->max_clock > 0) {
            if (answers[m].loops < 0) {
                printf("  not reachable (even 65535 is faster)");
            } else {
                printf("  %ld (fastest clock timed there: %.3f MHz)", answers[m].loops,
                       answers[m].verified_hz / 1e6);
            }
        }
        printf("\n");
    }
    printf("\nThe clock and byte rates are from the fastest run of the waits alone.\n");
    if (o->max_clock > 0) {
        printf("A suggested delay_loops comes from timing real transfers of each mode,\n"
               "aiming %.0f %% under the limit, and was then checked at the clock's\n"
               "sampling edges over %d runs: even the shortest period kept that margin.\n",
               CALIBRATE_MARGIN_PCT, o->runs);
    }
    printf("%s\n", o->line >= 0 ? "The timed transfers included the GPIO layer's own cost."
                                : "These figures leave the GPIO layer's own cost out "
                                  "(--line N puts it in), which only makes the real link "
                                  "slower.");
}

/* A report that could not be written in full (a full disk, a closed
 * pipe) is a failure, not a success. */
static int finish_output(void) {
    if (fflush(stdout) != 0 || ferror(stdout) || fclose(stdout) != 0) {
        fprintf(stderr, "devconfig-calibrate: cannot write the report: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    Options o;
    const int parsed = parse(argc, argv, &o);
    if (parsed != 0) {
        return parsed == 1 ? finish_output() : 2;
    }
    if (!o.json) {
        printf("devconfig-calibrate on %s\n", gpio_layer_description(gpio_layer()));
        fflush(stdout);
    }
    if (o.line >= 0 && bring_up_for_line(&o) != 0) {
        fprintf(stderr, "devconfig-calibrate: the bring-up failed; --line needs the GPIO layer\n");
        return 2;
    }
    CalibrateAnswer answers[kTimedModes] = {{0, 0, 0}};
    calibrate_warm_up();
    const TimingStats unit = timing_unit_ns(o.loops, o.runs);
    /* The line for the delay-factor model: a unit's own overhead, and the
     * cost of one pass, from factors 0 and 1000. */
    const double overhead = timing_unit_ns(0, o.runs).median;
    const double per_pass = (timing_unit_ns(1000, o.runs).median - overhead) / 1000.0;
    if (o.max_clock > 0) {
        for (int m = 0; m < kTimedModes; ++m) {
            answers[m] = calibrate_loops_for((unsigned)m, o.max_clock, o.runs);
        }
    }
    if (o.json) {
        report_json(&o, &unit, overhead, per_pass, answers);
    } else {
        report_text(&o, &unit, overhead, per_pass, answers);
    }
    return finish_output();
}
