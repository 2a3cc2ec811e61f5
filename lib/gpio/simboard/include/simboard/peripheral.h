/*
 * SPDX-License-Identifier: MIT
 *
 * A module on the simulated board's two-wire link: a peer of the board,
 * wired to it through the board's hooks as a device is wired to the lines,
 * and built with it. Included by <simboard/simboard.h>.
 */
#ifndef SIMBOARD_PERIPHERAL_H
#define SIMBOARD_PERIPHERAL_H

#include <simboard/simboard.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A module on a clock line and a shared data line, reacting to the line
 * changes as they happen. While the data line is an input it drives it with
 * the bytes it was given, most significant bit first: the first bit as soon
 * as the line becomes an input, the next after every rising clock edge.
 * While the data line is an output it takes in the bits it is sent, on the
 * edge its SPI mode samples (rising in modes 0 and 3, falling in 1 and 2).
 * With a select line (select >= 0) it listens only while that line is low,
 * and each falling edge of select starts a new byte. */
typedef struct simboard_peripheral {
    int clock;
    int data;
    int select;        /* -1: no select line */
    int mode;          /* 0..3 */
    const uint8_t* tx; /* bytes to send when the host reads, copied */
    size_t tx_count;   /* at most 4096; after them the line is released */
} simboard_peripheral;

SIMBOARD_API int simboard_attach_peripheral(const simboard_peripheral* config);
SIMBOARD_API void simboard_detach_peripheral(void);
/* Change the mode the peripheral samples in, without losing what it holds. */
SIMBOARD_API int simboard_peripheral_set_mode(int mode);
/* Copy out up to cap whole bytes received so far; returns how many there
 * are in all. */
SIMBOARD_API size_t simboard_peripheral_received(uint8_t* out, size_t cap);

#ifdef __cplusplus
}
#endif

#endif /* SIMBOARD_PERIPHERAL_H */
