/* SPDX-License-Identifier: MIT */
/* A caller that ends abruptly half-way through its work, as programs under
 * development do: it brings the module up, selects CE0, sends 0xA5 and 0x3C
 * in mode 0, toggles GPIO 17 a thousand times (so its last change is well
 * after the last byte's), and then, by its argument:
 *   exit  leaves through _exit(3), no exit handlers run
 *   kill  raises SIGKILL
 *   segv  writes through a null pointer
 *   bus   touches a mapped page of a file that has been cut short
 *   abrt  calls abort()
 *   fpe   raises SIGFPE
 *   ill   raises SIGILL */
#define _POSIX_C_SOURCE 200809L

#include <DEV_Config.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static void bus_error(void) {
    FILE* f = tmpfile();
    if (f == NULL || ftruncate(fileno(f), 4096) != 0) {
        return;
    }
    volatile char* page =
        (volatile char*)mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(f), 0);
    if (page == (volatile char*)MAP_FAILED || ftruncate(fileno(f), 0) != 0) {
        return;
    }
    page[0] = 1;
}

int main(int argc, char** argv) {
    int i;
    if (argc != 2 || DEV_ModuleInit() != 0) {
        return 1;
    }
    DEV_Digital_Write(8, 0);
    DEV_SPI_WriteByte(0xA5);
    DEV_SPI_WriteByte(0x3C);
    for (i = 0; i < 1000; ++i) {
        DEV_Digital_Write(17, (uint8_t)(i & 1));
    }
    if (strcmp(argv[1], "kill") == 0) {
        raise(SIGKILL);
    } else if (strcmp(argv[1], "segv") == 0) {
        volatile int* nowhere = NULL;
        *nowhere = 1;
    } else if (strcmp(argv[1], "bus") == 0) {
        bus_error();
    } else if (strcmp(argv[1], "abrt") == 0) {
        abort();
    } else if (strcmp(argv[1], "fpe") == 0) {
        raise(SIGFPE);
    } else if (strcmp(argv[1], "ill") == 0) {
        raise(SIGILL);
    }
    _exit(3);
}
