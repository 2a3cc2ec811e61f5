/* SPDX-License-Identifier: MIT */
/* A consumer built with nothing but a compiler and pkg-config:
 *   cc main.c $(pkg-config --cflags --libs devconfig) */
#include <DEV_Config.h>

#include <stdio.h>

int main(void) {
    if (DEV_ModuleInit() != 0) {
        return 1;
    }
    DEV_SPI_WriteByte(0xA5);
    DEV_ModuleExit();
    printf("pkg-config consumer: clock on GPIO %u, delay_loops %u\n", software_spi.clock_pin,
           software_spi.delay_loops);
    return 0;
}
