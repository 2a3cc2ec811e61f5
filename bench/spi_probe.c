/* SPDX-License-Identifier: MIT */
/* One byte write in a given mode (or a read, mode "read") at a given delay
 * factor, for counting its instructions under callgrind. The board is set
 * up by hand so that nothing is printed. */
#include <DEV_Config.h>

#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    software_spi.clock_pin = 11;
    software_spi.data_pin = 10;
    software_spi.delay_loops = (uint16_t)strtoul(argv[2], NULL, 0);
    DEV_GPIO_Mode(11, 1);
    DEV_GPIO_Mode(10, 1);
    if (strcmp(argv[1], "read") == 0) {
        return DEV_SPI_ReadByte(0) == 0xFF ? 0 : 1;
    }
    software_spi.mode = (uint32_t)strtoul(argv[1], NULL, 0);
    DEV_SPI_WriteByte(0xA5);
    return 0;
}
