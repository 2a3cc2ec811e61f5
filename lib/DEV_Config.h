/* SPDX-License-Identifier: MIT */
/*
 * Board access for a peripheral module on the Raspberry Pi GPIO header.
 *
 * Every line number here is a Broadcom GPIO number, handed to the GPIO layer
 * unchanged: the kernel's GPIO character device (where a Pi's line offsets
 * are those numbers), wiringPi set up with Broadcom numbering, or the
 * simulated board, whichever the library was built on. Call DEV_ModuleInit()
 * once first, then the line, delay and software SPI calls in any order, and
 * DEV_ModuleExit() at the end.
 *
 * Plain C: usable from C99 and C++ alike.
 */
#ifndef DEV_CONFIG_H
#define DEV_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define DEV_CONFIG_EXPORT __attribute__((visibility("default")))
#else
#define DEV_CONFIG_EXPORT
#endif

/*
 * Settings of the software SPI link and the length of one delay unit.
 * One process-wide object, software_spi, holds them, and the library keeps
 * no copy: an operation reads a member at its read points (the busy-wait
 * reads delay_loops at every pass, a byte write reads mode once, a
 * transfer reads the clock and data lines before every line operation).
 * A change made by the calling thread, or by a signal handler that
 * interrupts it, is obeyed from the next read point on. Another thread
 * must not write the record while an operation runs: that is a data race,
 * as for any shared object without a lock. The layout is part of the ABI:
 * 20 bytes, members at offsets 0, 2, 4, 8, 12 and 16.
 */
typedef struct SoftSpiSettings {
    uint16_t clock_pin;     /* software SPI clock line (default 11) */
    uint16_t data_pin;      /* software SPI data line, both directions (default 10) */
    uint8_t reserved[4];    /* holds the place; never read or written by the library */
    uint32_t mode;          /* SPI mode 0..3 of DEV_SPI_WriteByte; above 3 drives nothing */
    uint32_t reserved_word; /* cleared by DEV_ModuleInit, otherwise unused */
    uint16_t delay_loops;   /* empty busy-wait passes that make one DEV_Delay_us unit */
} SoftSpiSettings;

/* All zero until DEV_ModuleInit succeeds; then 11, 10, mode 0, 0, 10. */
DEV_CONFIG_EXPORT extern SoftSpiSettings software_spi;

/* Bring-up: sets up the GPIO layer (wiringPiSetupGpio), prints one line on
 * standard output, restores the settings' defaults and sets the directions
 * and first levels of the module's pin map. Returns 0 on success, 1 when the
 * GPIO layer reports that it could not be set up (then nothing else is
 * touched). The character device reports it, with a message on standard
 * error; wiringPi never does: without GPIO access it ends the process, or
 * with WIRINGPI_CODES set reports success and the bring-up then crashes. */
DEV_CONFIG_EXPORT int DEV_ModuleInit(void);

/* Shutdown: sets the exit levels of the module's output lines. Changes no
 * direction and releases nothing; may be called more than once. */
DEV_CONFIG_EXPORT void DEV_ModuleExit(void);

/* Drive a line: 0 low, 1 high. */
DEV_CONFIG_EXPORT void DEV_Digital_Write(uint16_t pin, uint8_t value);

/* Read a line: 1 high, 0 low. */
DEV_CONFIG_EXPORT uint8_t DEV_Digital_Read(uint16_t pin);

/* Direction: 0 makes the line an input with its pull-up on; any other value
 * makes it an output, which does not touch its pull (on a Pi 5, wiringPi
 * resets the pad to its default pull whenever it sets a direction). */
DEV_CONFIG_EXPORT void DEV_GPIO_Mode(uint16_t pin, uint16_t mode);

/* Sleep for some milliseconds. */
DEV_CONFIG_EXPORT void DEV_Delay_ms(uint32_t milliseconds);

/* Busy-wait units x software_spi.delay_loops empty loop passes. A unit is
 * not a microsecond: its length depends on the processor and on delay_loops
 * (the calibration tool measures it). */
DEV_CONFIG_EXPORT void DEV_Delay_us(uint16_t units);

/* Clock one byte out on the data line, most significant bit first, in the
 * SPI mode that software_spi.mode names (0..3). */
DEV_CONFIG_EXPORT void DEV_SPI_WriteByte(uint8_t value);

/* Clock one byte in on the data line, most significant bit first. The data
 * line is an input (pull-up on) during the byte and an output again after
 * it. The argument has no effect. */
DEV_CONFIG_EXPORT uint8_t DEV_SPI_ReadByte(uint8_t ignored);

#undef DEV_CONFIG_EXPORT

#ifdef __cplusplus
}
#endif

#endif /* DEV_CONFIG_H */
