/* SPDX-License-Identifier: MIT */
/* A program as users write one: bring-up, then COUNT bytes sent with the
 * library's defaults (the board's record on; a capture when SIMBOARD_VCD
 * names a file), or with delay_loops set to LOOPS. Prints the whole run's
 * seconds and the longest byte's microseconds: on the simulated board a
 * signal that arrives during a byte is taken when the byte is done, so the
 * longest byte is the longest a handler waits.
 *   byte_run [COUNT [LOOPS]] */
#define _POSIX_C_SOURCE 200809L
#include <DEV_Config.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    const double start = now_s();
    const long count = argc > 1 ? atol(argv[1]) : 100000;
    if (DEV_ModuleInit() != 0) {
        return 1;
    }
    if (argc > 2) {
        software_spi.delay_loops = (uint16_t)atoi(argv[2]);
    }
    double longest = 0;
    for (long i = 0; i < count; ++i) {
        const double before = now_s();
        DEV_SPI_WriteByte((uint8_t)i);
        const double took = now_s() - before;
        if (took > longest) {
            longest = took;
        }
    }
    DEV_ModuleExit();
    fprintf(stderr, "%ld bytes: %.3f s whole run, longest byte %.1f us\n", count, now_s() - start,
            longest * 1e6);
    return 0;
}
