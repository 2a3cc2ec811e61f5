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
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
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
// Under qemu-user, whose clones all end with SIGCHLD, too.
TEST_F(Recorder, AProgramThatReapsAllItsChildrenGetsEchild) {
    struct Case {
        const char* what;
        const char* prefix;
        const char* shape;
        bool can;
        const char* why_not;
    };
    const Case cases[] = {
        {"a program", "", "reaper reaper.vcd", true, ""},
        {"a child subreaper", "", "reaper reaper.vcd subreaper", !under_emulation(),
         "qemu-user refuses PR_SET_CHILD_SUBREAPER to the program it emulates"},
        {"PID 1 of a PID namespace", "unshare -p -f --mount-proc ", "reaper reaper.vcd",
         pid_namespaces(true) && !under_emulation(),
         "making a PID namespace needs root, and a program that is no emulator"},
    };
    for (const Case& c : cases) {
        if (!c.can) {
            std::printf("%s: not run, %s\n", c.what, c.why_not);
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

// The starter and the recorder's image, before its exec, run on stacks in
// the ring, in the program's memory. Once the capture is over, memory the
// program maps where the ring was is the program's to write, whole: under
// AddressSanitizer, a frame that never returned (the one that exec'd) must
// leave no poisoned shadow behind there.
TEST_F(Recorder, WhereTheRingWasTheProgramsOwnMemoryIsWholeAfterTheCapture) {
    if (under_emulation()) {
        GTEST_SKIP() << "under qemu-user the recorder runs in a clone of the program";
    }
    const std::string err = logs_.file("reuse.txt");
    CommandOptions options;
    options.deadline = Seconds(30); // a second or two
    const CommandResult r =
        run_command(in_folder(dir_.path(), neighbour("ring-reuse 20 reuse.vcd"), err), options);
    EXPECT_EQ(r.ended, Ended::Exited) << r.describe();
    EXPECT_EQ(r.code, 0) << contents(err);
    EXPECT_EQ(contents(err), "");
    const size_t said = r.out.find("mapped over ");
    int mapped = 0;
    ASSERT_NE(said, std::string::npos) << r.out;
    EXPECT_EQ(std::sscanf(r.out.c_str() + said, "mapped over %d of 20", &mapped), 1) << r.out;
    EXPECT_GT(mapped, 0) << "no ring's range was free after its capture: " << r.out;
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

// A thread cancelled while it writes the record to a file leaves no cut
// file and no lock behind: the cancel waits for the call's end, so the
// file is whole, and the next write of it goes ahead. Eight cancels, each
// further into the write than the one before.
TEST_F(Recorder, AWriteOfTheRecordCancelledMidwayLeavesItWholeAndFree) {
    const std::string path = dir_.file("cancelled.vcd");
    const std::string err = logs_.file("cancelled.txt");
    CommandOptions options;
    options.deadline = Seconds(60);
    const CommandResult r =
        run_command("cd '" + dir_.path() + "'; exec " + neighbour("cancel-write '" + path + "'") +
                        " 2>'" + err + "'",
                    options);
    EXPECT_EQ(r.ended, Ended::Exited) << r.describe() << "\n" << contents(err);
    EXPECT_EQ(r.code, 0) << contents(err);
    size_t seen = 0;
    std::istringstream said(r.out);
    for (std::string line; std::getline(said, line);) {
        if (line.rfind("after cancel ", 0) == 0) {
            seen += 1;
            EXPECT_NE(line.find(": whole, again 0"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(seen, 8u) << r.out;
    EXPECT_EQ(contents(err), "");
    EXPECT_EQ(changes_of(read(path), "gpio17"), 1u + 300000u) << "bring-up's change and all";
}

namespace {

// A folder laid out as an install is: a copy of the board's library in
// lib/, and `image` (a file's text, made executable) where the library
// looks for its recorder's image; its lib/ folder, for LD_LIBRARY_PATH.
std::string library_beside(const ScratchDir& dir, const std::string& image) {
    const std::string lib = dir.file("lib");
    const std::string at = lib + "/" DEVCONFIG_RECORDER_FROM_LIBRARY;
    EXPECT_EQ(shell("mkdir -p '" + lib + "' \"$(dirname '" + at + "')\" && cp '" +
                    DEVCONFIG_SIMBOARD_LIBRARY "' '" + lib + "/" DEVCONFIG_SIMBOARD_SONAME "'"),
              0);
    std::ofstream(at) << image;
    EXPECT_EQ(chmod(at.c_str(), 0755), 0);
    return lib;
}

// The file a process runs, its links resolved.
std::string image_of(pid_t pid) {
    char path[PATH_MAX] = {};
    const ssize_t n =
        readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string real_path(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

} // namespace

// A recorder whose start fails (its exec refused, an image that dies at
// once or is no program) is followed by a clone of the program that
// records: the capture keeps every change, and nothing is said.
TEST_F(Recorder, ARecorderWhoseStartFailsIsFollowedByACloneThatKeepsEverything) {
    struct Case {
        const char* what;
        const char* image; // the text of the image beside a copy of the library
        const char* extra; // the program's last argument
    };
    const Case cases[] = {
        {"an exec refused by seccomp", nullptr, " no-exec"},
        {"an image that ends at once", "#!/bin/sh\nexit 0\n", ""},
        {"an image that is no program", "not a program\n", ""},
    };
    for (const Case& c : cases) {
        if (c.image == nullptr && under_emulation()) {
            std::printf("%s: not run, qemu-user takes the filter for its own\n", c.what);
            continue;
        }
        ScratchDir install;
        const std::string lib = c.image != nullptr ? library_beside(install, c.image) : "";
        const std::string path = dir_.file("failed.vcd");
        const std::string err = logs_.file("failed.txt");
        CommandOptions options;
        options.deadline = Seconds(30);
        const CommandResult r = run_command(
            "cd '" + dir_.path() + "'; " + (lib.empty() ? "" : "LD_LIBRARY_PATH='" + lib + "' ") +
                "exec " + neighbour("capture '" + path + "'" + c.extra) + " 2>'" + err + "'",
            options);
        EXPECT_EQ(r.ended, Ended::Exited) << c.what << ": " << r.describe();
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_NE(r.out.find("finished 0\n"), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(contents(err), "") << c.what;
        EXPECT_EQ(changes_of(read(path), "gpio17"), 999u) << c.what;
        unlink(path.c_str());
    }
}

// The image the board runs is the one installed beside the library's own
// file, wherever the program found the library and whatever folder it is
// in at its first capture, and never one that another user could have put
// there: then a clone of the program records.
TEST_F(Recorder, TheImageRunIsTheOneBesideTheLibrarysRealFile) {
    if (under_emulation()) {
        GTEST_SKIP() << "under qemu-user the recorder runs in a clone of the program";
    }
    ScratchDir where;
    const std::string real_library = real_path(DEVCONFIG_SIMBOARD_LIBRARY);
    // Links to the library in another folder.
    const std::string links = where.file("links");
    // A relative path to the library from one folder, and in another, the
    // folder the program moves to, a planted image the same path away.
    const std::string from = where.file("from");
    const std::string to = where.file("to");
    const std::string planted = to + "/rel/lib/" DEVCONFIG_RECORDER_FROM_LIBRARY;
    const std::string marker = to + "/planted-ran";
    ASSERT_EQ(shell("mkdir -p '" + links + "' '" + from + "/rel/lib' '" + to +
                    "/rel/lib' \"$(dirname '" + planted + "')\" && ln -s '" + real_library + "' '" +
                    links + "/" DEVCONFIG_SIMBOARD_SONAME "' && ln -s '" + real_library + "' '" +
                    from + "/rel/lib/" DEVCONFIG_SIMBOARD_SONAME "'"),
              0);
    std::ofstream(planted) << "#!/bin/sh\ntouch '" << marker << "'\n";
    ASSERT_EQ(chmod(planted.c_str(), 0755), 0);
    // A copy laid out as installed, in a folder that others may write.
    ScratchDir open_install;
    const std::string open_lib = library_beside(open_install, "");
    const std::string copied_image = open_lib + "/" DEVCONFIG_RECORDER_FROM_LIBRARY;
    ASSERT_EQ(shell("cp '" DEVCONFIG_RECORDER "' '" + copied_image +
                    "' && chmod 0777 \"$(dirname '" + copied_image + "')\""),
              0);
    struct Case {
        const char* what;
        std::string start; // folder, library path, folder at the capture
        std::string image; // the image that must record
    };
    const std::string neighbour_image = real_path(kNeighbour);
    const Case cases[] = {
        {"through links in another folder",
         "cd '" + dir_.path() + "'; LD_LIBRARY_PATH='" + links + "' exec " +
             neighbour("chdir-fill ."),
         real_path(DEVCONFIG_RECORDER)},
        {"by a relative path, from another folder at the first capture",
         "cd '" + from + "'; LD_LIBRARY_PATH=rel/lib exec " + neighbour("chdir-fill '" + to + "'"),
         real_path(DEVCONFIG_RECORDER)},
        {"beside a copy in a folder that others may write",
         "cd '" + dir_.path() + "'; LD_LIBRARY_PATH='" + open_lib + "' exec " +
             neighbour("chdir-fill ."),
         neighbour_image},
    };
    for (const Case& c : cases) {
        const std::string path = dir_.file("image.vcd");
        const std::string err = logs_.file("image.txt");
        CommandOptions options;
        options.pipe_stdin = true;
        options.deadline = Seconds(30);
        ChildProcess program(c.start + " '" + path + "' 2>'" + err + "'", options);
        ASSERT_TRUE(program.read_line_with("running")) << c.what << ": " << program.output();
        const pid_t recorder = recorder_of(path);
        EXPECT_GT(recorder, 0) << c.what;
        EXPECT_EQ(real_path(image_of(recorder)), c.image) << c.what;
        EXPECT_TRUE(program.write_stdin("go\n"));
        const CommandResult r = program.finish();
        EXPECT_EQ(r.code, 0) << c.what << ": " << r.describe();
        EXPECT_NE(r.out.find("finished 0\n"), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(contents(err), "") << c.what;
        EXPECT_EQ(changes_of(read(path), "gpio17"), 1000u) << c.what;
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << c.what << ": the planted image ran";
        unlink(path.c_str());
    }
}

// The recorder takes the ring for what it is, input from another process:
// a bad field there (a wild pointer's, a hostile program's) ends the file
// where it was found, well formed, saying so once there and once on
// standard error, and the program goes on. The recorder never crashes.
TEST_F(Recorder, ABadFieldInTheRingEndsTheFileThereAndSaysSoOnce) {
    struct Case {
        const char* what;
        const char* said; // in the message and the file's comment
    };
    const Case cases[] = {
        {"line", "a change of line 1073741824, which no board has"},
        {"level", "a change to level 7"},
        {"time", "out of time order"},
        {"count", "changes were put"},
    };
    for (const Case& c : cases) {
        const std::string path = dir_.file("wild.vcd");
        const std::string err = logs_.file("wild.txt");
        CommandOptions options;
        options.deadline = Seconds(30);
        const CommandResult r =
            run_command("cd '" + dir_.path() + "'; exec " +
                            neighbour(std::string("wild-ring ") + c.what + " '" + path + "'") +
                            " 2>'" + err + "'",
                        options);
        EXPECT_EQ(r.ended, Ended::Exited) << c.what << ": " << r.describe();
        EXPECT_EQ(r.code, 0) << c.what;
        EXPECT_NE(r.out.find("finished -6\n"), std::string::npos) << c.what << ": " << r.out;
        const std::string said = contents(err);
        EXPECT_EQ(lines_in(said), 1u) << c.what << ": " << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
        const std::string file = contents(path);
        const size_t note = file.find("$comment stopped here: ");
        ASSERT_NE(note, std::string::npos) << c.what;
        EXPECT_NE(file.find(c.said, note), std::string::npos) << c.what;
        const Vcd vcd = read(path);
        EXPECT_EQ(changes_of(vcd, "gpio17"), 500u) << c.what << ": the changes before it";
        ASSERT_FALSE(vcd.timestamps.empty()) << c.what;
        ASSERT_FALSE(vcd.changes.empty()) << c.what;
        EXPECT_GT(vcd.timestamps.back(), vcd.changes.back().time) << c.what << ": an end time";
        unlink(path.c_str());
    }
}

// The recorder keeps no privilege of its program's but a look at its
// mappings: a program that starts a capture as root and then gives up root
// leaves no process that still holds root's capabilities while it reads
// the ring the program writes.
TEST_F(Recorder, TheRecorderKeepsNoPrivilege) {
    if (under_emulation()) {
        GTEST_SKIP() << "under qemu-user the recorder runs in a clone of the program";
    }
    const std::string path = dir_.file("privilege.vcd");
    const std::string err = logs_.file("privilege.txt");
    CommandOptions options;
    options.pipe_stdin = true;
    options.deadline = Seconds(30);
    ChildProcess program("cd '" + dir_.path() + "'; exec " + neighbour("chdir-fill . '" + path) +
                             "' 2>'" + err + "'",
                         options);
    ASSERT_TRUE(program.read_line_with("running")) << program.output();
    const pid_t recorder = recorder_of(path);
    ASSERT_GT(recorder, 0);
    std::ifstream status("/proc/" + std::to_string(recorder) + "/status");
    std::map<std::string, std::string> fields;
    for (std::string key, value; status >> key && std::getline(status, value);) {
        const size_t from = value.find_first_not_of(" \t");
        fields[key] = from == std::string::npos ? "" : value.substr(from);
    }
    // CAP_SYS_PTRACE alone, as root: the program's mappings (its exec) are
    // shown to no process with fewer capabilities than it has.
    const char* ptrace_only = geteuid() == 0 ? "0000000000080000" : "0000000000000000";
    for (const char* key : {"CapInh:", "CapAmb:"}) {
        EXPECT_EQ(fields[key], "0000000000000000") << key << " of the recorder";
    }
    for (const char* key : {"CapPrm:", "CapEff:"}) {
        EXPECT_EQ(fields[key], ptrace_only) << key << " of the recorder";
    }
    EXPECT_EQ(fields["NoNewPrivs:"], "1") << "nothing it could exec gives any back";
    EXPECT_EQ(fields["Groups:"], geteuid() == 0 ? "" : fields["Groups:"]) << "root's groups";
    EXPECT_TRUE(program.write_stdin("go\n"));
    const CommandResult r = program.finish();
    EXPECT_EQ(r.code, 0) << r.describe();
    EXPECT_NE(r.out.find("finished 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(contents(err), "");
}

// `pkill -P` and harnesses that end a program's children kill the
// recorder's starter alone: the recorder records on, and the program,
// waiting for room in the ring meanwhile, loses nothing and says nothing.
TEST_F(Recorder, TheStarterKilledAloneCostsNothing) {
    if (under_emulation()) {
        GTEST_SKIP() << "under qemu-user the recorder is a clone with no starter";
    }
    const std::string path = dir_.file("starter.vcd");
    const std::string err = logs_.file("starter.txt");
    CommandOptions options;
    options.pipe_stdin = true;
    options.deadline = Seconds(30);
    ChildProcess program("cd '" + dir_.path() + "'; exec env SIMBOARD_VCD='" + path + "' " +
                             neighbour("fill") + " 2>'" + err + "'",
                         options);
    ASSERT_TRUE(program.read_line_with("running")) << program.output();
    const long pid = std::stol(program.output().substr(program.output().find("running ") + 8));
    // As `pkill -KILL -P`, here, so the recorder it leaves is no command's.
    int killed = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t name_end = stat.rfind(')');
        long parent = 0;
        char state = 0;
        if (name_end != std::string::npos &&
            std::sscanf(stat.c_str() + name_end, ") %c %ld", &state, &parent) == 2 &&
            parent == pid) {
            killed += kill(static_cast<pid_t>(std::stol(stat)), SIGKILL) == 0 ? 1 : 0;
        }
    }
    ASSERT_GT(killed, 0) << "no child of the program to kill";
    EXPECT_TRUE(program.write_stdin("go\n"));
    const CommandResult r = program.finish();
    EXPECT_EQ(r.ended, Ended::Exited) << r.describe();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(contents(err), "");
    EXPECT_EQ(changes_of(read(path), "gpio17"), 1u + 70000u) << "bring-up's change and all";
}

// A program whose children start in a PID namespace of its own
// (unshare(CLONE_NEWPID) before its capture, with a user namespace as
// nobody) would make its recorder that namespace's init, whose end ends
// every process in it: the capture is refused with one line, and the
// program keeps its children and its later forks.
TEST_F(Recorder, ACaptureAfterAPidNamespaceIsEnteredIsRefusedOnce) {
    const std::string path = dir_.file("late.vcd");
    const std::string err = logs_.file("late.txt");
    CommandOptions options;
    options.deadline = Seconds(30);
    const CommandResult r =
        // LeakSanitizer cannot stop a program whose children start in
        // another PID namespace to look for leaks at its end: off here.
        run_command("cd '" + dir_.path() +
                        "'; ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec " +
                        neighbour("late-pidns '" + path + "'") + " 2>'" + err + "'",
                    options);
    if (r.ended == Ended::Exited && r.code == 3) {
        GTEST_SKIP() << "no PID namespace can be made here";
    }
    EXPECT_EQ(r.ended, Ended::Exited) << r.describe();
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("capture -6, finish 0, child 7, forked 1\n"), std::string::npos) << r.out;
    const std::string said = contents(err);
    EXPECT_EQ(lines_in(said), 1u) << said;
    EXPECT_NE(said.find("PID namespace"), std::string::npos) << said;
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file is made";
}

namespace {

// Whether the capture at `path` has ended well: a file that ends with an
// end time after its last change, and no process that holds it.
bool ended_well(const std::string& path) {
    const std::string file = contents(path);
    const size_t last = file.rfind('#');
    return holders_of(path).empty() && last != std::string::npos &&
           file.find('\n', last) == file.size() - 1 && (last == 0 || file[last - 1] == '\n');
}

// Waits, at the machine's pace, up to `bound` for the capture to end well.
bool ends_well_within(const std::string& path, Seconds bound) {
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(bound);
    while (!ended_well(path) && Clock::now() < until) {
        usleep(1000);
    }
    return ended_well(path);
}

} // namespace

// The recorder's start and watch, each as the program meets it: its
// start, which a signal to the program's group at that moment must not
// end, after which the recorder alone holds the file at once, in a
// session of its own, so that a kill of the program's whole group leaves
// it to end the file; and its watch of a program that has gone, by an end
// nobody reaps yet or by an exec into a second image that lives on, after
// which the capture ends within a moment all the same.
TEST_F(Recorder, TheRecordersStartAndWatchKeepTheirPromises) {
    const std::string path = dir_.file("life.vcd");
    const std::string err = logs_.file("life.txt");
    // The start, under SIGTERM to the group over and over.
    {
        const CommandResult r =
            run_command("cd '" + dir_.path() + "'; exec " +
                        neighbour("group-start '" + path + "' 50") + " 2>'" + err + "'");
        EXPECT_EQ(r.code, 0) << r.describe();
        EXPECT_NE(r.out.find("finished 50 of 50\n"), std::string::npos)
            << "signals to the group at the start: " << r.out << contents(err);
        EXPECT_EQ(contents(err), "") << "signals to the group at the start";
        unlink(path.c_str());
    }
    enum Then { kHolderAtOnce, kKillTheGroup, kEndsByItself };
    struct Case {
        const char* what;
        std::string command; // says `ready` once the moment to look has come
        const char* ready;
        Then then;
        bool can;
        const char* why_not = "qemu-user";
    };
    const std::string exec_second = neighbour("exec-second '" + path + "'");
    // A mount namespace of the program's own (with a user namespace where
    // it is not root), so that the empty /proc is seen by it and its
    // recorder alone, and goes with them.
    const std::string unshare_mounts = geteuid() == 0 ? "unshare -m " : "unshare -r -m ";
    const bool hide_proc =
        shell(unshare_mounts + "sh -c 'mount -t tmpfs none /proc' 2>/dev/null") == 0;
    const Case cases[] = {
        {"the start: when it returns, the recorder alone holds the file",
         neighbour("captured '" + path + "'"), "captured", kHolderAtOnce, true},
        {"the start: the recorder leaves the program's session, and a kill of its group",
         neighbour("captured '" + path + "'"), "captured", kKillTheGroup, !under_emulation()},
        {"the watch: a program ended and not reaped",
         neighbour("keep-zombie '" + std::string(kNeighbour) + "' abandon '" + path + "'"), "ended",
         kEndsByItself, !under_emulation()},
        {"the watch: a program that exec'd into a second image that lives on", exec_second,
         "second", kEndsByItself, !under_emulation()},
        {"the watch: a program that exec'd into a second image that captures too, at the same "
         "addresses (randomisation off, as gdb runs programs)",
         "setarch -R " + neighbour("exec-second '" + path + "' '" + dir_.file("second.vcd") + "'"),
         "second", kEndsByItself, !under_emulation() && shell("setarch -R true") == 0},
        {"the watch: a program that exec'd into a second image that lives on, with an empty "
         "file system over /proc",
         unshare_mounts + "sh -c \"mount -t tmpfs none /proc && exec " + exec_second + "\"",
         "second", kEndsByItself, hide_proc && !under_emulation() && !under_address_sanitizer(),
         "qemu-user, AddressSanitizer (whose runtime reads /proc), or no mount namespace of its "
         "own to be had"},
        {"the watch: a program that exec'd into a second image that lives on, first of a PID "
         "namespace with no /proc of its own",
         "unshare -p -f " + exec_second, "second", kEndsByItself,
         pid_namespaces(false) && !under_emulation(),
         "qemu-user, or no root to make the namespace"},
    };
    for (const Case& c : cases) {
        if (!c.can) {
            std::printf("%s: not run, %s\n", c.what, c.why_not);
            continue;
        }
        CommandOptions options;
        options.pipe_stdin = true;
        options.deadline = Seconds(30);
        ChildProcess program("cd '" + dir_.path() + "'; exec " + c.command + " 2>'" + err + "'",
                             options);
        ASSERT_TRUE(program.read_line_with(c.ready)) << c.what << ": " << program.output();
        if (c.then == kEndsByItself) {
            EXPECT_TRUE(ends_well_within(path, Seconds(5)))
                << c.what << ": the capture did not end while the program is gone";
            EXPECT_TRUE(program.write_stdin("go\n"));
            const CommandResult r = program.finish();
            EXPECT_EQ(r.code, 0) << c.what << ": " << r.describe();
            EXPECT_EQ(changes_of(read(path), "gpio17"), 1000u) << c.what << ": every change";
        } else {
            // At once: no wait, no second look.
            const std::vector<pid_t> holders = holders_of(path);
            ASSERT_EQ(holders.size(), 1u) << c.what;
            std::ifstream comm("/proc/" + std::to_string(holders[0]) + "/comm");
            std::string name;
            std::getline(comm, name);
            EXPECT_EQ(name, "simboard-rec") << c.what;
            if (c.then == kKillTheGroup) {
                const pid_t pid = static_cast<pid_t>(
                    std::stol(program.output().substr(program.output().find("pid ") + 4)));
                const pid_t group = getpgid(pid);
                EXPECT_NE(getsid(holders[0]), getsid(pid)) << c.what << ": the program's session";
                EXPECT_NE(getpgid(holders[0]), group) << c.what << ": the program's group";
                EXPECT_EQ(kill(-group, SIGKILL), 0) << c.what;
                EXPECT_TRUE(ends_well_within(path, Seconds(5))) << c.what;
                program.finish();
            } else {
                EXPECT_TRUE(program.write_stdin("go\n"));
                const CommandResult r = program.finish();
                EXPECT_EQ(r.code, 0) << c.what << ": " << r.describe();
                EXPECT_NE(r.out.find("finished 0\n"), std::string::npos) << c.what << r.out;
            }
        }
        EXPECT_EQ(contents(err), "") << c.what;
        EXPECT_TRUE(ended_well(path)) << c.what;
        unlink(path.c_str());
    }
}

// The longest hold-up of the recorder the capture survives without loss is
// just under the ten seconds after which it counts as gone: a recorder
// stopped for seven, while the program waits for room in the ring, costs
// nothing once it goes on.
TEST_F(Recorder, ARecorderHeldUpForSevenSecondsLosesNothing) {
    const std::string path = dir_.file("held.vcd");
    const std::string err = logs_.file("held.txt");
    CommandOptions options;
    options.pipe_stdin = true;
    options.deadline = Seconds(60);
    ChildProcess program("cd '" + dir_.path() + "'; exec env SIMBOARD_VCD='" + path + "' " +
                             neighbour("fill") + " 2>'" + err + "'",
                         options);
    ASSERT_TRUE(program.read_line_with("running")) << program.output();
    const pid_t recorder = recorder_of(path);
    ASSERT_GT(recorder, 0);
    {
        HeldUp held(recorder);
        ASSERT_TRUE(comes_to(recorder, 'T')) << "the recorder did not stop";
        EXPECT_TRUE(program.write_stdin("go\n")); // more changes than the ring holds
        sleep(7);                                 // the hold-up itself
    }
    const CommandResult r = program.finish();
    EXPECT_EQ(r.code, 0) << r.describe();
    EXPECT_NE(r.out.find("filled"), std::string::npos) << r.out;
    EXPECT_EQ(contents(err), "");
    EXPECT_EQ(changes_of(read(path), "gpio17"), 1u + 70000u) << "bring-up's change and all";
}

// A change after a quiet spell, when the recorder dozes, wakes it: it is in
// the file within a moment, not after the recorder's 20 ms nap.
TEST_F(Recorder, AChangeAfterAQuietSpellReachesTheFileAtOnce) {
    const std::string path = dir_.file("quiet.vcd");
    const std::string err = logs_.file("quiet.txt");
    CommandOptions options;
    options.deadline = Seconds(30);
    const CommandResult r =
        run_command("cd '" + dir_.path() + "'; exec " + neighbour("quiet '" + path + "' 21") +
                        " 2>'" + err + "'",
                    options);
    EXPECT_EQ(r.code, 0) << r.describe();
    const size_t at = r.out.find("median ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const long median_us = std::stol(r.out.substr(at + 7));
    EXPECT_LT(median_us, 5000) << "us from a change after 50 ms of quiet to the file, the median "
                                  "of 21; a nap is 20 ms";
    EXPECT_EQ(contents(err), "");
}
