// SPDX-License-Identifier: MIT
// devconfig-sim from the build tree (its staged layout, as installed): the
// program's exit status, death and signals are its own, it gets the
// simulated board's folder in front of the user's search path and the
// board's settings, nothing of the runner is left in it (no descriptor, no
// child), and each program it cannot or should not run gets one line.
// Every command runs in a process group of its own that ends with the test
// (support/child_process.hpp); the runner's watcher comes back to the test,
// the child subreaper, and must end by itself.
#include "support/child_process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

using namespace devtest;

namespace {

const std::string kEmulator = DEVCONFIG_RUNNER;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The runner with its options, then the program (through the emulator
// too, where the tests run in one: no binfmt hands it an ARM program).
std::string sim(const std::string& options, const std::string& program) {
    return kEmulator + " " + quoted(DEVCONFIG_SIM) + " " + options + " -- " +
           (kEmulator.empty() ? "" : kEmulator + " ") + program;
}

std::string probe(const std::string& what) { return quoted(DEVCONFIG_SIM_PROBE) + " " + what; }

// Runs a command with standard error on standard output; its status.
CommandResult both(const std::string& command) {
    CommandResult r = run_command(command + " 2>&1");
    EXPECT_TRUE(r.killed.empty()) << "left running: " << r.killed.front();
    return r;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const char kNeverLoaded[] = "ended without loading the simulated board";

} // namespace

TEST(SimRunner, TheProgramsExitStatusIsTheRunnersAndALoadingProgramGetsNoWord) {
    for (const char* status : {"0", "3", "255"}) {
        const CommandResult r = both(sim("", probe(std::string("exit ") + status)));
        ASSERT_EQ(r.ended, Ended::Exited) << r.describe();
        EXPECT_EQ(r.code, std::atoi(status)) << r.out;
        EXPECT_TRUE(has(r.out, "set wiringPi lib success")) << r.out;
        EXPECT_FALSE(has(r.out, kNeverLoaded)) << r.out;
    }
}

TEST(SimRunner, AProgramThatNeverLoadsTheBoardGetsOneLineAndKeepsItsStatus) {
    ScratchDir dir;
    const std::string script = dir.file("no board.sh");
    std::ofstream(script) << "#!/bin/sh\nexit 7\n";
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    // Through PATH, and by path; the line comes once the program has ended.
    // Both are this machine's own programs: under an emulator the runner
    // starts them as they are.
    for (const std::string& program : {std::string("true"), quoted(script)}) {
        const CommandResult r = both(kEmulator + " " + quoted(DEVCONFIG_SIM) + " " + program);
        ASSERT_EQ(r.ended, Ended::Exited) << r.describe();
        EXPECT_EQ(r.code, program == "true" ? 0 : 7) << r.out;
        EXPECT_TRUE(has(r.out, kNeverLoaded)) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    }
}

TEST(SimRunner, TheProgramGetsTheBoardsFolderFirstTheUsersSettingsAndNothingOfTheRunner) {
    const std::string folder = DEVCONFIG_SIM_LIBRARY_DIR;
    // The user's own search path stays behind the board's folder; an
    // option wins over the same setting in the environment, which passes
    // through when no option is given.
    CommandResult r = both("LD_LIBRARY_PATH=/mine SIMBOARD_VCD=/dev/null/theirs.vcd "
                           "SIMBOARD_SETUP_RESULT=4 DEVCONFIG_LIBRARY=/theirs.so " +
                           sim("--setup-result 0", probe("env")));
    ASSERT_EQ(r.ended, Ended::Exited) << r.describe();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "LD_LIBRARY_PATH=" + folder + ":/mine\n")) << r.out;
    EXPECT_TRUE(has(r.out, "DEVCONFIG_LIBRARY=" + folder + "/libdevconfig.so.1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "SIMBOARD_VCD=/dev/null/theirs.vcd\n")) << r.out;
    EXPECT_TRUE(has(r.out, "SIMBOARD_SETUP_RESULT=0\n")) << r.out;
    // The board took the watcher's socket and closed it: the program holds
    // the descriptors it holds without the runner.
    EXPECT_TRUE(has(r.out, "SIMBOARD_RUNNER_FD=(unset)\n")) << r.out;
    const CommandResult alone = both(kEmulator + " " + probe("env"));
    const std::string count = alone.out.substr(alone.out.find("descriptors above 2: "));
    EXPECT_TRUE(has(r.out, count)) << r.out << "without the runner:\n" << alone.out;

    r = both("env -u LD_LIBRARY_PATH " + sim("--vcd=/dev/null/mine.vcd", probe("env")));
    EXPECT_TRUE(has(r.out, "LD_LIBRARY_PATH=" + folder + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "SIMBOARD_VCD=/dev/null/mine.vcd\n")) << r.out;

    // The watcher is no child of the program: its waits find none.
    r = both(sim("", probe("wait-child")));
    EXPECT_TRUE(has(r.out, "wait: -1 No child processes\n")) << r.out;
}

TEST(SimRunner, VcdCapturesTheRunAndSetupResultReachesTheBoard) {
    ScratchDir dir;
    const std::string vcd = dir.file("a capture.vcd");
    CommandResult r = both(sim("--vcd " + quoted(vcd), probe("exit 0")));
    EXPECT_EQ(r.code, 0) << r.out;
    std::ifstream in(vcd);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(has(text, "gpio8_CE0")) << vcd;
    EXPECT_TRUE(has(text, "$enddefinitions")) << vcd;

    // A set-up that fails: the library's bring-up reports it (99 here).
    r = both(sim("--setup-result -1", probe("exit 0")));
    EXPECT_EQ(r.code, 99) << r.out;
}

TEST(SimRunner, CtrlCReachesTheProgramAndItsDeathBySignalIsTheRunners) {
    // SIGINT to the process group, as the terminal sends it: the program's
    // handler runs, or the signal ends it (the watcher ignores it, and says
    // nothing: the board was loaded). The command's shell prints its pid,
    // which leads the group, then becomes the runner, then the program.
    for (const bool handled : {true, false}) {
        ChildProcess running("echo $$; exec " + sim("", probe(handled ? "interrupt" : "pause")) +
                             " 2>&1");
        ASSERT_TRUE(running.read_line_with("ready")) << running.output();
        const long pid = std::strtol(running.output().c_str(), nullptr, 10);
        ASSERT_GT(pid, 1) << running.output();
        ASSERT_EQ(killpg(static_cast<pid_t>(pid), SIGINT), 0);
        const CommandResult r = running.finish();
        EXPECT_TRUE(r.killed.empty()) << "left running: " << r.killed.front();
        if (handled) {
            ASSERT_EQ(r.ended, Ended::Exited) << r.describe() << r.out;
            EXPECT_EQ(r.code, 42);
            EXPECT_TRUE(has(r.out, "got SIGINT")) << r.out;
        } else {
            ASSERT_EQ(r.ended, Ended::Signalled) << r.describe() << r.out;
            EXPECT_EQ(r.code, SIGINT);
        }
        EXPECT_FALSE(has(r.out, kNeverLoaded)) << r.out;
    }
    // SIGTERM to the program alone, as a service manager sends it.
    ChildProcess running("echo $$; exec " + sim("", probe("pause")) + " 2>&1");
    ASSERT_TRUE(running.read_line_with("ready")) << running.output();
    const long pid = std::strtol(running.output().c_str(), nullptr, 10);
    ASSERT_GT(pid, 1);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
    const CommandResult r = running.finish();
    ASSERT_EQ(r.ended, Ended::Signalled) << r.describe();
    EXPECT_EQ(r.code, SIGTERM);
}

TEST(SimRunner, EachProgramItCannotRunGetsOneLineAndAStatus) {
    ScratchDir dir;
    const std::string plain = dir.file("plain file");
    std::ofstream(plain) << "not a program\n";
    struct Case {
        std::string program;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {quoted(dir.file("missing")), 127, "missing: not found"},
        {"devconfig-no-such-program-anywhere", 127, "not found (no such file, and not in PATH)"},
        {quoted(plain), 126, "plain file: cannot be run: Permission denied"},
        {quoted(dir.path()), 126, "cannot be run: it is a folder"},
    };
    for (const Case& c : cases) {
        // Named directly (the emulator would be the program otherwise).
        const CommandResult r =
            both(kEmulator + " " + quoted(DEVCONFIG_SIM) + " " + c.program + " arg");
        ASSERT_EQ(r.ended, Ended::Exited) << r.describe();
        EXPECT_EQ(r.code, c.status) << c.program << ": " << r.out;
        EXPECT_TRUE(has(r.out, c.says)) << c.program << ": " << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    }
    // The runner's own usage errors: 125, and nothing runs.
    for (const std::string& args :
         {std::string(""), std::string("--vcd"), std::string("--frobnicate true"),
          std::string("--setup-result ten true")}) {
        const CommandResult r = both(kEmulator + " " + quoted(DEVCONFIG_SIM) + " " + args);
        EXPECT_EQ(r.code, 125) << args << ": " << r.out;
        EXPECT_FALSE(has(r.out, kNeverLoaded)) << args << ": " << r.out;
    }
}

TEST(SimRunner, ASetuidOrSetgidProgramIsRefusedAndNotRun) {
    if (!kEmulator.empty()) {
        GTEST_SKIP() << "under an emulator the program run is the emulator";
    }
    ScratchDir dir;
    for (const mode_t bits : {mode_t{S_ISUID}, mode_t{S_ISGID}}) {
        const std::string copy = dir.file(bits == S_ISUID ? "setuid probe" : "setgid probe");
        ASSERT_EQ(both("cp " + quoted(DEVCONFIG_SIM_PROBE) + " " + quoted(copy)).code, 0);
        ASSERT_EQ(chmod(copy.c_str(), 0755 | bits), 0);
        const CommandResult r = both(sim("", quoted(copy) + " exit 0"));
        EXPECT_EQ(r.code, 126) << r.out;
        EXPECT_TRUE(has(r.out, bits == S_ISUID ? "is setuid: the loader ignores LD_LIBRARY_PATH"
                                               : "is setgid: the loader ignores LD_LIBRARY_PATH"))
            << r.out;
        EXPECT_FALSE(has(r.out, "set wiringPi lib")) << "it ran: " << r.out;
    }
}
