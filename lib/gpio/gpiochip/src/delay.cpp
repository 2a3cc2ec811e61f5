// SPDX-License-Identifier: MIT
// The millisecond wait (sleep_ms.hpp, shared with the simulated board).
#include <sleep_ms.hpp>
#include <wiringPi.h>

extern "C" void delay(unsigned int howLong) { gpio_layer::sleep_ms(howLong); }
