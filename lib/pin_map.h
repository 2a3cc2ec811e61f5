/* SPDX-License-Identifier: MIT */
/*
 * The module's pin map, in one place: the library's bring-up and shutdown
 * follow it, and the wiring check and the demo describe the lines from it.
 * Internal to this source tree, never installed: the ABI is DEV_Config.h.
 *
 * Broadcom GPIO numbers. 11 and 10 are the header's SPI0 clock and MOSI
 * pins and 8 and 7 its chip enables, but all of them are plain GPIO lines
 * to the library: the SoC's SPI controller is never used.
 *
 * Plain C (the wiring check is C); in C++ it is all constant data.
 */
#ifndef DEVCONFIG_PIN_MAP_H
#define DEVCONFIG_PIN_MAP_H

#include <stdint.h>

typedef struct DevPin {
    uint16_t gpio;
    int16_t first;  /* level after bring-up (outputs) */
    int16_t exit;   /* level after shutdown; -1: not touched */
    uint8_t output; /* 1: an output, 0: an input with its pull-up on */
    uint8_t header; /* physical pin of the 40-pin header */
} DevPin;

/* In the order bring-up sets the directions: the ten outputs, then the
 * four inputs. {gpio, first, exit, output, header} */
static const DevPin dev_pin_map[] = {
    {11, 0, -1, 1, 23}, {10, 0, -1, 1, 19}, {8, 1, 1, 1, 24},  {7, 1, 1, 1, 26},
    {17, 1, 1, 1, 11},  {18, 1, 1, 1, 12},  {13, 1, 0, 1, 33}, {22, 1, 0, 1, 15},
    {6, 0, 0, 1, 31},   {23, 0, 0, 1, 16},  {5, 1, -1, 0, 29}, {19, 1, -1, 0, 35},
    {27, 1, -1, 0, 13}, {24, 1, -1, 0, 18},
};

/* What each line is for, in the same order (for people, not for the
 * library). */
static const char* const dev_pin_roles[] = {
    "SPI clock (SCLK)",    "SPI data (MOSI, both ways)",
    "chip enable 0 (CE0)", "chip enable 1 (CE1)",
    "module output",       "module output",
    "module output",       "module output",
    "module output",       "module output",
    "module input",        "module input",
    "module input",        "module input",
};
#define DEV_PIN_COUNT (sizeof dev_pin_map / sizeof dev_pin_map[0])

/* The order bring-up gives the outputs their first levels, and shutdown
 * its exit levels, as places in dev_pin_map. */
static const uint8_t dev_first_level_order[] = {0, 1, 2, 3, 4, 5, 9, 8, 7, 6};
static const uint8_t dev_exit_level_order[] = {8, 9, 7, 6, 3, 5, 2, 4};

#endif /* DEVCONFIG_PIN_MAP_H */
