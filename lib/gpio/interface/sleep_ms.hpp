// SPDX-License-Identifier: MIT
// The millisecond wait behind every GPIO layer's delay(): one sleep on the
// monotonic clock to an absolute deadline, resumed after every signal, so a
// handler that runs meanwhile never shortens it and a clock set by hand
// never stretches it. The layers that are ours (the character device, the
// simulated board) share it; wiringPi's is its own.
#pragma once

#include <cerrno>
#include <ctime>

namespace gpio_layer {

inline void sleep_ms(unsigned int milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

} // namespace gpio_layer
