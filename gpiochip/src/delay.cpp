// SPDX-License-Identifier: MIT
// The millisecond wait: one sleep on the monotonic clock to an absolute
// deadline, resumed after every signal, so a handler that runs meanwhile
// never shortens it.
#include <wiringPi.h>

#include <cerrno>
#include <ctime>

extern "C" void delay(unsigned int howLong) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(howLong / 1000u);
    deadline.tv_nsec += static_cast<long>(howLong % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
