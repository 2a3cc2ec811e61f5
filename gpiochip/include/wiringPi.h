/*
 * SPDX-License-Identifier: MIT
 *
 * The character-device GPIO layer's face: the six calls and constants the
 * board-access library uses, with wiringPi's C prototypes, implemented on
 * the kernel's GPIO character device (/dev/gpiochipN, uAPI v2) instead of
 * the SoC's registers.
 *
 * This is NOT wiringPi. It is built into libdevconfig with hidden
 * visibility and never installed.
 */
#ifndef DEVCONFIG_GPIOCHIP_WIRINGPI_H
#define DEVCONFIG_GPIOCHIP_WIRINGPI_H

#define LOW 0
#define HIGH 1

#define INPUT 0
#define OUTPUT 1

#define PUD_OFF 0
#define PUD_DOWN 1
#define PUD_UP 2

#ifdef __cplusplus
extern "C" {
#endif

int wiringPiSetupGpio(void);
void pinMode(int pin, int mode);
void pullUpDnControl(int pin, int pud);
int digitalRead(int pin);
void digitalWrite(int pin, int value);
void delay(unsigned int howLong);

#ifdef __cplusplus
}
#endif

#endif /* DEVCONFIG_GPIOCHIP_WIRINGPI_H */
