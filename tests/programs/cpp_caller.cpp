// SPDX-License-Identifier: MIT
// A C++ program using the library through the same C header: it must
// compile as C++ without any wrapper, link and run.
#include <DEV_Config.h>

#include <cstddef>
#include <cstdio>

static_assert(sizeof(SoftSpiSettings) == 20);
static_assert(offsetof(SoftSpiSettings, clock_pin) == 0);
static_assert(offsetof(SoftSpiSettings, data_pin) == 2);
static_assert(offsetof(SoftSpiSettings, reserved) == 4);
static_assert(offsetof(SoftSpiSettings, mode) == 8);
static_assert(offsetof(SoftSpiSettings, reserved_word) == 12);
static_assert(offsetof(SoftSpiSettings, delay_loops) == 16);

int main() {
    if (DEV_ModuleInit() != 0) {
        return 1;
    }
    software_spi.mode = 1;
    DEV_SPI_WriteByte(0x5A);
    const unsigned level = DEV_Digital_Read(software_spi.data_pin);
    DEV_ModuleExit();
    std::printf("data line after 0x5A in mode 1: %u\n", level);
    return level == 0 ? 0 : 2;
}
