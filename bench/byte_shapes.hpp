// SPDX-License-Identifier: MIT
// What one byte of each transfer is made of, counted from the library's
// timing tables: its waits by length and its line operations by kind.
#pragma once

namespace devbench {

struct ByteShape {
    int waits_of_5;             // DEV_Delay_us(5) calls per byte
    int waits_of_10;            // DEV_Delay_us(10) calls right after a line write
    int writes;                 // DEV_Digital_Write calls
    int reads;                  // DEV_Digital_Read calls
    int turnarounds;            // DEV_GPIO_Mode(line, 0) then DEV_GPIO_Mode(line, 1)
    int waits_of_10_after_read; // DEV_Delay_us(10) calls right after a line read

    constexpr unsigned units() const {
        return 5u * waits_of_5 + 10u * (waits_of_10 + waits_of_10_after_read);
    }
};

// Mode 0: a 5-unit lead-in, then per bit clock low, data, clock high, each
// followed by 10 units; one more clock write in front.
constexpr ByteShape kWriteMode0{1, 24, 25, 0, 0, 0};
// Modes 1 to 3: a 5-unit lead-in, per bit three writes and two 5-unit
// half periods, and a clock write at each end.
constexpr ByteShape kWriteMode123{17, 0, 26, 0, 0, 0};
// The read: the data line made an input and back, and mode 0's clocking
// with a sample in place of the data write, so a third of its 10-unit
// waits follow a read, which leaves the processor less to overlap with
// the wait than a write does.
constexpr ByteShape kRead{1, 16, 16, 8, 1, 8};

} // namespace devbench
