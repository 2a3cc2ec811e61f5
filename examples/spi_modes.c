/* SPDX-License-Identifier: MIT */
/* Sends the demo's bytes, A5 01 80, in SPI mode MODE (0 to 3; all four in
 * turn without one), each mode's three bytes framed by CE0 (GPIO 8), on the
 * software SPI's clock (GPIO 11) and data (GPIO 10) lines: a waveform to
 * capture with a logic analyser on a Raspberry Pi (docs/verify-on-a-pi.md).
 *   cc spi_modes.c $(pkg-config --cflags --libs devconfig) -o spi_modes
 *   ./spi_modes [MODE] */
#include <DEV_Config.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    unsigned first = 0, last = 3;
    if (argc > 1) {
        if (strlen(argv[1]) != 1 || argv[1][0] < '0' || argv[1][0] > '3') {
            fprintf(stderr, "usage: spi_modes [MODE]   MODE: 0 to 3\n");
            return 2;
        }
        first = last = (unsigned)(argv[1][0] - '0');
    }
    if (DEV_ModuleInit() != 0) { /* prints "set wiringPi lib ..." */
        return 1;
    }
    static const uint8_t bytes[] = {0xA5, 0x01, 0x80};
    for (unsigned mode = first; mode <= last; ++mode) {
        software_spi.mode = mode;
        /* The clock idles low in modes 0 and 1, high in 2 and 3: set it
         * before the device is selected. */
        DEV_Digital_Write(software_spi.clock_pin, mode >= 2 ? 1 : 0);
        DEV_Digital_Write(8, 0);
        for (unsigned i = 0; i < sizeof bytes; ++i) {
            DEV_SPI_WriteByte(bytes[i]);
        }
        DEV_Digital_Write(8, 1);
        printf("mode %u: sent", mode);
        for (unsigned i = 0; i < sizeof bytes; ++i) {
            printf(" %02X", bytes[i]);
        }
        printf("\n");
    }
    DEV_ModuleExit();
    return 0;
}
