/* SPDX-License-Identifier: MIT */
/* A plain C99 program using the library as a caller would, with no help
 * from the simulated board's API: bring-up, a byte out in each mode framed
 * by CE0, a byte in, shutdown. Tests run it to check that the header and
 * the library serve C callers, and that any program can be captured. */
#include <DEV_Config.h>

#include <stdio.h>

int main(void) {
    unsigned mode;
    uint8_t reply;
    if (DEV_ModuleInit() != 0) {
        return 1;
    }
    for (mode = 0; mode < 4; ++mode) {
        software_spi.mode = mode;
        DEV_Digital_Write(software_spi.clock_pin, mode >= 2 ? 1 : 0);
        DEV_Digital_Write(8, 0);
        DEV_SPI_WriteByte(0xA5);
        DEV_Digital_Write(8, 1);
    }
    DEV_Digital_Write(8, 0);
    reply = DEV_SPI_ReadByte(0);
    DEV_Digital_Write(8, 1);
    DEV_ModuleExit();
    printf("read 0x%02X\n", reply);
    return 0;
}
