// SPDX-License-Identifier: MIT
// The capture's recorder, a process of the board's own beside the program,
// meets everything programs and their surroundings do to processes: a
// parent or a container's init that never reaps, pkill and service
// managers that signal by name, a debugger that stops it for good, a
// program that reaps every child it has or signals its whole group, a PID
// namespace without its own /proc, a tight process limit, a big heap, many
// mappings. Each is provoked here for real, with the neighbour program
// (tests/programs/neighbour.cpp); none may cost the program a hang, a
// child it cannot account for, a stray signal handler, a copy of its
// memory or a core's worth of CPU, and each fault says one line.
#include "support/captures.hpp"
#include "support/emulation.hpp"
#include "support/proc_stat.hpp"
#include "support/processes.hpp"
#include "support/vcd_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace devtest;

namespace {

constexpr const char* kNeighbour = DEVCONFIG_NEIGHBOUR;
constexpr const char* kEnded = "its recorder process was ended; later changes are not in it\n";
constexpr const char* kNoAnswer =
    "its recorder process does not answer; later changes are not in it\n";

using Clock = std::chrono::steady_clock;

// The neighbour program with its arguments, as a shell command.
std::string neighbour(const std::string& arguments) {
    return DEVCONFIG_RUNNER " '" + std::string(kNeighbour) + "' " + arguments;
}

// Whether what the program said is exactly the one line of a stopped
// capture, for `why`.
bool said_once(const std::string& said, const char* why) {
    return lines_in(said) == 1 && said.rfind("simboard: the capture at ", 0) == 0 &&
           said.find(" stopped: ") != std::string::npos && said.size() >= std::strlen(why) &&
           said.compare(said.size() - std::strlen(why), std::string::npos, why) == 0;
}

bool ended(pid_t pid) {
    const char state = state_of(pid);
    return state == 0 || state == 'Z';
}

// The CPU time a process has had, user and system, in milliseconds.
long cpu_ms(pid_t pid) {
    const std::optional<ProcStat> stat = proc_stat(pid);
    return stat ? (stat->user_ticks + stat->system_ticks) * 1000 / sysconf(_SC_CLK_TCK) : -1;
}

// A process's private memory, in kB: what it holds that no other process
// shares.
long private_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long total = 0;
    bool found = false;
    for (std::string key; in >> key;) {
        long kb = 0;
        if (key == "Private_Clean:" || key == "Private_Dirty:") {
            in >> kb;
            total += kb;
            found = true;
        }
    }
    return found ? total : -1;
}

// Whether this machine lets the test make PID namespaces (root, and a
// kernel or container that allows them); with `own_proc`, one with a /proc
// of its own mounted in it.
bool pid_namespaces(bool own_proc) {
    return geteuid() == 0 && shell(std::string("unshare -p -f ") +
                                   (own_proc ? "--mount-proc " : "") + "true 2>/dev/null") == 0;
}

class Recorder : public ::testing::Test {
  protected:
    ScratchDir dir_;
    ScratchDir logs_; // what the programs say, apart from their folder
};

} // namespace

// Where nothing reaps an orphan, a killed recorder is a zombie for as long
// as the program runs; the program waiting for room in the ring must take
// it for gone at once all the same.
TEST_F(Recorder, AKilledRecorderIsGoneWhereOrphansAreNotReaped) {
    struct Case {
        const char* what;
        std::string wrapper; // the command the program runs under
        bool can;
        const char* why_not;
    };
    const Case cases[] = {
        {"under a parent that never reaps", neighbour("keep-orphans") + " ", !under_emulation(),
         "qemu-user refuses PR_SET_CHILD_SUBREAPER to the program it emulates"},
        {"as PID 1 of a PID namespace", "unshare -p -f --mount-proc ", pid_namespaces(true),
         "making a PID namespace needs root"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        if (!c.can) {
            std::printf("%s: not run, %s\n", c.what, c.why_not);
            continue;
        }
        ran += 1;
        const std::string path = dir_.file("killed.vcd");
        const std::string err = logs_.file("killed.txt");
        CommandOptions options;
        options.pipe_stdin = true;
        options.deadline = Seconds(30);
        ChildProcess program(
            in_folder(dir_.path(),
                      c.wrapper + "env SIMBOARD_VCD='" + path + "' " + neighbour("fill"), err),
            options);
        ASSERT_TRUE(program.read_line_with("running")) << c.what << ": " << program.output();
        const pid_t recorder = recorder_of(path);
        ASSERT_GT(recorder, 0) << c.what;
        ASSERT_EQ(kill(recorder, SIGKILL), 0) << c.what;
        for (int i = 0; i < 10000 && !ended(recorder); ++i) {
            usleep(1000);
        }
        ASSERT_TRUE(ended(recorder)) << c.what;
        // More changes than the ring holds: the program must find room
        // that the recorder will never make.
        const Clock::time_point go = Clock::now();
        EXPECT_TRUE(program.write_stdin("go\n"));
        const CommandResult r = program.finish();
        const double took = Seconds(Clock::now() - go).count();
        EXPECT_EQ(r.ended, Ended::Exited) << c.what << ": " << r.describe();
        EXPECT_EQ(r.code, 0) << c.what << ": the program's own status";
        EXPECT_LT(took, 5.0) << c.what
                             << ": far below the time after which a recorder that "
                                "takes nothing counts as gone";
        EXPECT_NE(r.out.find("filled"), std::string::npos) << c.what << ": " << r.out;
        const std::string said = contents(err);
        EXPECT_TRUE(said_once(said, kEnded)) << c.what << ": " << said;
        unlink(path.c_str());
    }
    if (ran == 0) {
        GTEST_SKIP() << "no case can run here";
    }
}

// pkill and killall signal every process of the program's name, which the
// recorder does not bear; a service manager's stop signals every process
// the service started, the recorder among them, which waits for the
// program to end. Either way a program whose SIGTERM handler writes more
// and shuts down keeps it all.
TEST_F(Recorder, SignalsToTheProgramsNameOrItsServiceLeaveTheRecorderAlone) {
    if (under_emulation()) {
        GTEST_SKIP() << "under qemu-user every process is named after the emulator";
    }
    // A name of this test's own, so no other test's program is signalled.
    const std::string name = "nb" + std::to_string(getpid());
    const std::string copy = dir_.file(name);
    ASSERT_EQ(shell("cp '" + std::string(kNeighbour) + "' '" + copy + "'"), 0);
    const std::string path = dir_.file("term.vcd");
    const std::string err = logs_.file("term.txt");
    for (const bool service : {false, true}) {
        const char* what = service ? "a service manager's stop" : "pkill by the program's name";
        ChildProcess program(
            in_folder(dir_.path(), "env SIMBOARD_VCD='" + path + "' '" + copy + "' term", err));
        ASSERT_TRUE(program.read_line_with("running")) << program.output();
        usleep(50000);
        if (service) {
            const pid_t pid = static_cast<pid_t>(
                std::stol(program.output().substr(program.output().find("running ") + 8)));
            const pid_t recorder = recorder_of(path);
            ASSERT_GT(recorder, 0);
            EXPECT_EQ(kill(recorder, SIGTERM), 0);
            EXPECT_EQ(kill(pid, SIGTERM), 0);
        } else {
            EXPECT_EQ(shell("pkill -TERM -x '" + name + "'"), 0);
        }
        const CommandResult r = program.finish();
        EXPECT_EQ(r.ended, Ended::Exited) << what << ": " << r.describe();
        EXPECT_EQ(r.code, 0) << what << ": " << r.describe();
        EXPECT_EQ(contents(err), "") << what;
        const Vcd vcd = read(path);
        EXPECT_EQ(changes_of(vcd, "gpio17"), 1u + 1000u)
            << what << ": bring-up's change and every one of the handler's";
        EXPECT_EQ(vcd.signals.size(), 14u) << what << ": the pin map's lines, no other";
        ASSERT_FALSE(vcd.changes.empty());
        ASSERT_FALSE(vcd.timestamps.empty());
        EXPECT_GT(vcd.timestamps.back(), vcd.changes.back().time)
            << what << ": an end time after the last";
    }
}

// A recorder stopped for good (a debugger, SIGSTOP) stalls the program a
// bounded time, never for good.
TEST_F(Recorder, ARecorderStoppedForGoodCostsTheProgramABoundedWait) {
    const std::string path = dir_.file("stopped.vcd");
    const std::string err = logs_.file("stopped.txt");
    CommandOptions options;
    options.pipe_stdin = true;
    options.deadline = Seconds(60);
    ChildProcess program(
        in_folder(dir_.path(), "env SIMBOARD_VCD='" + path + "' " + neighbour("fill"), err),
        options);
    ASSERT_TRUE(program.read_line_with("running")) << program.output();
    const pid_t pid = static_cast<pid_t>(
        std::stol(program.output().substr(program.output().find("running ") + 8)));
    const pid_t recorder = recorder_of(path);
    ASSERT_GT(recorder, 0);
    {
        HeldUp held(recorder);
        ASSERT_TRUE(comes_to(recorder, 'T')) << "the recorder did not stop";
        const Clock::time_point go = Clock::now();
        EXPECT_TRUE(program.write_stdin("go\n"));
        while (!ended(pid) && Clock::now() - go < Seconds(40)) {
            usleep(10000);
        }
        const double took = Seconds(Clock::now() - go).count();
        EXPECT_TRUE(ended(pid)) << "the program still runs after " << took << " s";
        EXPECT_LT(took, 25.0) << "about ten seconds without a change taken, and a margin";
    } // let go: it sees the program gone and ends
    const CommandResult r = program.finish();
    EXPECT_EQ(r.ended, Ended::Exited) << r.describe();
    EXPECT_EQ(r.code, 0) << "the program's own status";
    const std::string said = contents(err);
    EXPECT_TRUE(said_once(said, kNoAnswer)) << said;
}

// A program that reaps every child it has (a subreaper, a container's entry
// point) gets ECHILD once its own are reaped: the recorder is never one.
TEST_F(Recorder, AProgramThatReapsAllItsChildrenGetsEchild) {
    if (under_emulation()) {
        GTEST_SKIP() << "under qemu-user the recorder runs in a clone that ends with SIGCHLD "
                        "(an emulated program cannot exec another here)";
    }
    struct Case {
        const char* what;
        const char* prefix;
        const char* shape;
        bool can;
    };
    const Case cases[] = {
        {"a child subreaper", "", "reaper reaper.vcd subreaper", true},
        {"PID 1 of a PID namespace", "unshare -p -f --mount-proc ", "reaper reaper.vcd",
         pid_namespaces(true)},
    };
    for (const Case& c : cases) {
        if (!c.can) {
            std::printf("%s: not run, making a PID namespace needs root\n", c.what);
            continue;
        }
        const std::string err = logs_.file("reaper.txt");
        CommandOptions options;
        options.deadline = Seconds(20); // it ends in a fraction of a second
        const CommandResult r = run_command(
            in_folder(dir_.path(), std::string(c.prefix) + "env " + neighbour(c.shape), err),
            options);
        EXPECT_EQ(r.ended, Ended::Exited) << c.what << ": " << r.describe();
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_NE(r.out.find("reaped 3\n"), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(contents(err), "") << c.what;
        unlink(dir_.file("reaper.vcd").c_str());
    }
}

// In a PID namespace without a /proc of its own, /proc shows the machine's
// processes under the numbers the namespace gives its own: nothing may take
// the program for gone by its number there.
TEST_F(Recorder, APidNamespaceWithoutItsOwnProcKeepsTheWholeCapture) {
    if (!pid_namespaces(false)) {
        GTEST_SKIP() << "making a PID namespace needs root";
    }
    const std::string err = logs_.file("namespace.txt");
    int status = -1;
    run("cd '" + dir_.path() + "'; SIMBOARD_VCD=ns.vcd unshare -p -f sh -c \"" +
            neighbour("many 3000000") + "; :\" 2>'" + err + "'",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(contents(err), "");
    const Vcd vcd = read(dir_.file("ns.vcd"));
    EXPECT_EQ(changes_of(vcd, "gpio17"), 1u + 3000000u) << "bring-up's change and all";
}

// Under a parent that reaps nothing and a tight process limit, captures in
// turn leave no zombie behind, so none is refused for want of a process.
TEST_F(Recorder, CapturesInTurnLeaveNoZombiesUnderAParentThatDoesNotReap) {
    if (under_emulation()) {
        GTEST_SKIP() << "under qemu-user the recorder runs in a clone that ends with SIGCHLD";
    }
    if (geteuid() != 0 || shell("command -v setpriv >/dev/null && command -v prlimit "
                                ">/dev/null") != 0) {
        GTEST_SKIP() << "needs root, setpriv and prlimit (to run as nobody)";
    }
    // Nobody, with no capability but to pass file permissions: the process
    // limit holds for it, and it reaches the build tree and the scratch
    // folder wherever they are, private folders included.
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups "
                                  "--inh-caps=+dac_override --ambient-caps=+dac_override ";
    if (shell(as_nobody + "sh -c 'test -w \"$0\" && test -x \"$1\"' '" + dir_.path() + "' '" +
              kNeighbour + "'") != 0) {
        GTEST_SKIP() << "nobody cannot be given CAP_DAC_OVERRIDE here, to reach the scratch "
                        "folder and the build tree";
    }
    const std::string err = logs_.file("zombies.txt");
    int status = -1;
    const std::string out =
        run("cd '" + dir_.path() + "'; " + as_nobody + "prlimit --nproc=60:60 '" + kNeighbour +
                "' keep-orphans '" + kNeighbour + "' captures 100 turns.vcd 2>'" + err + "'",
            &status);
    EXPECT_EQ(status, 0) << contents(err);
    EXPECT_NE(out.find("captured 100 of 100\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n0 zombies\n"), std::string::npos) << "of the program's own: " << out;
    EXPECT_NE(out.find("left 0 zombies\n"), std::string::npos) << "for its parent: " << out;
    EXPECT_EQ(contents(err), "");
}

// The recorder holds its ring and no copy of the program's memory, however
// much the program has and rewrites.
TEST_F(Recorder, TheRecorderHoldsNoCopyOfTheProgramsMemory) {
    if (under_address_sanitizer()) {
        GTEST_SKIP() << "AddressSanitizer's shadow of a gigabyte heap is more than the test needs";
    }
    if (under_emulation()) {
        GTEST_SKIP() << "under qemu-user the recorder runs in a clone of the program";
    }
    const std::string path = dir_.file("heap.vcd");
    const std::string err = logs_.file("heap.txt");
    CommandOptions options;
    options.pipe_stdin = true;
    ChildProcess program(in_folder(dir_.path(), neighbour("bigheap 1024 '" + path + "'"), err),
                         options);
    ASSERT_TRUE(program.read_line_with("rewritten")) << program.output();
    const pid_t recorder = recorder_of(path);
    ASSERT_GT(recorder, 0);
    const long kb = private_kb(recorder);
    EXPECT_GE(kb, 0) << "no smaps_rollup";
    EXPECT_LT(kb, 16 * 1024) << "kB of its own beside a 1.5 MiB ring, for a 1 GiB program";
    EXPECT_TRUE(program.write_stdin("go\n"));
    const CommandResult r = program.finish();
    EXPECT_EQ(r.ended, Ended::Exited) << r.describe();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(contents(err), "");
}

// A program that signals its whole process group at once after the capture
// starts runs its handler once, in itself: never in the recorder, whatever
// moment of its start-up the signal finds it in. Many runs, so that the
// window, if there is one, is met.
TEST_F(Recorder, TheProgramsSignalHandlersNeverRunInTheRecorder) {
    if (under_emulation()) {
        GTEST_SKIP() << "under qemu-user the recorder runs in a clone of the program";
    }
    const std::string pids = dir_.file("pids.txt");
    const std::string err = logs_.file("at_once.txt");
    // Each run on its own, however the one before it ended.
    const std::string out = run("cd '" + dir_.path() +
                                "'; end=$(($(date +%s) + 60)); i=0; while [ $i -lt 200 ] && "
                                "[ $(date +%s) -lt $end ]; do " +
                                neighbour("term-at-once '" + pids + "' at_once.vcd") + " 2>>'" +
                                err + "'; echo \"status $?\"; i=$((i+1)); done");
    std::set<long> programs;
    size_t runs = 0, failed = 0;
    std::istringstream ran(out);
    for (std::string line; std::getline(ran, line);) {
        if (line.rfind("ran ", 0) == 0) {
            programs.insert(std::stol(line.substr(4)));
        } else if (line.rfind("status ", 0) == 0) {
            runs += 1;
            failed += line == "status 0" ? 0 : 1;
        }
    }
    EXPECT_GE(runs, 20u) << "too few runs to meet a window";
    EXPECT_EQ(failed, 0u) << "runs of " << runs << " that failed; what they said:\n"
                          << contents(err);
    std::istringstream handled(contents(pids));
    size_t handlers = 0;
    std::vector<long> strays;
    for (long pid; handled >> pid; ++handlers) {
        if (programs.count(pid) == 0) {
            strays.push_back(pid);
        }
    }
    EXPECT_TRUE(strays.empty()) << strays.size() << " handlers of " << handlers
                                << " ran in another process than the program, in " << runs
                                << " runs";
    EXPECT_EQ(handlers - strays.size(), programs.size()) << "once in each program";
}

// A sleeping program costs nothing, however many mappings it has: the
// recorder waits on the program, it does not look at it.
TEST_F(Recorder, TheRecorderOfASleepingProgramTakesNoCpu) {
    const std::string path = dir_.file("asleep.vcd");
    const std::string err = logs_.file("asleep.txt");
    CommandOptions options;
    options.pipe_stdin = true;
    ChildProcess program(in_folder(dir_.path(), neighbour("mappings 60000 '" + path + "'"), err),
                         options);
    ASSERT_TRUE(program.read_line_with("asleep")) << program.output();
    const pid_t recorder = recorder_of(path);
    ASSERT_GT(recorder, 0);
    usleep(200000); // past the writes' batch
    const long before = cpu_ms(recorder);
    // A rate: a fixed span of the program asleep.
    sleep(2);
    const long after = cpu_ms(recorder);
    EXPECT_GE(before, 0);
    EXPECT_LT(after - before, 50) << "ms of CPU in 2 s of a program asleep with 60000 mappings";
    EXPECT_TRUE(program.write_stdin("go\n"));
    const CommandResult r = program.finish();
    EXPECT_EQ(r.ended, Ended::Exited) << r.describe();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(contents(err), "");
}
