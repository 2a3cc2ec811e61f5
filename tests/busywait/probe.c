/* SPDX-License-Identifier: MIT */
/* Runs one DEV_Delay_us(units) with software_spi.delay_loops = loops, and
 * nothing else worth counting: the busy-wait test runs this under callgrind
 * and counts only what executes inside DEV_Delay_us. With a third argument,
 * "reference", it runs the yardstick loop instead (reference_delay). */
#include <DEV_Config.h>

#include <stdlib.h>
#include <string.h>

void reference_delay(uint16_t units);

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    const unsigned long units = strtoul(argv[1], NULL, 0);
    const unsigned long loops = strtoul(argv[2], NULL, 0);
    software_spi.delay_loops = (uint16_t)loops;
    if (argc == 4 && strcmp(argv[3], "reference") == 0) {
        reference_delay((uint16_t)units);
    } else {
        DEV_Delay_us((uint16_t)units);
    }
    return 0;
}
