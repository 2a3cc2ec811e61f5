/*
 * SPDX-License-Identifier: MIT
 *
 * devconfig-wiring-check: checks a module's wiring on a real board, on
 * whatever GPIO layer the library was built on. It brings the module up,
 * reads back every line of the pin map and prints a table of what each
 * line should be and what it reads, sends a test byte framed by CE0, sets
 * the exit levels and reads those back too, then says what to check with a
 * meter or an LED. With --hold it keeps the lines as it leaves them, after
 * the bring-up and again after the shutdown, until Enter (or Ctrl-C), so
 * that the levels can be measured.
 *
 * A line reads back the level on its pin: an output that reads the wrong
 * level is held there by something (a short, a wrong pin, another driver);
 * an input with its pull-up that reads low is pulled down by the module or
 * by a wire.
 *
 * Exit status: 0 when every line read as expected, 1 when one did not, 2
 * when the bring-up failed (wiringPi ending the process included) or for
 * arguments it cannot use, 3 when the report could not be written.
 */
#define _POSIX_C_SOURCE 200809L

#include "gpio_layer_name.h"
#include "pin_map.h"

#include <DEV_Config.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kAllGood = 0, kLineWrong = 1, kBringUpFailed = 2, kCannotReport = 3 };

static const char kUsage[] =
    "Usage: devconfig-wiring-check [--hold]\n"
    "Brings the module up, reads back every line of the pin map, sends 0xA5 framed by CE0,\n"
    "sets the exit levels and reads them back.\n"
    "\n"
    "  --hold     keep the lines as they are after the bring-up and after the shutdown,\n"
    "             until Enter (or Ctrl-C), to measure them\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Exit status: 0 when every line read as expected, 1 when one did not, 2 when the\n"
    "bring-up failed or for arguments it cannot use, 3 when the report could not be\n"
    "written.\n";

static const char* level_name(int level) { return level ? "high" : "low"; }

/* Prints the table for one stage; returns how many lines read otherwise
 * than expected, and which in wrong[]. exit_stage: compare with the exit
 * levels (lines the shutdown leaves alone are compared with what they
 * were). */
static unsigned table(const char* stage, int exit_stage, const int* before, int* wrong) {
    unsigned count = 0;
    printf("\n%s:\n", stage);
    printf("%-5s %-6s %-27s %-9s %-8s %-9s %-8s %s\n", "GPIO", "header", "role", "direction",
           "pull", "expected", "reads", "");
    for (size_t i = 0; i < DEV_PIN_COUNT; ++i) {
        const DevPin* p = &dev_pin_map[i];
        int expected = p->first;
        if (exit_stage) {
            expected = p->exit >= 0 ? p->exit : before[i];
        }
        const int level = DEV_Digital_Read(p->gpio);
        const int ok = level == expected;
        wrong[i] |= !ok;
        count += !ok;
        printf("%-5u %-6u %-27s %-9s %-8s %-9s %-8s %s\n", (unsigned)p->gpio, p->header,
               dev_pin_roles[i], p->output ? "output" : "input", p->output ? "as is" : "pull-up",
               level_name(expected), level_name(level),
               ok ? "ok"
                  : (p->output ? "WRONG: held by something else?"
                               : "WRONG: pulled low by the module or a wire?"));
    }
    return count;
}

/* What each output should read now, with a meter against a ground pin. */
static void measure(int exit_stage) {
    printf("\nWith a meter against a ground pin (header pin 6), or an LED with a resistor:\n");
    for (size_t i = 0; i < DEV_PIN_COUNT; ++i) {
        const DevPin* p = &dev_pin_map[i];
        const int level = exit_stage ? p->exit : p->first;
        if (p->output && level >= 0) {
            printf("  header pin %2u (GPIO %2u): %s\n", p->header, (unsigned)p->gpio,
                   level ? "about 3.3 V (LED on)" : "about 0 V (LED off)");
        }
    }
}

static volatile sig_atomic_t g_interrupted;
static void on_interrupt(int signal) {
    (void)signal;
    g_interrupted = 1;
}

/* Keeps the lines as they are until Enter, the end of standard input or
 * Ctrl-C; after Ctrl-C there is no more holding. */
static void hold(const char* what) {
    if (g_interrupted) {
        return;
    }
    printf("\nHolding the lines %s: measure them now. Press Enter to go on (Ctrl-C: no more "
           "holding).\n",
           what);
    fflush(stdout);
    for (char c = 0; !g_interrupted;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0 || c == '\n') {
            break;
        }
    }
}

/* wiringPi ends the process itself (status 1) when it cannot set up; the
 * status that means "bring-up failed" is 2. */
static volatile sig_atomic_t g_in_bring_up;
static void bring_up_ended_process(void) {
    if (g_in_bring_up) {
        static const char kSaid[] =
            "devconfig-wiring-check: the bring-up failed: the GPIO layer ended the program\n";
        ssize_t n = write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
        (void)n;
        _exit(kBringUpFailed);
    }
}

/* A report that could not be written in full (a full disk, a closed pipe)
 * is a failure, not a success. */
static int finish(int status) {
    if (fflush(stdout) != 0 || ferror(stdout) || fclose(stdout) != 0) {
        fprintf(stderr, "devconfig-wiring-check: cannot write the report: %s\n", strerror(errno));
        return kCannotReport;
    }
    return status;
}

int main(int argc, char** argv) {
    int holding = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--hold") == 0) {
            holding = 1;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kUsage, stdout);
            return finish(kAllGood);
        } else if (strcmp(argv[i], "--version") == 0) {
            printf("devconfig-wiring-check %s\n", DEVCONFIG_VERSION);
            return finish(kAllGood);
        } else {
            /* Name what was not understood, as getopt does for the other tool. */
            fprintf(stderr,
                    argv[i][0] == '-' ? "devconfig-wiring-check: unrecognized option '%s'\n"
                                      : "devconfig-wiring-check: unexpected argument '%s'\n",
                    argv[i]);
            fputs(kUsage, stderr);
            return kBringUpFailed;
        }
    }
    /* The report and the library's own lines (its bring-up line is on
     * standard output) leave a line at a time, also into a pipe or a file:
     * a user who captures the whole output (2>&1 | tee log) then reads this
     * program's messages on standard error after the lines they follow. */
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
    if (holding) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_interrupt; /* no SA_RESTART: the waiting read ends */
        sigaction(SIGINT, &sa, NULL);
    }
    printf("devconfig-wiring-check on %s\n", gpio_layer_description(gpio_layer()));
    fflush(stdout);

    atexit(bring_up_ended_process);
    g_in_bring_up = 1;
    const int up = DEV_ModuleInit();
    g_in_bring_up = 0;
    if (up != 0) {
        fprintf(stderr, "devconfig-wiring-check: the bring-up failed; see the message above\n");
        finish(kBringUpFailed);
        return kBringUpFailed;
    }
    int wrong[DEV_PIN_COUNT] = {0};
    unsigned count = table("After bring-up", 0, NULL, wrong);
    if (holding) {
        measure(0);
        hold("at their first levels");
    }

    /* A test byte, in mode 0, framed by CE0. */
    DEV_Digital_Write(8, 0);
    DEV_SPI_WriteByte(0xA5);
    DEV_Digital_Write(8, 1);
    printf("\nSent 0xA5 in SPI mode 0 on GPIO 11 (clock) and GPIO 10 (data), framed by CE0.\n");

    int before[DEV_PIN_COUNT];
    for (size_t i = 0; i < DEV_PIN_COUNT; ++i) {
        before[i] = DEV_Digital_Read(dev_pin_map[i].gpio);
    }
    DEV_ModuleExit();
    count += table("After shutdown (the exit levels)", 1, before, wrong);
    measure(1);
    if (holding) {
        hold("at their exit levels");
    }
    printf("What the lines do once this program ends is the GPIO layer's and kernel's choice.\n");

    /* The chip enables read wrong when the kernel's SPI driver holds them. */
    if (wrong[2] || wrong[3]) {
        printf("\nGPIO 8 and 7 (CE0, CE1) read wrong: if the message above says an SPI driver "
               "holds them, turn the SPI interface off (raspi-config, Interface Options, SPI; or "
               "dtparam=spi=off in /boot/firmware/config.txt) and reboot: this library drives the "
               "SPI lines itself.\n");
    }
    if (count == 0) {
        printf("\nAll %u lines read as expected, at bring-up and at shutdown.\n",
               (unsigned)DEV_PIN_COUNT);
        return finish(kAllGood);
    }
    printf("\n%u readings were not as expected: check the lines marked WRONG.\n", count);
    return finish(kLineWrong);
}
