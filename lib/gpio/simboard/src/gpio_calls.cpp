// SPDX-License-Identifier: MIT
// The six GPIO-layer calls, with wiringPi's C prototypes and its behaviour
// under Broadcom numbering: lines 0 to 63 are real, any other number is
// silently ignored (and a read of it gives LOW). Every call is recorded,
// ignored ones included.
#include "board.hpp"

#include <gpio_hold.hpp>
#include <sleep_ms.hpp>
#include <wiringPi.h>

#include <cstdio>
#include <cstdlib>

using simboard::Board;
using simboard::board;
using simboard::BoardCall;
using simboard::is_line;

extern "C" {

SIMBOARD_API int wiringPiSetupGpio(void) {
    int result = 0;
    bool ends_program = false;
    {
        BoardCall call(simboard::CallKind::Line);
        Board& b = board();
        simboard::record_call(b, SIMBOARD_CALL_SETUP, -1, b.setup_result);
        result = b.setup_result;
        ends_program = b.setup_ends_program;
    }
    // After the call: the program's exit handlers may use the board.
    if (ends_program) {
        std::fprintf(stderr, "simboard: SIMBOARD_SETUP_RESULT=exit: the set-up ends the program "
                             "with status 1, as wiringPi does where it finds no Pi\n");
        std::exit(1);
    }
    return result;
}

SIMBOARD_API void pinMode(int pin, int mode) {
    BoardCall call(simboard::CallKind::Line);
    Board& b = board();
    simboard::record_call(b, SIMBOARD_CALL_PIN_MODE, pin, mode);
    if (!is_line(pin) || (mode != INPUT && mode != OUTPUT)) {
        return; // the alternate functions are not modelled
    }
    // The pull is left alone, as on the SoCs before the Pi 5.
    b.lines[pin].direction = mode == OUTPUT ? SIMBOARD_DIR_OUTPUT : SIMBOARD_DIR_INPUT;
    simboard::settle(b, pin);
}

SIMBOARD_API void pullUpDnControl(int pin, int pud) {
    BoardCall call(simboard::CallKind::Line);
    Board& b = board();
    simboard::record_call(b, SIMBOARD_CALL_PULL, pin, pud);
    if (!is_line(pin) || pud < PUD_OFF || pud > PUD_UP) {
        return;
    }
    b.lines[pin].pull = pud;
    simboard::settle(b, pin);
}

SIMBOARD_API int digitalRead(int pin) {
    BoardCall call(simboard::CallKind::Line);
    Board& b = board();
    int result = LOW;
    if (is_line(pin)) {
        auto& script = b.scripted[pin];
        result = script.empty() ? b.lines[pin].level : script.pop();
    }
    simboard::record_call(b, SIMBOARD_CALL_READ, pin, result);
    return result;
}

SIMBOARD_API void digitalWrite(int pin, int value) {
    BoardCall call(simboard::CallKind::Line);
    Board& b = board();
    simboard::record_call(b, SIMBOARD_CALL_WRITE, pin, value);
    if (!is_line(pin)) {
        return;
    }
    // Like the real layer: LOW clears the latch, anything else sets it. On
    // an input only the latch changes; it shows once the line is an output.
    b.lines[pin].latch = value == LOW ? 0 : 1;
    simboard::settle(b, pin);
}

SIMBOARD_API void delay(unsigned int howLong) {
    {
        BoardCall call(simboard::CallKind::Line);
        Board& b = board();
        simboard::record_call(b, SIMBOARD_CALL_DELAY, -1, howLong);
        if (b.sleeping_off) {
            return;
        }
    }
    // The sleep is outside the call and the hold (board_call.hpp, rule 4).
    const int held = simboard::hold_let_go();
    gpio_layer::sleep_ms(howLong);
    simboard::hold_retake(held);
}

SIMBOARD_API void simboard_hold_begin() { simboard::hold_begin(); }

SIMBOARD_API void simboard_hold_end() { simboard::hold_end(); }

} // extern "C"
