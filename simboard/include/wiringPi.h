/*
 * The simulated board's GPIO layer: the six calls and constants of wiringPi
 * that the board-access library uses, with the same C prototypes, so the
 * library builds and runs unchanged on a machine without GPIO lines.
 *
 * This is NOT wiringPi. It belongs to the simulated board (libsimboard) and
 * is only ever installed under include/simboard/, never where a system's
 * real GPIO library would be.
 */
#ifndef SIMBOARD_WIRINGPI_H
#define SIMBOARD_WIRINGPI_H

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

#endif /* SIMBOARD_WIRINGPI_H */
