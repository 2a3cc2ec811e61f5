// SPDX-License-Identifier: MIT
// A test program whose tests go wrong as a careless or a stuck test would:
// child_process_test.cpp runs each one alone and expects what it leaves to
// end.
#include "support/child_process.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// A sleep in a session of its own, out of reach of its test program's group.
pid_t sleeper_of_its_own() {
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

} // namespace

TEST(Careless, LeavesAProcessRunning) {
    const pid_t child = sleeper_of_its_own();
    std::printf("left %ld\n", static_cast<long>(child));
}

// Killed while a command of its runs, as ctest kills a test past its time
// limit: with SIGKILL, which leaves the test program no say.
TEST(Killed, WhileACommandRuns) {
    devtest::ChildProcess command("echo $$; exec sleep 300");
    ASSERT_TRUE(command.read_line_with("")) << command.output();
    std::printf("running %s", command.output().c_str());
    std::fflush(stdout);
    raise(SIGKILL);
}

// Killed while it holds a process of a session of its own stopped, as a
// test holds a capture's recorder: stopped, it would never end by itself.
TEST(KilledHolding, AStoppedProcess) {
    const pid_t child = sleeper_of_its_own();
    ASSERT_TRUE(devtest::comes_to(child, 'S'));
    devtest::HeldUp held(child);
    ASSERT_TRUE(devtest::comes_to(child, 'T'));
    std::printf("held %ld\n", static_cast<long>(child));
    std::fflush(stdout);
    raise(SIGKILL);
}
