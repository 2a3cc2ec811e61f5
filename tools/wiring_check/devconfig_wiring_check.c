/*
 * SPDX-License-Identifier: MIT
 *
 * devconfig-wiring-check: checks a module's wiring on a real board, on
 * whatever GPIO layer the library was built on. It brings the module up,
 * reads back every line of the pin map and prints a table of what each
 * line should be and what it reads, sends a test byte framed by CE0, sets
 * the exit levels and reads those back too, then says what to check with a
 * meter or an LED.
 *
 * A line reads back the level on its pin: an output that reads the wrong
 * level is held there by something (a short, a wrong pin, another driver);
 * an input with its pull-up that reads low is pulled down by the module or
 * by a wire.
 *
 * Exit status: 0 when every line read as expected, 1 when one did not, 2
 * when the bring-up failed.
 */
#include <DEV_Config.h>

#include <stdio.h>
#include <string.h>

struct pin {
    uint16_t gpio;
    unsigned header; /* physical pin on the 40-pin header */
    const char* role;
    int output;
    int first; /* level after bring-up */
    int exit;  /* level after shutdown; -1: not touched */
};

static const struct pin kPins[] = {
    {11, 23, "SPI clock (SCLK)", 1, 0, -1},  {10, 19, "SPI data (MOSI, both ways)", 1, 0, -1},
    {8, 24, "chip enable 0 (CE0)", 1, 1, 1}, {7, 26, "chip enable 1 (CE1)", 1, 1, 1},
    {17, 11, "module output", 1, 1, 1},      {18, 12, "module output", 1, 1, 1},
    {13, 33, "module output", 1, 1, 0},      {22, 15, "module output", 1, 1, 0},
    {6, 31, "module output", 1, 0, 0},       {23, 16, "module output", 1, 0, 0},
    {5, 29, "module input", 0, 1, -1},       {19, 35, "module input", 0, 1, -1},
    {27, 13, "module input", 0, 1, -1},      {24, 18, "module input", 0, 1, -1},
};
#define PIN_COUNT (sizeof kPins / sizeof kPins[0])

static const char* level_name(int level) { return level ? "high" : "low"; }

/* Prints the table for one stage; returns how many lines read otherwise
 * than expected. exit_stage: compare with the exit levels (lines the
 * shutdown leaves alone are compared with what they were). */
static unsigned table(const char* stage, int exit_stage, const int* before) {
    unsigned wrong = 0;
    printf("\n%s:\n", stage);
    printf("%-5s %-6s %-27s %-9s %-8s %-9s %-8s %s\n", "GPIO", "header", "role", "direction",
           "pull", "expected", "reads", "");
    for (size_t i = 0; i < PIN_COUNT; ++i) {
        const struct pin* p = &kPins[i];
        int expected = p->first;
        if (exit_stage) {
            expected = p->exit >= 0 ? p->exit : before[i];
        }
        const int level = DEV_Digital_Read(p->gpio);
        const int ok = level == expected;
        wrong += !ok;
        printf("%-5u %-6u %-27s %-9s %-8s %-9s %-8s %s\n", (unsigned)p->gpio, p->header, p->role,
               p->output ? "output" : "input", p->output ? "as is" : "pull-up",
               level_name(expected), level_name(level),
               ok ? "ok"
                  : (p->output ? "WRONG: held by something else?"
                               : "WRONG: pulled low by the module or a wire?"));
    }
    return wrong;
}

int main(int argc, char** argv) {
    (void)argv;
    if (argc > 1) {
        fprintf(stderr, "usage: devconfig-wiring-check\n"
                        "Brings the module up, reads back the pin map, sends 0xA5 framed by "
                        "CE0, sets the exit levels and reads them back.\n");
        return 2;
    }
    if (DEV_ModuleInit() != 0) {
        fprintf(stderr, "devconfig-wiring-check: the bring-up failed; see the message above\n");
        return 2;
    }
    unsigned wrong = table("After bring-up", 0, NULL);

    /* A test byte, in mode 0, framed by CE0. */
    DEV_Digital_Write(8, 0);
    DEV_SPI_WriteByte(0xA5);
    DEV_Digital_Write(8, 1);
    printf("\nSent 0xA5 in SPI mode 0 on GPIO 11 (clock) and GPIO 10 (data), framed by CE0.\n");

    int before[PIN_COUNT];
    for (size_t i = 0; i < PIN_COUNT; ++i) {
        before[i] = DEV_Digital_Read(kPins[i].gpio);
    }
    DEV_ModuleExit();
    wrong += table("After shutdown (the exit levels)", 1, before);

    printf("\nWith a meter against a ground pin (header pin 6), or an LED with a resistor:\n");
    for (size_t i = 0; i < PIN_COUNT; ++i) {
        if (kPins[i].exit >= 0) {
            printf("  header pin %2u (GPIO %2u): %s\n", kPins[i].header, (unsigned)kPins[i].gpio,
                   kPins[i].exit ? "about 3.3 V (LED on)" : "about 0 V (LED off)");
        }
    }
    printf("What the lines do once this program ends is the GPIO layer's and kernel's choice.\n");
    if (wrong == 0) {
        printf("\nAll %u lines read as expected, at bring-up and at shutdown.\n",
               (unsigned)PIN_COUNT);
        return 0;
    }
    printf("\n%u readings were not as expected: check the lines marked WRONG.\n", wrong);
    return 1;
}
