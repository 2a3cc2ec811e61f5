/* SPDX-License-Identifier: MIT */
/* A caller that ends without a clean exit, half-way through its work:
 * "exit" leaves through _exit(3) (no exit handlers run), "kill" is killed. */
#define _POSIX_C_SOURCE 200809L

#include <DEV_Config.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 || DEV_ModuleInit() != 0) {
        return 1;
    }
    DEV_SPI_WriteByte(0xA5);
    if (strcmp(argv[1], "kill") == 0) {
        raise(SIGKILL);
    }
    _exit(3);
}
