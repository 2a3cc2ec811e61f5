// SPDX-License-Identifier: MIT
// Board access for the module: the settings record, the line and delay
// primitives on top of wiringPi, the pin map's bring-up and shutdown, and the
// bit-banged two-wire SPI.
//
// Everything below the primitives goes through the exported functions, never
// straight to wiringPi, and those calls are left interposable on purpose: a
// program (or a test) that defines its own DEV_Delay_us or DEV_Digital_Write
// sees every wait and every edge of a transfer.
//
// Built without exceptions or RTTI, allocating nothing and running nothing
// at load time, so a C program linking it carries no C++ runtime.

#include "DEV_Config.h"
#include "gpio/interface/gpio_hold.hpp"
#include "pin_map.h"

#include <cstdio>
#include <wiringPi.h>

// Zero-filled at load: clock 0, data 0, mode 0, delay factor 0.
SoftSpiSettings software_spi;

namespace {

// wiringPi's direction and pull codes, spelled out here because the six
// calls are all this unit relies on.
constexpr int kInput = INPUT;
constexpr int kOutput = OUTPUT;
constexpr int kPullUp = PUD_UP;

// Direction codes of DEV_GPIO_Mode.
constexpr uint16_t kDirInput = 0;
constexpr uint16_t kDirOutput = 1;

constexpr uint8_t kLow = 0;
constexpr uint8_t kHigh = 1;

// Defaults written by a successful bring-up.
constexpr uint16_t kDefaultClockPin = 11;
constexpr uint16_t kDefaultDataPin = 10;
constexpr uint32_t kDefaultMode = 0;
constexpr uint16_t kDefaultDelayLoops = 10;

constexpr const char kSetupFailed[] = "set wiringPi lib failed\t!!! \r";
constexpr const char kSetupOk[] = "set wiringPi lib success !!! \r";

// Directions first, all of them, then the first levels (pin_map.h).
void DEV_GPIOConfig() {
    for (const DevPin& p : dev_pin_map) {
        DEV_GPIO_Mode(p.gpio, p.output != 0 ? kDirOutput : kDirInput);
    }
    for (uint8_t at : dev_first_level_order) {
        DEV_Digital_Write(dev_pin_map[at].gpio, static_cast<uint8_t>(dev_pin_map[at].first));
    }
}

// The delay factor is read afresh at every comparison of the busy-wait, so
// a caller who changes it is obeyed. The empty volatile asm before each
// read is what makes the wait real: it may not be removed, so every pass
// runs, and it may touch any memory, so the factor is loaded again after
// it. (A volatile read does both too, but costs a needless zero-extension
// per pass on 32-bit ARM.)
inline uint16_t delay_loops_now() {
    asm volatile("" ::: "memory");
    return software_spi.delay_loops;
}

// The pass counter never passes the 16-bit factor, so any width at or above
// 16 bits counts the same. On x86-64 a 16-bit one is compared with the
// factor in memory in one instruction (a pass is add, compare, branch); on
// 32- and 64-bit ARM, which compare registers only, a 16-bit one would cost
// a zero-extension every pass, and the register-wide one does not.
#if defined(__x86_64__)
using PassCounter = uint16_t;
#else
using PassCounter = unsigned;
#endif

// The clock and data line numbers are taken from the record right before
// every line operation of a transfer.
inline void clock_to(uint8_t level) { DEV_Digital_Write(software_spi.clock_pin, level); }
inline void data_to(uint8_t level) { DEV_Digital_Write(software_spi.data_pin, level); }
inline uint8_t bit_of(uint8_t value, int bit) { return static_cast<uint8_t>((value >> bit) & 1u); }

// The layer held for a run of line calls taken as one (gpio_hold.hpp): a
// byte, bring-up's line set-up, shutdown. Nothing here can wait meanwhile.
class LayerHold {
  public:
    LayerHold() { gpio_layer::hold_begin(); }
    ~LayerHold() { gpio_layer::hold_end(); }
    LayerHold(const LayerHold&) = delete;
    LayerHold& operator=(const LayerHold&) = delete;
};

// The bit loop of modes 1 to 3: the clock to its first level, the bit onto
// the data line, 5 units, the clock to its second level (the edge the
// device samples on), 5 units. Always inlined, so that sharing it costs a
// transfer no call.
[[gnu::always_inline]] inline void shift_out_half_periods(uint8_t value, uint8_t first,
                                                          uint8_t second) {
    for (int bit = 7; bit >= 0; --bit) {
        clock_to(first);
        data_to(bit_of(value, bit));
        DEV_Delay_us(5);
        clock_to(second);
        DEV_Delay_us(5);
    }
}

} // namespace

extern "C" {

void DEV_Digital_Write(uint16_t pin, uint8_t value) { digitalWrite(pin, value); }

uint8_t DEV_Digital_Read(uint16_t pin) { return static_cast<uint8_t>(digitalRead(pin)); }

void DEV_GPIO_Mode(uint16_t pin, uint16_t mode) {
    if (mode == kDirInput) {
        // On a Pi 5 every pinMode resets the pad's pull, so the pull comes second.
        pinMode(pin, kInput);
        pullUpDnControl(pin, kPullUp);
    } else {
        pinMode(pin, kOutput);
    }
}

void DEV_Delay_ms(uint32_t milliseconds) { delay(milliseconds); }

// A unit first compares a count of 0 with the factor (a fresh read); only
// when it is below does it set its counter and pass, comparing afresh after
// every pass. A unit that makes no pass then costs its load-and-test and its
// own count and branch, nothing else: four instructions on every target,
// with the test branching forward (Thumb's compare-and-branch cannot go
// back). The count of units is register-wide; it only counts down.
void DEV_Delay_us(uint16_t units) {
    unsigned left = units;
    if (left == 0) {
        return;
    }
    do {
        if (delay_loops_now() != 0) [[likely]] {
            PassCounter pass = 0;
            do {
                ++pass;
            } while (pass < delay_loops_now());
        }
    } while (--left != 0);
}

int DEV_ModuleInit(void) {
    if (wiringPiSetupGpio() < 0) {
        std::puts(kSetupFailed);
        return 1;
    }
    std::puts(kSetupOk);
    // The compiler knows puts() reads nothing but its text, and would write
    // the defaults before it (GCC for aarch64 does): a program that watches
    // its own puts, or a signal handler, would see them early.
    asm volatile("" ::: "memory");

    const LayerHold held;
    software_spi.clock_pin = kDefaultClockPin;
    software_spi.data_pin = kDefaultDataPin;
    software_spi.mode = kDefaultMode;
    software_spi.reserved_word = 0;
    software_spi.delay_loops = kDefaultDelayLoops;

    DEV_GPIOConfig();
    return 0;
}

void DEV_ModuleExit(void) {
    const LayerHold held;
    for (uint8_t at : dev_exit_level_order) {
        DEV_Digital_Write(dev_pin_map[at].gpio, static_cast<uint8_t>(dev_pin_map[at].exit));
    }
}

// One loop per SPI mode, each reading like its timing diagram. Bits go out
// most significant first; the data line is left holding bit 0.
void DEV_SPI_WriteByte(uint8_t value) {
    const LayerHold held;
    DEV_Delay_us(5);
    switch (software_spi.mode) {
    case 0: // clock idles low; data set while low, taken on the rising edge
        clock_to(kLow);
        for (int bit = 7; bit >= 0; --bit) {
            clock_to(kLow);
            DEV_Delay_us(10);
            data_to(bit_of(value, bit));
            DEV_Delay_us(10);
            clock_to(kHigh);
            DEV_Delay_us(10);
        }
        break; // the clock stays high until the next transfer pulls it low
    case 1:    // clock idles low; data changes after the rising edge, taken on the falling one
        clock_to(kLow);
        shift_out_half_periods(value, kHigh, kLow);
        clock_to(kLow);
        break;
    case 2: // clock idles high; data set while high, taken on the falling edge
        clock_to(kHigh);
        shift_out_half_periods(value, kHigh, kLow);
        clock_to(kHigh);
        break;
    case 3: // clock idles high; data changes after the falling edge, taken on the rising one
        clock_to(kHigh);
        shift_out_half_periods(value, kLow, kHigh);
        clock_to(kHigh);
        break;
    default: // no such mode: the lines are left alone
        break;
    }
}

// The read always clocks like mode 0 and samples in the middle of the low
// half of each clock period, whatever the record's mode says.
uint8_t DEV_SPI_ReadByte(uint8_t ignored) {
    (void)ignored;
    const LayerHold held;
    DEV_GPIO_Mode(software_spi.data_pin, kDirInput);
    uint8_t result = 0;
    DEV_Delay_us(5);
    for (int bit = 0; bit < 8; ++bit) {
        clock_to(kLow);
        DEV_Delay_us(10);
        result = static_cast<uint8_t>(result << 1);
        if (DEV_Digital_Read(software_spi.data_pin) == 1) {
            result |= 1u;
        }
        DEV_Delay_us(10);
        clock_to(kHigh);
        DEV_Delay_us(10);
    }
    DEV_GPIO_Mode(software_spi.data_pin, kDirOutput);
    return result;
}

} // extern "C"
