/* SPDX-License-Identifier: MIT */
#define _GNU_SOURCE
#include "gpio_layer_name.h"

#include <dlfcn.h>
#include <stddef.h>

/* Loaded already, or not at all: asking never loads anything. */
static int loaded(const char* soname) {
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == NULL) {
        return 0;
    }
    /* A successful RTLD_NOLOAD open still takes a reference, so it is given back here to leave the
       library's count unchanged. */
    dlclose(handle);
    return 1;
}

/* Probes the simulated board first, so it wins if both libraries are loaded; with neither, the
   character device is the answer. */
GpioLayer gpio_layer(void) {
    if (loaded("libsimboard.so.0")) {
        return kLayerSimulated;
    }
    if (loaded("libwiringPi.so")) {
        return kLayerWiringPi;
    }
    /* The character device's layer is built into the library. */
    return kLayerCharDevice;
}

const char* gpio_layer_description(GpioLayer layer) {
    switch (layer) {
    case kLayerSimulated:
        return "the simulated board: no real GPIO line moves (a build for a Pi names "
               "-DDEVCONFIG_GPIO=gpiochip or wiringpi)";
    case kLayerWiringPi: return "wiringPi, with Broadcom GPIO numbers";
    case kLayerCharDevice: break;
    }
    /* Reached through the break above and for a value outside the enum, so callers always get a
       string. */
    return "the kernel's GPIO character device (/dev/gpiochipN)";
}

const char* gpio_layer_id(GpioLayer layer) {
    switch (layer) {
    case kLayerSimulated: return "simboard";
    case kLayerWiringPi: return "wiringpi";
    case kLayerCharDevice: break;
    }
    /* Also the word for a value outside the enum. */
    return "gpiochip";
}
