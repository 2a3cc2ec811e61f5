// SPDX-License-Identifier: MIT
// A test program whose one test leaves a process running, as a careless
// test would: child_process_test.cpp runs it and expects it to fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

TEST(Careless, LeavesAProcessRunning) {
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::printf("left %ld\n", static_cast<long>(child));
}
