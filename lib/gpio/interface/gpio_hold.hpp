// SPDX-License-Identifier: MIT
// The GPIO layer's optional hold: a bracket around a run of line calls that
// the layer may take as one. The library holds the layer for each byte it
// writes or reads, for bring-up's line set-up and for shutdown; holds nest.
//
// On the simulated board a hold takes the board once (signals blocked,
// cancellation put off, the board's lock) and the calls inside take
// nothing: a signal that arrives during a byte is delivered when the byte
// is done (docs/simulated-board.md). The character device and wiringPi
// have nothing to hold, and the bracket compiles to nothing there: the
// wiringPi build sees wiringPi's own header and this one only.
//
// What code inside a hold must not do is in wiringPi.h's contract, since
// it binds whoever interposes the library's line calls.
#pragma once

// The simulated board's hold (lib/gpio/simboard/src/board_call.hpp).
extern "C" {
void simboard_hold_begin();
void simboard_hold_end();
}

namespace gpio_layer {

#if defined(DEVCONFIG_GPIO_HOLDS)
inline void hold_begin() { simboard_hold_begin(); }
inline void hold_end() { simboard_hold_end(); }
#else
inline void hold_begin() {}
inline void hold_end() {}
#endif

} // namespace gpio_layer
