/*
 * SPDX-License-Identifier: MIT
 *
 * The library's calls made as a C caller with a mismatched prototype would
 * make them: every argument in a full 32-bit register. Whatever the width
 * cut is, it is then the library's own, not the caller's conversion.
 */
#ifndef DEVTEST_WIDE_CALLS_H
#define DEVTEST_WIDE_CALLS_H

#include <stdint.h>

/* Where the ABI leaves the upper bits of a narrow argument to the callee,
 * the library must cut them itself; elsewhere the caller extends them and
 * a wider prototype is outside the contract. */
#if defined(DEVCONFIG_CALLEE_CUTS)
#define DEVTEST_SKIP_UNLESS_CALLEE_CUTS() (void)0
#else
#define DEVTEST_SKIP_UNLESS_CALLEE_CUTS()                                                          \
    GTEST_SKIP() << "this compiler and ABI have the caller extend narrow arguments"
#endif

#ifdef __cplusplus
extern "C" {
#endif

void wide_digital_write(uint32_t line, uint32_t level);
void wide_gpio_mode(uint32_t line, uint32_t code);
void wide_delay_us(uint32_t units);
void wide_spi_write_byte(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
