/* SPDX-License-Identifier: MIT */
/* Runs one DEV_Delay_us(units) with software_spi.delay_loops = loops, and
 * nothing else worth counting: the busy-wait tests run this under callgrind
 * (natively) or under qemu with the counting plugin (cross builds) and count
 * only what executes inside the wait. With a third argument, "reference",
 * it runs the yardstick loop instead (reference_delay). Before the call it
 * names the function's address range to the plugin with a system call no
 * kernel has; natively that call just fails. */
#define _GNU_SOURCE
#include <DEV_Config.h>

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

void reference_delay(uint16_t units);

enum { kRange = 0x7e57 };

static void name_range(const char* function) {
    void* address = dlsym(RTLD_DEFAULT, function);
    Dl_info info;
    const ElfW(Sym)* symbol = NULL;
    if (address != NULL && dladdr1(address, &info, (void**)&symbol, RTLD_DL_SYMENT) != 0 &&
        symbol != NULL) {
        /* Thumb functions' addresses carry the mode in their lowest bit. */
        const uintptr_t start = (uintptr_t)address & ~(uintptr_t)1;
        syscall(kRange, start, start + symbol->st_size);
    }
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    const unsigned long units = strtoul(argv[1], NULL, 0);
    const unsigned long loops = strtoul(argv[2], NULL, 0);
    const int reference = argc == 4 && strcmp(argv[3], "reference") == 0;
    software_spi.delay_loops = (uint16_t)loops;
    name_range(reference ? "reference_delay" : "DEV_Delay_us");
    if (reference) {
        reference_delay((uint16_t)units);
    } else {
        DEV_Delay_us((uint16_t)units);
    }
    return 0;
}
