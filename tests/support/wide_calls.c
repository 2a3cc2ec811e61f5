/* SPDX-License-Identifier: MIT */
/* Declared here with wider parameters than the library's header gives, on
 * purpose: this file must not include DEV_Config.h. */
#include "wide_calls.h"

void DEV_Digital_Write(uint32_t line, uint32_t level);
void DEV_GPIO_Mode(uint32_t line, uint32_t code);
void DEV_Delay_us(uint32_t units);
void DEV_SPI_WriteByte(uint32_t value);

void wide_digital_write(uint32_t line, uint32_t level) { DEV_Digital_Write(line, level); }
void wide_gpio_mode(uint32_t line, uint32_t code) { DEV_GPIO_Mode(line, code); }
void wide_delay_us(uint32_t units) { DEV_Delay_us(units); }
void wide_spi_write_byte(uint32_t value) { DEV_SPI_WriteByte(value); }
