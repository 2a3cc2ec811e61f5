/* SPDX-License-Identifier: MIT */
/* Built as strict C99 (-std=c99 -pedantic -Werror): the public header must
 * compile cleanly there, and the record's layout must be the ABI's. C99 has
 * no static assertion, so a failed check is an array of negative size. */
#include <DEV_Config.h>

#include <stddef.h>

#define LAYOUT_CHECK(name, cond) typedef char layout_check_##name[(cond) ? 1 : -1]

LAYOUT_CHECK(size, sizeof(SoftSpiSettings) == 20);
LAYOUT_CHECK(clock_pin, offsetof(SoftSpiSettings, clock_pin) == 0);
LAYOUT_CHECK(data_pin, offsetof(SoftSpiSettings, data_pin) == 2);
LAYOUT_CHECK(reserved, offsetof(SoftSpiSettings, reserved) == 4);
LAYOUT_CHECK(mode, offsetof(SoftSpiSettings, mode) == 8);
LAYOUT_CHECK(reserved_word, offsetof(SoftSpiSettings, reserved_word) == 12);
LAYOUT_CHECK(delay_loops, offsetof(SoftSpiSettings, delay_loops) == 16);
LAYOUT_CHECK(reserved_size, sizeof(((SoftSpiSettings*)0)->reserved) == 4);

/* Every declaration, taken by address, so a changed signature fails here. */
int (*const init_fn)(void) = DEV_ModuleInit;
void (*const exit_fn)(void) = DEV_ModuleExit;
void (*const write_fn)(uint16_t, uint8_t) = DEV_Digital_Write;
uint8_t (*const read_fn)(uint16_t) = DEV_Digital_Read;
void (*const mode_fn)(uint16_t, uint16_t) = DEV_GPIO_Mode;
void (*const delay_ms_fn)(uint32_t) = DEV_Delay_ms;
void (*const delay_us_fn)(uint16_t) = DEV_Delay_us;
void (*const spi_write_fn)(uint8_t) = DEV_SPI_WriteByte;
uint8_t (*const spi_read_fn)(uint8_t) = DEV_SPI_ReadByte;
SoftSpiSettings* const settings = &software_spi;
