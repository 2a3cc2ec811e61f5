/*
 * SPDX-License-Identifier: MIT
 *
 * Checks of the library on the GPIO character-device layer inside an
 * emulated Raspberry Pi (QEMU's raspi3b or raspi2b): the kernel's own
 * pinctrl-bcm2835 driver and the Pi's mainline device tree. What the lines
 * do is judged on the host, from the GPIO block's registers; these checks
 * see what only the guest can: the chip the kernel made, its line names,
 * the layer's messages, and the kernel's line info.
 *
 *   pi_checks chip      the chip, a bring-up with nothing set, line info
 *   pi_checks read      two byte reads, each framed by CE0 for the host
 *   pi_checks spiheld   with the SPI driver holding GPIO 8 and 7
 *
 * Prints "ok - NAME" or "not ok - NAME: WHY" for each check, and, for each
 * transfer framed by CE0, "=== segment KIND mode=M bytes=HEX" before it, so
 * that the host knows what its record of the registers should decode to.
 */
#define _GNU_SOURCE
#include "support/expected_pin_map.h"

#include <DEV_Config.h>

#include <fcntl.h>
#include <linux/gpio.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../in_child.h"
#include "../report.h"

/* The SoC's GPIO chip, found by its label as the layer finds it. */
static int chip_fd = -1;
static struct gpiochip_info chip;

static int open_soc_chip(void) {
    for (unsigned n = 0; n < 8; ++n) {
        char path[32];
        snprintf(path, sizeof path, "/dev/gpiochip%u", n);
        int fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        memset(&chip, 0, sizeof chip);
        if (ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &chip) == 0 &&
            strcmp(chip.label, "pinctrl-bcm2835") == 0) {
            return fd;
        }
        close(fd);
    }
    return -1;
}

static struct gpio_v2_line_info line_info(unsigned line) {
    struct gpio_v2_line_info info;
    memset(&info, 0, sizeof info);
    info.offset = line;
    ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info);
    return info;
}

/* A bring-up in a child, its standard output and error captured. */
static int bring_up(void) { return DEV_ModuleInit(); }
static struct outcome bring_up_in_child(void) { return in_child(bring_up); }

static const char kSuccess[] = "set wiringPi lib success !!! \r\n";

/* The kernel's view of one line of the pin map after a bring-up: held by
 * devconfig, in its direction, inputs with their pull-up. */
static int line_as_mapped(int line, int output) {
    const struct gpio_v2_line_info info = line_info((unsigned)line);
    const uint64_t looked = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT |
                            GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_USED;
    const uint64_t want = (output ? GPIO_V2_LINE_FLAG_OUTPUT
                                  : GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP) |
                          GPIO_V2_LINE_FLAG_USED;
    return (info.flags & looked) == want && strcmp(info.consumer, "devconfig") == 0;
}

static int is_output(int line) {
    for (int i = 0; i < 10; ++i) {
        if (kExpectedOutputs[i] == line) {
            return 1;
        }
    }
    return 0;
}

static int all_map_lines(int (*each)(int line, int output), int skip_chip_selects) {
    int good = 0;
    for (int i = 0; i < 14; ++i) {
        const int line = i < 10 ? kExpectedOutputs[i] : kExpectedInputs[i - 10];
        if (skip_chip_selects && (line == 8 || line == 7)) {
            continue;
        }
        good += each(line, is_output(line));
    }
    return good;
}

/* ---- The chip and a bring-up --------------------------------------------- */

static void chip_checks(void) {
    check(chip.lines == 54, "the SoC's GPIO chip has the BCM2835's 54 lines", "%u lines",
          chip.lines);
    /* The header's SPI0 pins, named by the Pi's device tree. */
    static const struct {
        unsigned line;
        const char* name;
    } names[] = {
        {7, "SPI_CE1_N"}, {8, "SPI_CE0_N"}, {9, "SPI_MISO"}, {10, "SPI_MOSI"}, {11, "SPI_SCLK"}};
    int named = 0;
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        const struct gpio_v2_line_info info = line_info(names[i].line);
        printf("    line %u is named %s\n", names[i].line, info.name);
        named += strcmp(info.name, names[i].name) == 0;
    }
    check(named == 5, "lines 7 to 11 carry the device tree's SPI0 names", "%d of 5", named);

    unsetenv("DEVCONFIG_GPIOCHIP");
    struct outcome o = bring_up_in_child();
    check(o.status == 0 && strcmp(o.out, kSuccess) == 0 && o.err[0] == '\0',
          "bring-up with nothing set finds the chip labelled pinctrl-bcm2835",
          "status %d, stdout \"%s\", stderr \"%s\"", o.status, o.out, o.err);

    check(DEV_ModuleInit() == 0, "bring-up in this process", "status not 0");
    int good = all_map_lines(line_as_mapped, 0);
    check(good == 14,
          "the kernel has the 14 lines of the pin map held by devconfig, in their directions, "
          "the inputs with their pull-up asked for",
          "%d of 14", good);
    DEV_ModuleExit();
}

/* ---- Reads ----------------------------------------------------------------- */

/* QEMU's GPIO block drives no input from outside: an input reads its own
 * output latch. So a read returns what the data line last held, which is
 * what the host's record of the register reads must show too. */
static void read_checks(void) {
    DEV_ModuleInit();
    software_spi.mode = 0;
    static const struct {
        int latch;
        unsigned char expected;
    } reads[] = {{1, 0xFF}, {0, 0x00}};
    for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
        DEV_Digital_Write(11, 0);
        DEV_Digital_Write(10, (uint8_t)reads[i].latch);
        printf("=== segment read mode=0 bytes=%02X\n", reads[i].expected);
        fflush(stdout);
        DEV_Digital_Write(8, 0);
        const unsigned char got = DEV_SPI_ReadByte(0);
        DEV_Digital_Write(8, 1);
        char name[160];
        snprintf(name, sizeof name,
                 "a read with the data line's latch at %d gives %02X (QEMU drives no input: "
                 "no peripheral's answer can be read here)",
                 reads[i].latch, reads[i].expected);
        check(got == reads[i].expected, name, "read %02X", got);
    }
    const struct gpio_v2_line_info info = line_info(10);
    check((info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0, "after a read the data line is an output",
          "flags %#llx", (unsigned long long)info.flags);
    DEV_ModuleExit();
}

/* ---- The SPI driver holding the chip selects ------------------------------ */

static int held_by_spi(int line, int output) {
    (void)output;
    const struct gpio_v2_line_info info = line_info((unsigned)line);
    char want[16];
    snprintf(want, sizeof want, "spi0 CS%d", 8 - line);
    return strcmp(info.consumer, want) == 0;
}

static void spi_held_checks(void) {
    check(held_by_spi(8, 1) && held_by_spi(7, 1),
          "the SPI driver holds GPIO 8 and 7 as spi0 CS0 and spi0 CS1", "consumers \"%s\", \"%s\"",
          line_info(8).consumer, line_info(7).consumer);
    struct outcome o = bring_up_in_child();
    printf("    the bring-up's messages:\n%s", o.err);
    check(o.status == 0 && strcmp(o.out, kSuccess) == 0 && lines_in(o.err) == 2 &&
              strstr(o.err, "line 8 (SPI_CE0_N)") != NULL &&
              strstr(o.err, "\"spi0 CS0\"") != NULL &&
              strstr(o.err, "line 7 (SPI_CE1_N)") != NULL &&
              strstr(o.err, "\"spi0 CS1\"") != NULL && strstr(o.err, "dtparam=spi=off") != NULL,
          "the SPI driver's chip selects: one message each, with the holder and how to free them",
          "status %d, stderr \"%s\"", o.status, o.err);
    check(DEV_ModuleInit() == 0, "bring-up beside the SPI driver", "status not 0");
    int good = all_map_lines(line_as_mapped, 1);
    check(good == 12, "the other twelve lines are brought up beside the SPI driver", "%d of them",
          good);
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    chip_fd = open_soc_chip();
    check(chip_fd >= 0, "a GPIO chip labelled pinctrl-bcm2835", "none in /dev/gpiochip0..7");
    if (chip_fd < 0 || argc < 2) {
        return 1;
    }
    if (strcmp(argv[1], "chip") == 0) {
        chip_checks();
    } else if (strcmp(argv[1], "read") == 0) {
        read_checks();
    } else if (strcmp(argv[1], "spiheld") == 0) {
        spi_held_checks();
    } else {
        return 2;
    }
    return failures != 0;
}
