/* SPDX-License-Identifier: MIT */
/* The README's first program: bring the module up, drive and read a line,
 * wait, send a byte framed by CE0, read one, and shut down.
 *   cc first_program.c $(pkg-config --cflags --libs devconfig) -o first_program */
#include <DEV_Config.h>

#include <stdio.h>

int main(void) {
    if (DEV_ModuleInit() != 0) { /* prints "set wiringPi lib ..." */
        return 1;
    }
    DEV_Digital_Write(17, 0); /* Broadcom GPIO numbers */
    const uint8_t level = DEV_Digital_Read(24);
    DEV_Delay_ms(10);
    DEV_Delay_us(100); /* 100 units x software_spi.delay_loops passes */

    software_spi.mode = 0;   /* SPI mode 0..3 of the writes */
    DEV_Digital_Write(8, 0); /* select the device (CE0) */
    DEV_SPI_WriteByte(0xA5); /* most significant bit first */
    const uint8_t reply = DEV_SPI_ReadByte(0);
    DEV_Digital_Write(8, 1); /* deselect */

    DEV_ModuleExit(); /* exit levels on the output lines */
    printf("GPIO 24 read %u; the device answered 0x%02X\n", level, reply);
    return 0;
}
