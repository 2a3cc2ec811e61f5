// SPDX-License-Identifier: MIT
// A consumer that finds the installed library through find_package.
#include <DEV_Config.h>

#include <cstdio>

int main() {
    if (DEV_ModuleInit() != 0) {
        return 1;
    }
    const unsigned byte = DEV_SPI_ReadByte(0);
    DEV_ModuleExit();
    std::printf("CMake consumer: read 0x%02X\n", byte);
    return byte == 0xFF ? 0 : 2;
}
