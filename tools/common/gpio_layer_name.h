/* SPDX-License-Identifier: MIT */
/* Which GPIO layer the library a tool runs on sits on, told from what the
 * process has loaded: a tool's first line says it, so that nobody mistakes
 * the simulated board for a real one. */
#ifndef DEVCONFIG_GPIO_LAYER_NAME_H
#define DEVCONFIG_GPIO_LAYER_NAME_H

typedef enum { kLayerCharDevice, kLayerWiringPi, kLayerSimulated } GpioLayer;

GpioLayer gpio_layer(void);

/* A line for people: "the GPIO character device (/dev/gpiochipN)", ...;
 * on the simulated board, that no real line moves. */
const char* gpio_layer_description(GpioLayer layer);

/* A word for machines: "gpiochip", "wiringpi" or "simboard". */
const char* gpio_layer_id(GpioLayer layer);

#endif
