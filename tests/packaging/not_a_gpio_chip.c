/*
 * SPDX-License-Identifier: MIT
 *
 * The character-device layer on this machine's own kernel: a device that
 * answers the chip-info request with success without being a GPIO chip is
 * refused, and the bring-up fails. /dev/btrfs-control is such a device to
 * root on newer kernels (it answers a request number it does not know with
 * success and fills in nothing). Where this is not root, where there is no
 * /dev/btrfs-control, or where this kernel's refuses the request, there is
 * nothing to show: the test says why and is skipped (status 77).
 */
#define _GNU_SOURCE
#include <DEV_Config.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../gpiochip/in_child.h"

static const char kDevice[] = "/dev/btrfs-control";
static const char kFailed[] = "set wiringPi lib failed\t!!! \r\n";
static const char kSays[] =
    "devconfig: cannot use /dev/btrfs-control (DEVCONFIG_GPIOCHIP) as a GPIO chip: "
    "not a GPIO chip\n";

static int bring_up(void) { return DEV_ModuleInit(); }

int main(void) {
    if (geteuid() != 0) {
        printf("skipped: needs root (%s is root's alone)\n", kDevice);
        return 77;
    }
    int fd = open(kDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("skipped: cannot open %s (%s; modprobe btrfs makes it)\n", kDevice, strerror(errno));
        return 77;
    }
    struct gpiochip_info info;
    memset(&info, 0, sizeof info);
    int rc = ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info);
    int error = errno;
    close(fd);
    if (rc != 0) {
        printf("skipped: this kernel's %s refuses the chip-info request (%s)\n", kDevice,
               strerror(error));
        return 77;
    }
    printf("%s answers the chip-info request with success: %u lines, name \"%.32s\"\n", kDevice,
           info.lines, info.name);

    setenv("DEVCONFIG_GPIOCHIP", kDevice, 1);
    const struct outcome o = in_child(bring_up);
    printf("DEV_ModuleInit returned %d\nstdout: \"%s\"\nstderr: \"%s\"\n", o.status, o.out, o.err);
    if (o.status != 1 || strcmp(o.out, kFailed) != 0 || strcmp(o.err, kSays) != 0) {
        printf("FAILED: want 1, \"%s\" and \"%s\"\n", kFailed, kSays);
        return 1;
    }
    printf("refused as no GPIO chip\n");
    return 0;
}
