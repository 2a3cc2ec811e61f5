// SPDX-License-Identifier: MIT
// The processes a test starts end with it: a command past its deadline with
// its whole group, what leaves the group or loses its parent once it has
// had a moment to end by itself, and whatever a test leaves running, with
// the test failing.
#include "support/captures.hpp"
#include "support/child_process.hpp"
#include "support/emulation.hpp"
#include "support/proc_stat.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace devtest;

namespace {

std::vector<pid_t> pids_in(const std::string& text) {
    std::istringstream words(text);
    std::vector<pid_t> pids;
    for (long pid = 0; words >> pid;) {
        pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

pid_t parent_of(pid_t pid) {
    const std::optional<ProcStat> stat = proc_stat(pid);
    return stat ? stat->parent : 0;
}

using Clock = std::chrono::steady_clock;

} // namespace

TEST(ChildProcess, ACommandPastItsDeadlineEndsWithEverythingItStarted) {
    // A child in the background, a grandchild in a subshell, and one that
    // left for a session of its own: none of them outlives the deadline.
    CommandOptions options;
    options.deadline = Seconds(1);
    const Clock::time_point start = Clock::now();
    const CommandResult r = run_command("sleep 300 & echo $!; (sleep 301 & echo $!; wait) & "
                                        "setsid sleep 302 & echo $!; wait",
                                        options);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.ended, Ended::TimedOut) << r.describe();
    const std::vector<pid_t> pids = pids_in(r.out);
    ASSERT_EQ(pids.size(), 3u) << r.out;
    for (const pid_t pid : pids) {
        EXPECT_TRUE(gone(pid)) << pid << " is still there";
    }
}

TEST(ChildProcess, WhatACommandLeavesRunningComesBackToTheTest) {
    // A subshell's child loses its parent when the subshell ends: it is
    // adopted by the test program, not by the machine's init.
    ChildProcess c("(sleep 30 & echo $!); echo left");
    ASSERT_TRUE(c.read_line_with("left")) << c.output();
    const std::vector<pid_t> pids = pids_in(c.output());
    ASSERT_FALSE(pids.empty()) << c.output();
    EXPECT_EQ(parent_of(pids.front()), getpid());
}

TEST(ChildProcess, WhatACommandLeavesIsWaitedForThenKilled) {
    const devtest::ScratchDir dir;
    const std::string file = dir.file("late");
    // Ends by itself in a session of its own, a moment after the command:
    // the command is over only when the file is written.
    const CommandResult late =
        run_command("(setsid sh -c 'sleep 0.5; echo late >\"$1\"' sh '" + file + "' >/dev/null &)");
    EXPECT_EQ(late.ended, Ended::Exited);
    EXPECT_TRUE(late.killed.empty()) << late.killed.front();
    EXPECT_EQ(contents(file), "late\n");
    unlink(file.c_str());
    // Never ends, holding the command's standard output: killed after the
    // grace, and named.
    CommandOptions options;
    options.grace = Seconds(1);
    const Clock::time_point start = Clock::now();
    const CommandResult stuck = run_command("(setsid sh -c 'echo $$; exec sleep 300' &)", options);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(stuck.ended, Ended::Exited);
    ASSERT_EQ(stuck.killed.size(), 1u);
    EXPECT_NE(stuck.killed.front().find("sleep 300"), std::string::npos) << stuck.killed.front();
    const std::vector<pid_t> pids = pids_in(stuck.out);
    ASSERT_EQ(pids.size(), 1u) << stuck.out;
    EXPECT_TRUE(gone(pids.front()));
}

TEST(ChildProcess, ATestThatLeavesAProcessRunningFailsAndLeavesNothing) {
    int status = -1;
    // A test program of ours whose test leaves a process running.
    const std::string said =
        run(std::string(emulator()) + " '" DEVCONFIG_LEAVES_A_PROCESS
                                      "' --gtest_filter=Careless.LeavesAProcessRunning",
            &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("still running"), std::string::npos) << said;
    EXPECT_NE(said.find("[  FAILED  ] Careless.LeavesAProcessRunning"), std::string::npos) << said;
    const size_t left = said.find("left ");
    ASSERT_NE(left, std::string::npos) << said;
    EXPECT_TRUE(gone(static_cast<pid_t>(std::stol(said.substr(left + 5)))));
}

namespace {

// Runs the test program's tests `filter`, one of which says "WORD PID" of a
// process it leaves as it kills itself: that process is gone, killed by the
// guard at once, not by this test's sweep of leftovers after the grace.
void expect_gone_with_a_killed_test_program(const std::string& filter, const std::string& word,
                                            const char* left) {
    const CommandResult r = run_command(
        std::string(emulator()) + " '" DEVCONFIG_LEAVES_A_PROCESS "' --gtest_filter=" + filter);
    const size_t said = r.out.find(word + " ");
    ASSERT_NE(said, std::string::npos) << r.out;
    EXPECT_TRUE(r.killed.empty()) << left
                                  << " after its test program was killed:" << r.killed.front();
    EXPECT_TRUE(gone(static_cast<pid_t>(std::stol(r.out.substr(said + word.size() + 1)))));
}

} // namespace

TEST(ChildProcess, ACommandEndsWithATestProgramThatIsKilled) {
    // The command is in a group of its own, out of reach of whatever ends
    // the test program.
    expect_gone_with_a_killed_test_program("Killed.*", "running", "left running");
}

TEST(ChildProcess, AProcessHeldStoppedEndsWithATestProgramThatIsKilled) {
    expect_gone_with_a_killed_test_program("KilledHolding.*", "held", "left stopped");
}

TEST(ScriptHelpers, AProgramEndsWithAScriptThatIsKilled) {
    // A `cmake -P` script's run() of a program that hangs, the script
    // killed as ctest kills one past its time limit: the program goes
    // with it, before the command ends (the group's end would hide it).
    const devtest::ScratchDir dir;
    const std::string pid_file = dir.file("pid");
    const CommandResult r = run_command(
        "'" DEVCONFIG_CMAKE "' -DPID_FILE='" + pid_file +
        "' -P '" DEVCONFIG_RUNS_A_PROGRAM "' & script=$!\n"
        "while [ ! -s '" +
        pid_file +
        "' ]; do sleep 0.01; done\n"
        "kill -KILL $script; p=$(cat '" +
        pid_file +
        "'); echo \"program $p\"\n"
        "for i in $(seq 500); do\n"
        "    [ \"$(cut -d' ' -f3 /proc/$p/stat 2>/dev/null)\" = S ] || break; sleep 0.02\n"
        "done\n"
        "[ \"$(cut -d' ' -f3 /proc/$p/stat 2>/dev/null)\" = S ] && echo left || echo gone\n");
    EXPECT_EQ(r.ended, Ended::Exited) << r.describe();
    EXPECT_NE(r.out.find("\ngone\n"), std::string::npos) << r.out;
}
