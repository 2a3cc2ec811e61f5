/*
 * SPDX-License-Identifier: MIT
 *
 * The GPIO layer's face: the six calls and constants of wiringPi that the
 * board-access library uses, with wiringPi's C prototypes. The real wiringPi
 * provides them on a Pi; the project's own layers beside this folder (the
 * GPIO character device in lib/gpio/gpiochip/, the simulated board in
 * lib/gpio/simboard/) implement this header, so the library builds and runs
 * unchanged on any of them.
 *
 * This is NOT wiringPi. The simulated board installs it only under
 * include/simboard/, never where a system's real GPIO library would be.
 *
 * The contract below the library, call by call: what lib/DEV_Config.cpp
 * relies on ("library"), and what each layer does there: the real wiringPi
 * 3.14 under Broadcom numbering ("wiringPi", docs/raspberry-pi.md), the
 * character device ("gpiochip", lib/gpio/gpiochip/src/lines.cpp and chip.cpp)
 * and the simulated board ("simboard", lib/gpio/simboard/src/gpio_calls.cpp). Where a
 * layer does not keep a promise the library relies on, it says so here.
 *
 * For every call:
 *   library   calls it only from the caller's thread, never at load time,
 *             and passes a line number as an unsigned 16-bit value (0 to
 *             65535): a number the board does not have must be harmless.
 *             It never checks a result except set-up's.
 *   wiringPi  lines 0 to 63 go to the SoC's registers unchecked; any other
 *             number is ignored (a read gives LOW). On a Pi 5, lines 28 to
 *             63 pass that check too and reach its register arithmetic,
 *             though the header's lines are 0 to 27.
 *   gpiochip  a line is requested from the kernel the first time any call
 *             uses it and held until the process ends; lines the chip lacks
 *             are ignored (a read gives LOW). A line the kernel will not
 *             give (held by another process or a driver, such as the SPI
 *             controller's chip selects 8 and 7) is reported once on
 *             standard error and then ignored like a missing one: the
 *             library's calls on it do nothing. An operation the kernel
 *             refuses later is reported once for its line and does nothing.
 *   simboard  lines 0 to 63 are modelled, any other number is ignored (a
 *             read gives LOW); every call is recorded, ignored ones too.
 *
 * Holds (gpio_hold.hpp beside this header): the library brackets each byte
 * it writes or reads, bring-up's line set-up and shutdown in one hold of
 * the layer, and calls the layer only through its own exported functions
 * meanwhile, which a program may interpose (DEV_Digital_Write,
 * DEV_Delay_us ...).
 *   library   inside a hold it only computes, busy-waits and makes these
 *             calls. Code that runs inside a hold, an interposer of the
 *             library's line calls included, must not block, sleep (the
 *             layer's delay() lets go of the hold, but no other wait
 *             does), wait on a thread that calls the board, start or end a
 *             capture, or end the program: on the simulated board the
 *             thread holds the board's lock with its signals blocked, so
 *             any of these can hang the program or keep a signal from it.
 *   wiringPi  nothing to hold: the bracket compiles to nothing.
 *   gpiochip  nothing to hold: the bracket compiles to nothing.
 *   simboard  a hold blocks the thread's signals, puts off its
 *             cancellation and takes the board's lock once; the calls
 *             inside take neither. A signal that arrives meanwhile is
 *             delivered when the hold ends: a handler runs between bytes.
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

/*
 * Set-up, Broadcom numbering.
 *   library   a negative result means the layer cannot be used: bring-up
 *             prints its failure line, returns 1 and calls nothing else.
 *             Any other result means the lines can be used. It may be
 *             called again by a later bring-up.
 *   wiringPi  never returns a negative value, so the library's failure
 *             line is never reached on it: it returns 0, and where it finds
 *             no Pi, or cannot open /dev/gpiomem (/dev/gpiomem0 on a Pi 5)
 *             or /dev/mem, it prints its own message and ends the process
 *             with status 1. With WIRINGPI_CODES set, a Pi whose devices
 *             cannot be opened gets 0, and the first line call crashes.
 *   gpiochip  -1 after a message on standard error saying why (no Pi's pin
 *             controller found, a permission with its remedy, the chip
 *             DEVCONFIG_GPIOCHIP names unusable), else 0. Again on the same
 *             chip, it keeps the lines it holds (no output glitches) and
 *             tries refused ones afresh; on another chip it lets them all go.
 *   simboard  what simboard_set_setup_result() or SIMBOARD_SETUP_RESULT
 *             says (0 by default, any value); SIMBOARD_SETUP_RESULT=exit
 *             ends the program with status 1, as wiringPi does off a Pi.
 */
int wiringPiSetupGpio(void);

/*
 * Direction.
 *   library   INPUT makes the line an input, OUTPUT an output; no other
 *             mode is passed. Bring-up writes every output's first level
 *             after all the directions: what a new output drives until then
 *             is the layer's. An input's pull is set after its direction,
 *             so a layer may reset the pull here; an output gets no pull
 *             call.
 *   wiringPi  on the SoCs before the Pi 5 the pull is left alone; on a Pi 5
 *             every call also sets the pad's default pull (up for GPIO 0 to
 *             8, down from 9), outputs included.
 *   gpiochip  one reconfiguration of the line's request, carrying the pull
 *             last set (none: the kernel's is kept). A line that first
 *             becomes an output keeps the level it has, unless a write came
 *             first: a line another run left high does not pulse low.
 *             Modes other than INPUT and OUTPUT are ignored.
 *   simboard  the pull is left alone; other modes are ignored.
 */
void pinMode(int pin, int mode);

/*
 * Pull resistor.
 *   library   PUD_UP turns the line's pull-up on; it is the only value
 *             passed, always right after pinMode(INPUT) on the same line.
 *   wiringPi  sets the pad's pull.
 *   gpiochip  the request's bias (up, down, or disabled for PUD_OFF), one
 *             reconfiguration; other values are ignored.
 *   simboard  the modelled pull; values outside PUD_OFF..PUD_UP are ignored.
 */
void pullUpDnControl(int pin, int pud);

/*
 * Read a line.
 *   library   exactly 1 for a high line and 0 for a low one, in the low 8
 *             bits of the result: DEV_Digital_Read hands on those 8 bits,
 *             and the SPI read counts a bit as set only when they are
 *             exactly 1 (a result of 2 reads as 0, one of 0x101 as 1). An
 *             input with its pull-up on that nothing drives reads 1, so a
 *             read from an absent module gives 0xFF.
 *   wiringPi  the level on the pin (LOW or HIGH): for an output the level it
 *             drives, for an input what drives it from outside, else its
 *             pull.
 *   gpiochip  LOW or HIGH, from the kernel's value of the line; LOW when
 *             the kernel refuses the read (reported once for the line).
 *   simboard  the modelled level, 0 or 1: an output's latch, else an
 *             input's outside drive (simboard_drive), else 1 with the
 *             pull-up and 0 without. A test may make it break the promise on
 *             purpose: simboard_script_reads() returns any raw values first
 *             (2, 0x101), to try the library's cut.
 */
int digitalRead(int pin);

/*
 * Drive a line.
 *   library   on an output, the line goes to that level at once. The
 *             library's own writes are 0 and 1; DEV_Digital_Write hands a
 *             caller's 8-bit level on unchanged (255 arrives as 255).
 *             Bring-up, shutdown and the transfers write the lines bring-up
 *             made outputs, or whatever lines a caller names; the library
 *             relies on nothing for a write to an input.
 *   all three a write to an input sets only the output latch: the line
 *             drives that level once it becomes an output.
 *   gpiochip  LOW clears the latch, any other value sets it. A line's first
 *             use may be a write: a line the kernel already has as an
 *             output drives the level from then on.
 *   simboard  LOW clears the latch, any other value sets it.
 */
void digitalWrite(int pin, int value);

/*
 * Wait milliseconds.
 *   library   at least that long, for the whole 32-bit count; DEV_Delay_ms
 *             is this call and nothing more.
 *   wiringPi  one nanosleep: a signal handler that runs meanwhile ends the
 *             wait early, which breaks "at least" in a program that takes
 *             signals.
 *   gpiochip  one sleep to a deadline on the monotonic clock, resumed after
 *             every signal (sleep_ms.hpp).
 *   simboard  the same sleep; a test can have it record the call without
 *             sleeping (simboard_set_sleeping).
 */
void delay(unsigned int howLong);

#ifdef __cplusplus
}
#endif

#endif /* DEVCONFIG_GPIO_INTERFACE_WIRINGPI_H */
