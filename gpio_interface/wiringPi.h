/*
 * SPDX-License-Identifier: MIT
 *
 * The GPIO layer's face: the six calls and constants of wiringPi that the
 * board-access library uses, with wiringPi's C prototypes. The real wiringPi
 * provides them on a Pi; the project's own layers (the GPIO character device
 * in gpiochip/, the simulated board in simboard/) implement this header, so
 * the library builds and runs unchanged on any of them.
 *
 * This is NOT wiringPi. The simulated board installs it only under
 * include/simboard/, never where a system's real GPIO library would be.
 */
#ifndef DEVCONFIG_GPIO_INTERFACE_WIRINGPI_H
#define DEVCONFIG_GPIO_INTERFACE_WIRINGPI_H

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

#endif /* DEVCONFIG_GPIO_INTERFACE_WIRINGPI_H */
