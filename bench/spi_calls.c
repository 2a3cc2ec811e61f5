/* SPDX-License-Identifier: MIT */
/* The C side of the Python binding's benchmark (python_binding.py): the
 * fastest of ROUNDS runs of COUNT DEV_SPI_WriteByte calls on the simulated
 * board, record off, delay_loops 0; prints nanoseconds a call and for the
 * whole run. */
#define _POSIX_C_SOURCE 200809L
#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

int main(int argc, char** argv) {
    const int count = argc > 1 ? atoi(argv[1]) : 4096;
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    simboard_reset();
    if (DEV_ModuleInit() != 0) {
        return 1;
    }
    simboard_set_recording(0);
    software_spi.delay_loops = 0;
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const double start = now_ns();
        for (int i = 0; i < count; ++i) {
            DEV_SPI_WriteByte((uint8_t)i);
        }
        const double took = now_ns() - start;
        if (r == 0 || took < best) {
            best = took;
        }
    }
    printf("%.2f %.1f\n", best / count, best);
    return 0;
}
