// SPDX-License-Identifier: MIT
// The simulated board under programs written as users write them, run as
// users run them (SIMBOARD_VCD=file ./program), each judged by its exit
// status and its capture: exit handlers, destructors of globals and signal
// handlers that shut the module down, threads, fork, long runs, and
// capture paths that must be left alone.
#include "support/board_fixture.hpp"
#include "support/captures.hpp"
#include "support/emulation.hpp"
#include "support/expected_pin_map.h"
#include "support/processes.hpp"
#include "support/vcd_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace devtest;

namespace {

constexpr const char* kProgram = DEVCONFIG_USER_PROGRAM;

struct Outcome {
    int status = -1;
    std::string out;  // standard output
    std::string said; // standard error
};

// Runs `shell_prefix env SIMBOARD_VCD=vcd program arguments` in `dir`;
// `more` may go on with more shell (to signal the program, say). What it
// says goes to a file of its own folder, not to `dir`.
Outcome run_program(const ScratchDir& dir, const std::string& program, const std::string& arguments,
                    const std::string& vcd, const std::string& shell_prefix = "",
                    const std::string& more = "") {
    Outcome r;
    const ScratchDir logs;
    const std::string err = logs.file("stderr.txt");
    r.out = run("cd '" + dir.path() + "'; " + shell_prefix + " env SIMBOARD_VCD='" + vcd + "' " +
                    DEVCONFIG_RUNNER " '" + program + "' " + arguments + " 2>'" + err + "' " + more,
                &r.status);
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    r.said = text.str();
    unlink(err.c_str());
    return r;
}

// The user program in one of its shapes.
Outcome run_shape(const ScratchDir& dir, const std::string& shape, const std::string& vcd,
                  const std::string& shell_prefix = "", const std::string& args = "") {
    return run_program(dir, kProgram, shape, vcd, shell_prefix, args);
}

// Runs a shape that must end well and returns its capture.
Vcd capture_of(const ScratchDir& dir, const std::string& shape, const std::string& path,
               const std::string& args = "") {
    const Outcome r = run_shape(dir, shape, path, "", args);
    EXPECT_EQ(r.status, 0) << shape << ": " << r.said;
    return read(path);
}

int final_level(const Vcd& vcd, const std::string& signal) {
    return vcd.level_before(signal, UINT64_MAX);
}

// A line's signal in a capture: "gpio<line>", with or without a role after
// it ("gpio8_CE0"); empty when the capture has none.
std::string signal_of(const Vcd& vcd, int line) {
    const std::string name = "gpio" + std::to_string(line);
    for (const std::string& s : vcd.signals) {
        if (s == name || s.rfind(name + "_", 0) == 0) {
            return s;
        }
    }
    return "";
}

// The module's exit levels, as DEV_ModuleExit leaves them (the "global"
// shape's destructor writes GPIO 17 once more after them).
void expect_exit_levels(const Vcd& vcd, const std::string& what) {
    for (const expected_level& l : kExpectedExitLevels) {
        if (what == "global" && l.line == 17) {
            continue;
        }
        const std::string signal = signal_of(vcd, l.line);
        ASSERT_NE(signal, "") << what << ": no signal for GPIO " << l.line;
        EXPECT_EQ(final_level(vcd, signal), l.level) << what << ": " << signal;
    }
}

// What every capture must be, however its program ended: time only
// increases, and every change is one (no level is logged twice in a row).
void expect_true_record(const Vcd& vcd, const std::string& what) {
    for (size_t i = 1; i < vcd.timestamps.size(); ++i) {
        ASSERT_LT(vcd.timestamps[i - 1], vcd.timestamps[i]) << what << ": time went back";
    }
    std::map<std::string, int> level = vcd.initial;
    for (const VcdChange& c : vcd.changes) {
        ASSERT_NE(level[c.signal], c.level)
            << what << ": " << c.signal << " logged at " << c.level << " twice, #" << c.time;
        level[c.signal] = c.level;
    }
}

// Shell that follows the program: waits until it says it is running, lets it
// run a little, runs `meanwhile` (more shell, with the program's process id
// in $p), sends it `signal`, runs `after` once it has ended and ends with
// its exit status.
std::string then_signal(const char* signal, const std::string& meanwhile = "",
                        const std::string& after = "") {
    return std::string(
               ">\"$ready\" & p=$!; n=0; until grep -q running \"$ready\" || [ $n -ge 6000 ]; do "
               "sleep 0.01; n=$((n+1)); done; sleep 0.05; ") +
           (meanwhile.empty() ? "" : meanwhile + "; sleep 0.2; ") + "kill -" + signal +
           " $p; wait $p; s=$?; " + (after.empty() ? "" : after + "; ") +
           "rm -f \"$ready\"; exit $s";
}

// Whether a file of changes ends where a change ends: its last token a
// level with an identifier, the one before it a time.
bool ends_after_a_whole_change(const std::string& text) {
    std::istringstream words(text.size() > 200 ? text.substr(text.size() - 200) : text);
    std::vector<std::string> last;
    for (std::string w; words >> w;) {
        last.push_back(w);
    }
    return last.size() >= 2 && last.back().size() == 2 &&
           (last.back()[0] == '0' || last.back()[0] == '1') && last[last.size() - 2][0] == '#';
}

// The count of changes a message of a stopped capture says the file holds
// ("stopped after N changes"); 0 when it says none.
size_t changes_said(const std::string& said) {
    unsigned long long n = 0;
    const size_t after = said.find("stopped after ");
    return after != std::string::npos &&
                   std::sscanf(said.c_str() + after, "stopped after %llu changes", &n) == 1
               ? static_cast<size_t>(n)
               : 0;
}

size_t entries_in(const std::string& dir) {
    return static_cast<size_t>(std::stoul(run("ls -A '" + dir + "' | wc -l")));
}

class UserPrograms : public ::testing::Test {
  protected:
    ScratchDir dir_;
};

// The user nobody, as a setuid program's caller.
constexpr const char kAsNobody[] = "setpriv --reuid=65534 --regid=65534 --clear-groups";

// A set-user-ID copy of a program (root's, as root makes it), where nobody
// can start it: a fresh folder of mode 0755 under the first of TMPDIR, /tmp
// and /var/tmp that nobody can reach and whose file system honours the
// set-user-ID bit. The checkout, and the test files' folder with it, may lie
// in a folder of mode 0700 (a clone in /root, or in a folder made by mktemp
// -d), which nobody cannot enter; /dev/shm and many a /tmp are mounted
// nosuid. Whether nobody reaches it is asked of the kernel, as nobody. An
// empty path, with the reason in *why, when no such folder is found.
class SetuidCopy {
  public:
    SetuidCopy(const std::string& program, std::string* why) {
        std::string tried;
        const char* tmpdir = std::getenv("TMPDIR");
        std::vector<std::string> bases{"/tmp", "/var/tmp"};
        if (tmpdir != nullptr && tmpdir[0] == '/' && bases[0] != tmpdir) {
            bases.insert(bases.begin(), tmpdir);
        }
        for (const std::string& base : bases) {
            std::string folder = base + "/devconfig-setuid-XXXXXX";
            struct statvfs fs {};
            if (mkdtemp(folder.data()) == nullptr) {
                tried += " " + base + " (cannot make a folder)";
                continue;
            }
            folder_ = folder;
            const std::string copy = folder + "/setuid_program";
            if (statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0) {
                tried += " " + base + " (mounted nosuid)";
            } else if (shell("chmod 755 '" + folder + "' && cp '" + program + "' '" + copy +
                             "' && chmod 4755 '" + copy + "'") != 0) {
                tried += " " + base + " (cannot copy the program)";
            } else if (shell(std::string(kAsNobody) + " test -x '" + copy + "'") != 0) {
                tried += " " + base + " (nobody cannot reach it)";
            } else {
                path_ = copy;
                return;
            }
            remove();
        }
        *why = "no folder where nobody can start a set-user-ID program; tried:" + tried;
    }
    ~SetuidCopy() { remove(); }
    SetuidCopy(const SetuidCopy&) = delete;
    SetuidCopy& operator=(const SetuidCopy&) = delete;
    const std::string& path() const { return path_; }

  private:
    void remove() {
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
            folder_.clear();
        }
    }
    std::string folder_;
    std::string path_;
};

} // namespace

TEST_F(UserPrograms, ShutdownsFromExitHandlersAndGlobalsAreCaptured) {
    for (const char* shape : {"atexit", "global"}) {
        const std::string path = dir_.file(std::string(shape) + ".vcd");
        const Outcome r = run_shape(dir_, shape, path);
        EXPECT_EQ(r.status, 0) << shape << ": " << r.said;
        EXPECT_EQ(r.said, "") << shape;
        const Vcd vcd = read(path);
        expect_exit_levels(vcd, shape);
        if (std::string(shape) == "global") {
            EXPECT_EQ(final_level(vcd, "gpio17"), 0) << "the destructor's last write";
        }
    }
}

// A capture into a file that exists replaces it, as a shell's > does: a
// second run leaves its own capture only, not one after the other, and
// nothing of a longer file that was there.
TEST_F(UserPrograms, ACaptureIntoAnExistingFileReplacesIt) {
    const std::string path = dir_.file("run.vcd");
    {
        std::ofstream old(path);
        for (int i = 0; i < 40000; ++i) {
            old << "a line of the file that was there\n";
        }
    }
    const Vcd first = capture_of(dir_, "atexit", path);
    expect_exit_levels(first, "first run");
    const Vcd second = capture_of(dir_, "atexit", path);
    expect_exit_levels(second, "second run");
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("the file that was there"), std::string::npos) << "the old bytes are left";
    size_t headers = 0;
    for (size_t at = text.find("$enddefinitions"); at != std::string::npos;
         at = text.find("$enddefinitions", at + 1)) {
        ++headers;
    }
    EXPECT_EQ(headers, 1u) << "one capture in the file";
}

TEST_F(UserPrograms, ASigintHandlerThatShutsDownEndsCleanlyEveryTime) {
    for (int round = 0; round < 5; ++round) {
        const std::string path = dir_.file("sigint.vcd");
        // Interrupted at whatever point of a write the signal lands on.
        const Outcome r = run_shape(dir_, "sigint", path, "ready=$(mktemp);", then_signal("INT"));
        EXPECT_EQ(r.status, 0) << "round " << round << ": " << r.said;
        const Vcd vcd = read(path);
        expect_exit_levels(vcd, "sigint");
        EXPECT_GT(changes_of(vcd, "gpio11_SCLK"), 16u);
    }
}

TEST_F(UserPrograms, AProgramKilledAnywhereLeavesATrueCapture) {
    // SIGKILL from outside lands wherever the program is, a change being
    // written included: the capture still reads, with every level it shows
    // a real one and time only increasing.
    for (int round = 0; round < 10; ++round) {
        const std::string path = dir_.file("killed.vcd");
        const Outcome r = run_shape(dir_, "spin", path, "ready=$(mktemp);", then_signal("KILL"));
        EXPECT_EQ(r.status, 128 + 9);
        std::string error;
        const std::optional<Vcd> vcd = read_vcd(path, &error, Ending::CutShort);
        ASSERT_TRUE(vcd.has_value()) << "round " << round << ": " << error;
        expect_true_record(*vcd, "round " + std::to_string(round));
        EXPECT_GT(changes_of(*vcd, "gpio11_SCLK"), 16u);
    }
}

TEST_F(UserPrograms, SignalHandlersThatCallInLoseAndDoubleNothing) {
    // Alarms come during the transfers wherever they are, a thousand of
    // them; each handler toggles GPIO 18 and drives GPIO 17, which the loop
    // drives too.
    for (int round = 0; round < 3; ++round) {
        const std::string what = "round " + std::to_string(round);
        const std::string path = dir_.file("alarms.vcd");
        const Outcome r = run_shape(dir_, "alarms", path);
        ASSERT_EQ(r.status, 0) << what << ": " << r.said;
        int alarms = -1;
        int toggles = -1;
        int level17 = -1;
        int level18 = -1;
        const size_t report = r.out.find("alarms ");
        ASSERT_NE(report, std::string::npos) << r.out;
        ASSERT_EQ(std::sscanf(r.out.c_str() + report, "alarms %d, toggles %d, gpio17 %d, gpio18 %d",
                              &alarms, &toggles, &level17, &level18),
                  4)
            << r.out;
        EXPECT_EQ(alarms, 1000) << what;
        const Vcd vcd = read(path);
        expect_true_record(vcd, what);
        EXPECT_EQ(changes_of(vcd, "gpio18"), 1u + static_cast<size_t>(toggles)) << what;
        EXPECT_EQ(final_level(vcd, "gpio17"), level17) << what;
        EXPECT_EQ(final_level(vcd, "gpio18"), level18) << what;
    }
}

TEST_F(UserPrograms, HandlersNestedThreeDeepKeepTheCaptureAndTheRecordOneAndTheSame) {
    // SIGALRM's handler interrupted by SIGUSR1's, that by SIGUSR2's, each
    // sent by a second thread once the one before is running, up to a
    // thousand times three deep (fewer on a machine too busy to run the
    // sender promptly, within 20 s); all of them and the main loop write
    // GPIO 26 with random levels. The capture holds the board's own record
    // of the line, change by change, and ends at the line's level.
    for (int round = 0; round < 2; ++round) {
        const std::string what = "round " + std::to_string(round);
        const std::string path = dir_.file("nested.vcd");
        const std::string record = dir_.file("record.txt");
        const Outcome r = run_shape(dir_, "nested", path, "timeout 100", "'" + record + "'");
        ASSERT_EQ(r.status, 0) << what << ": " << r.said;
        EXPECT_EQ(r.said, "") << what;
        int three_deep = -1;
        int level = -1;
        unsigned long long dropped = 1;
        const size_t report = r.out.find("three deep ");
        ASSERT_NE(report, std::string::npos) << r.out;
        ASSERT_EQ(std::sscanf(r.out.c_str() + report, "three deep %d, gpio26 %d, dropped %llu",
                              &three_deep, &level, &dropped),
                  3)
            << r.out;
        EXPECT_GE(three_deep, 200) << what << ": handlers that ran three deep";
        ASSERT_EQ(dropped, 0u) << what;
        std::vector<std::pair<uint64_t, int>> kept;
        std::ifstream in(record);
        for (unsigned long long time = 0; in >> time;) {
            int l = -1;
            in >> l;
            kept.emplace_back(time, l);
        }
        const Vcd vcd = read(path);
        expect_true_record(vcd, what);
        std::vector<VcdChange> captured;
        std::copy_if(vcd.changes.begin(), vcd.changes.end(), std::back_inserter(captured),
                     [](const VcdChange& c) { return c.signal == "gpio26"; });
        ASSERT_EQ(captured.size(), kept.size()) << what << ": changes of GPIO 26";
        ASSERT_GT(kept.size(), 1000u) << what;
        // The capture's times are from its own time 0, the record's from
        // the clock's: one offset for every change.
        const uint64_t offset = kept[0].first - captured[0].time;
        for (size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(captured[i].level, kept[i].second) << what << ": change " << i;
            ASSERT_EQ(captured[i].time + offset, kept[i].first) << what << ": change " << i;
        }
        EXPECT_EQ(final_level(vcd, "gpio26"), level) << what << ": the line's level";
    }
}

TEST_F(UserPrograms, AHandlerThatEndsTheProgramMidTransferLeavesATrueCapture) {
    // Forty endings, each from the handler of the 200th alarm.
    for (int round = 0; round < 40; ++round) {
        const std::string what = "round " + std::to_string(round);
        const std::string path = dir_.file("alarm-exit.vcd");
        const Outcome r = run_shape(dir_, "alarm-exit", path);
        ASSERT_EQ(r.status, 0) << what << ": " << r.said;
        ASSERT_EQ(r.out.find("alarms "), std::string::npos) << what << ": " << r.out;
        const Vcd vcd = read(path);
        expect_true_record(vcd, what);
        expect_exit_levels(vcd, "alarm-exit");
    }
}

TEST_F(UserPrograms, AHandlerMayLeaveBySiglongjmpAndTheBoardGoesOn) {
    // Two thousand handlers that leave by siglongjmp, then a board call
    // from another thread: it returns, and the capture is whole.
    const std::string path = dir_.file("longjmp.vcd");
    const Outcome r = run_shape(dir_, "longjmp", path, "timeout 60");
    ASSERT_EQ(r.status, 0) << "124 is the timeout's: the other thread's call hung. " << r.said;
    int jumps = -1;
    int toggles = -1;
    int level18 = -1;
    const size_t report = r.out.find("longjumps ");
    ASSERT_NE(report, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + report, "longjumps %d, toggles %d, gpio18 %d", &jumps,
                          &toggles, &level18),
              3)
        << r.out;
    EXPECT_EQ(jumps, 2000);
    EXPECT_NE(r.out.find("the other thread's call returned"), std::string::npos) << r.out;
    const Vcd vcd = read(path);
    expect_true_record(vcd, "longjmp");
    EXPECT_EQ(changes_of(vcd, "gpio18"), 1u + static_cast<size_t>(toggles));
    EXPECT_EQ(final_level(vcd, "gpio18"), level18);
    EXPECT_EQ(final_level(vcd, "gpio22"), 0) << "the other thread's write";
}

TEST_F(UserPrograms, AForkFromASignalHandlerNeverHangs) {
    const Outcome r = run_shape(dir_, "fork-alarm", dir_.file("fork.vcd"), "timeout 60");
    EXPECT_EQ(r.status, 0) << "124 is the timeout's: the fork hung. " << r.said;
    EXPECT_NE(r.out.find("forked 50 times, "), std::string::npos) << r.out;
    std::printf("[ fork-alarm ] %s", r.out.c_str());
    expect_true_record(read(dir_.file("fork.vcd")), "fork-alarm");
}

TEST_F(UserPrograms, TwoThreadsDrivingALineEachLoseNothing) {
    const Vcd vcd = capture_of(dir_, "threads", dir_.file("threads.vcd"));
    // Bring-up drives 17 and 18 high; every write then toggles them.
    EXPECT_EQ(changes_of(vcd, "gpio17"), 1u + 200000u);
    EXPECT_EQ(changes_of(vcd, "gpio18"), 1u + 200000u);
}

TEST_F(UserPrograms, AForkedChildNeitherWritesNorClobbersTheCapture) {
    const Vcd vcd = capture_of(dir_, "fork", dir_.file("parent.vcd"));
    EXPECT_EQ(changes_of(vcd, "gpio18"), 1u + 100u) << "the parent's run";
    EXPECT_EQ(changes_of(vcd, "gpio17"), 1u) << "nothing of the child's";
    EXPECT_EQ(entries_in(dir_.path()), 1u);
}

TEST_F(UserPrograms, AForkedChildCanAskForACaptureOfItsOwn) {
    const std::string own = dir_.file("child.vcd");
    const Vcd parent = capture_of(dir_, "fork-own", dir_.file("parent.vcd"), "'" + own + "'");
    EXPECT_EQ(changes_of(parent, "gpio17"), 1u);
    const Vcd child = read(own);
    EXPECT_EQ(changes_of(child, "gpio17"), 5000u);
    EXPECT_EQ(final_level(child, "gpio18"), 1) << "the line's level when the child began";
    EXPECT_EQ(final_level(child, "gpio17"), 1) << "the child's last write";
}

TEST_F(UserPrograms, ALongRunIsCapturedWholeWhileTheRecordStaysBounded) {
    const std::string path = dir_.file("long.vcd");
    const Outcome r = run_shape(dir_, "long", path);
    EXPECT_EQ(r.status, 0) << r.said;
    const Vcd vcd = read(path);
    EXPECT_EQ(changes_of(vcd, "gpio17"), 1u + 1200000u);
    // The record kept its first 524288 calls; the program saw the rest dropped.
    EXPECT_NE(r.out.find("dropped " + std::to_string(1200000u + 28u + 1u - 524288u)),
              std::string::npos)
        << r.out;
}

TEST_F(UserPrograms, TheCaptureEndsAfterItsLastChange) {
    const std::string path = dir_.file("last.vcd");
    const Vcd vcd = capture_of(dir_, "last-edge", path);
    ASSERT_FALSE(vcd.changes.empty());
    EXPECT_GT(vcd.timestamps.back(), vcd.changes.back().time);
    if (shell("sigrok-cli --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
    }
    // No select line: the decoder counts every rising edge from the start,
    // and needs the time after the last one to take the last byte.
    const std::string decoded =
        run("sigrok-cli -I vcd:compress=1000 -i '" + path +
            "' -P spi:clk=gpio11_SCLK:mosi=gpio10_MOSI:cpol=0:cpha=0 -A spi=mosi-data 2>&1");
    EXPECT_NE(decoded.find("spi-1: A5\nspi-1: 3C\n"), std::string::npos) << decoded;
}

TEST_F(UserPrograms, ALevelChangedWhileRecordingWasOffShowsWhenItResumes) {
    EXPECT_EQ(final_level(capture_of(dir_, "recording", dir_.file("paused.vcd")), "gpio17"), 0);
}

// Where the capture goes: resolved when the program starts, never over
// something that is not a writable regular file, with the umask honoured,
// and nothing left under another name whatever ends the program.
TEST_F(UserPrograms, ARelativePathIsFromWhereTheProgramStarted) {
    ASSERT_EQ(run_shape(dir_, "chdir", "rel.vcd").status, 0);
    read(dir_.file("rel.vcd"));
}

TEST_F(UserPrograms, TheUmaskIsHonoured) {
    for (const auto& [mask, mode] : {std::pair{"077", 0600u}, std::pair{"022", 0644u}}) {
        const std::string path = dir_.file(std::string("mask") + mask + ".vcd");
        ASSERT_EQ(run_shape(dir_, "atexit", path, std::string("umask ") + mask + ";").status, 0);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777u, mode) << "umask " << mask;
    }
}

TEST_F(UserPrograms, ACaptureThatFitsUnderASizeLimitIsWhole) {
    // A capture that fits is never refused: ten changes under a limit of a
    // megabyte. (One that does not fit is a row of the table below.)
    const std::string small = dir_.file("small.vcd");
    const Outcome fits = run_shape(dir_, "atexit", small, "ulimit -f 1000;");
    EXPECT_EQ(fits.status, 0) << fits.said;
    EXPECT_EQ(fits.said, "");
    expect_exit_levels(read(small), "a small capture under a size limit");
}

TEST_F(UserPrograms, AProgramStartedWithoutStandardDescriptorsKeepsThemApart) {
    // Descriptors 1 and 2 closed: the capture must not take them, or the
    // program's own output would land in it.
    const std::string path = dir_.file("closed.vcd");
    int status = -1;
    run("cd '" + dir_.path() + "'; SIMBOARD_VCD='" + path + "' " DEVCONFIG_RUNNER " '" + kProgram +
            "' chatty >&- 2>&-",
        &status);
    EXPECT_EQ(status, 0);
    expect_exit_levels(read(path), "closed descriptors");
}

TEST_F(UserPrograms, AProgramItStartsLeavesTheCaptureToItAndSaysSo) {
    const std::string path = dir_.file("parent.vcd");
    const Outcome r =
        run_shape(dir_, "spawn", path, "",
                  "\"" DEVCONFIG_RUNNER " '" + std::string(kProgram) + "' atexit >/dev/null\"");
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_EQ(std::count(r.said.begin(), r.said.end(), '\n'), 1) << r.said;
    EXPECT_NE(r.said.find("is being captured by process"), std::string::npos) << r.said;
    const Vcd vcd = read(path);
    EXPECT_EQ(changes_of(vcd, "gpio11_SCLK"), 0u) << "the child's byte is not in its parent's file";
}

TEST_F(UserPrograms, AMarkLeftByAnotherRunIsIgnored) {
    const std::string path = dir_.file("stale.vcd");
    // A process that has ended, and the mark's older form.
    const std::string gone = run("sh -c 'exit 0' & wait $!; echo $!");
    for (const bool older : {false, true}) {
        std::ofstream(path) << "old\n";
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        const std::string mark = older ? "1234:" + path
                                       : gone.substr(0, gone.size() - 1) + ":" +
                                             std::to_string(st.st_dev) + ":" +
                                             std::to_string(st.st_ino);
        const Outcome r = run_shape(dir_, "atexit", path, "SIMBOARD_VCD_OWNER='" + mark + "' ");
        EXPECT_EQ(r.status, 0) << mark;
        EXPECT_EQ(r.said, "") << mark;
        expect_exit_levels(read(path), mark);
    }
}

TEST_F(UserPrograms, AProgramWithRaisedPrivilegesIgnoresTheCapturePath) {
    // Whoever starts a setuid program must not choose a file for it to
    // write (as root, at that).
    if (geteuid() != 0 || under_emulation() || shell("command -v setpriv >/dev/null") != 0) {
        GTEST_SKIP() << "needs root, setpriv and a native build (a setuid program runs under "
                        "its own loader, not an emulator)";
    }
    std::string why;
    const SetuidCopy copy(kProgram, &why);
    if (copy.path().empty()) {
        GTEST_SKIP() << why;
    }
    const std::string path = dir_.file("chosen.vcd");
    int status = -1;
    const std::string said = run(std::string(kAsNobody) + " env SIMBOARD_VCD='" + path + "' '" +
                                     copy.path() + "' atexit 2>&1 >/dev/null",
                                 &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("SIMBOARD_VCD ignored"), std::string::npos) << said;
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0) << "no file was written";
}

// A setting the board cannot use says so, in one line that tells the fix:
// a name it does not read (misspelt, or in lower case) names the closest
// one it does, and a value it cannot take says which it takes. The program
// runs on, as without the setting, and leaves no file in its folder.
TEST_F(UserPrograms, AWrongSettingSaysWhatTheBoardTakesInOneLine) {
    struct Case {
        const char* settings; // before the program, as a shell gives them
        const char* vcd;      // SIMBOARD_VCD
        const char* says;
        int status;
    };
    for (const Case& c : {
             Case{"SIMBOARD_VDC=t.vcd", "",
                  "SIMBOARD_VDC is not a setting this library reads, and is ignored; did you "
                  "mean SIMBOARD_VCD?",
                  0},
             Case{"simboard_vcd=t.vcd", "", "simboard_vcd is not a setting", 0},
             Case{"Simboard_Setup_Reslt=-1", "", "did you mean SIMBOARD_SETUP_RESULT?", 0},
             Case{"SIMBOARD_SETUP_RESULT=99999999999", "",
                  "SIMBOARD_SETUP_RESULT=\"99999999999\" is not a setting the board takes: give "
                  "a whole number from -2147483648 to 2147483647, or exit",
                  0},
             Case{"", "-", "SIMBOARD_VCD=- refused: standard output is the program's own", 0},
             // exit in any case: the set-up ends the program, as wiringPi's
             // does off a Pi, and says so.
             Case{"SIMBOARD_SETUP_RESULT=EXIT", "", "the set-up ends the program", 1},
         }) {
        SCOPED_TRACE(std::string(c.settings) + " SIMBOARD_VCD=" + c.vcd);
        const Outcome r = run_shape(dir_, "atexit", c.vcd, c.settings);
        EXPECT_EQ(r.status, c.status) << r.said;
        EXPECT_EQ(std::count(r.said.begin(), r.said.end(), '\n'), 1) << r.said;
        EXPECT_NE(r.said.find(c.says), std::string::npos) << r.said;
        EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "a file was written";
    }
}

// What others may do to a capture while its program runs, and what the
// program may do to itself: none of it costs the program a signal, a stray
// write or its own files; one line says what happened to the capture.
TEST_F(UserPrograms, WhatOthersDoToTheFileStopsTheCaptureNotTheProgram) {
    struct Case {
        const char* what;
        const char* action; // shell, with the capture's path in $f
        const char* said;
    };
    for (const Case& c : {Case{"cut short", ": >\"$f\"", "cut short or written by another program"},
                          Case{"written over", "printf 'theirs\\n' >\"$f\"",
                               "cut short or written by another program"},
                          Case{"moved away", "mv \"$f\" \"$f.moved\"", "moved away or replaced"},
                          Case{"removed", "rm \"$f\"", "removed, or another moved in its place"},
                          Case{"replaced", "printf 'theirs\\n' >\"$f.new\" && mv \"$f.new\" \"$f\"",
                               "removed, or another moved in its place"},
                          // Rotated: moved away, another file at its name, and
                          // no moment with the name free (a link, then a
                          // rename over it). Only the files' identities tell.
                          Case{"rotated",
                               "printf 'theirs\\n' >\"$f.new\" && ln \"$f\" \"$f.moved\" && mv "
                               "\"$f.new\" \"$f\"",
                               "moved away or replaced"}}) {
        const std::string path = dir_.file("busy.vcd");
        const Outcome r = run_shape(dir_, "paced", path, "f='" + path + "'; ready=$(mktemp);",
                                    then_signal("INT", c.action));
        EXPECT_EQ(r.status, 0) << c.what << ": the program's own status. " << r.said;
        EXPECT_EQ(lines_in(r.said), 1u) << c.what << ": " << r.said;
        EXPECT_NE(r.said.find(c.said), std::string::npos) << c.what << ": " << r.said;
        ASSERT_TRUE(wait_until_written(path)) << c.what;
        const std::string what = c.what;
        struct stat st {};
        if (what == "cut short") {
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_LE(st.st_size, 4096) << "at most a page written after them";
        } else if (what == "written over" || what == "replaced") {
            EXPECT_EQ(contents(path).rfind("theirs\n", 0), 0u)
                << what << ": their file stays theirs";
        } else if (what == "removed") {
            EXPECT_NE(stat(path.c_str(), &st), 0) << "nothing written again";
        } else {
            if (what == "rotated") {
                EXPECT_EQ(contents(path), "theirs\n") << "nothing written to the new file";
            } else {
                EXPECT_NE(stat(path.c_str(), &st), 0);
            }
            const Vcd moved = read(path + ".moved");
            expect_true_record(moved, what + ": the capture moved away");
            EXPECT_EQ(moved.changes.size(), changes_said(r.said))
                << what << ": nothing written to the moved file after the message";
        }
        run("rm -f '" + path + "' '" + path + ".moved'");
    }
}

// A recorder held up (stopped, as a debugger or a machine too busy to run
// it can hold it) costs the program time, never changes: the program waits
// for room in the ring between them.
namespace {

// The fill shape with its recorder stopped before the first write, until
// the program waits for room in the full ring; then `then(program,
// recorder)`, and how the program ended. What it said goes to `err`.
CommandResult fill_with_the_recorder_held(const ScratchDir& dir, const std::string& path,
                                          const std::string& err,
                                          const std::function<void(pid_t, HeldUp&)>& then) {
    CommandOptions piped;
    piped.pipe_stdin = true;
    ChildProcess program("cd '" + dir.path() + "'; exec env SIMBOARD_VCD='" + path + "' " +
                             DEVCONFIG_RUNNER " '" + kProgram + "' fill 2>'" + err + "'",
                         piped);
    EXPECT_TRUE(program.read_line_with("running")) << program.output();
    const pid_t pid = static_cast<pid_t>(
        std::stol(program.output().substr(program.output().find("running ") + 8)));
    const pid_t found = recorder_of(path);
    EXPECT_GT(found, 0) << "the recorder alone holds the file";
    if (found > 0) {
        HeldUp recorder(found);
        EXPECT_TRUE(comes_to(found, 'T')) << "the recorder did not stop";
        EXPECT_TRUE(program.write_stdin("go\n"));
        // A few hundred changes on, the ring is full: the program sleeps
        // until there is room.
        EXPECT_TRUE(program.read_line_with("64000 written")) << program.output();
        EXPECT_TRUE(comes_to(pid, 'S')) << "the program never waited";
        then(pid, recorder);
    }
    return program.finish();
}

} // namespace

TEST_F(UserPrograms, ARecorderHeldUpCostsTheProgramTimeNotChanges) {
    const std::string path = dir_.file("held.vcd");
    const ScratchDir logs;
    const std::string err = logs.file("stderr.txt");
    // Held for a moment (well below any time after which a recorder that
    // takes nothing counts as gone).
    const CommandResult r = fill_with_the_recorder_held(dir_, path, err, [](pid_t, HeldUp& held) {
        usleep(200000);
        held.let_go();
    });
    EXPECT_EQ(r.ended, Ended::Exited) << r.describe();
    EXPECT_EQ(r.code, 0) << r.describe();
    EXPECT_EQ(contents(err), "");
    const Vcd vcd = read(path);
    expect_true_record(vcd, "a full ring");
    EXPECT_EQ(changes_of(vcd, "gpio17"), 1u + 70000u) << "bring-up's change and all the writes";
}

TEST_F(UserPrograms, AProgramWaitingForRoomStillTakesCtrlC) {
    // It waits outside the board, with its own signal mask: a Ctrl-C ends
    // it then and there, the recorder still held.
    const std::string path = dir_.file("deaf.vcd");
    const ScratchDir logs;
    const CommandResult r = fill_with_the_recorder_held(
        dir_, path, logs.file("stderr.txt"), [](pid_t program, HeldUp&) {
            kill(program, SIGINT);
            EXPECT_TRUE(comes_to(program, 'Z') || kill(program, 0) != 0)
                << "the program did not end on SIGINT while it waited for room";
        });
    EXPECT_EQ(r.ended, Ended::Signalled) << r.describe();
    EXPECT_EQ(r.code, SIGINT) << r.describe();
}

TEST_F(UserPrograms, ASecondCaptureOfTheSameFileIsRefusedAndTheFirstGoesOn) {
    // Two terminals, or a test runner, starting programs with one path.
    const std::string path = dir_.file("shared.vcd");
    const std::string second = dir_.file("second.txt");
    const Outcome r = run_shape(
        dir_, "paced", path, "ready=$(mktemp);",
        then_signal("INT", "SIMBOARD_VCD='" + path + "' " DEVCONFIG_RUNNER " '" + kProgram +
                               "' atexit >/dev/null 2>'" + second + "'; echo \"second $?\""));
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_EQ(r.said, "") << "the first capture goes on";
    EXPECT_NE(r.out.find("second 0"), std::string::npos) << r.out;
    const std::string said = contents(second);
    EXPECT_EQ(lines_in(said), 1u) << said;
    EXPECT_NE(said.find("another capture is writing it"), std::string::npos) << said;
    const Vcd vcd = read(path);
    expect_true_record(vcd, "the first capture");
    expect_exit_levels(vcd, "the first capture");
}

TEST_F(UserPrograms, AFullFilesystemStopsTheCaptureWholeAndASmallOneFits) {
    const std::string mount_point = dir_.file("small");
    mkdir(mount_point.c_str(), 0755);
    if (geteuid() != 0 ||
        shell("mount -t tmpfs -o size=256k tmpfs '" + mount_point + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root); the size limit case stands in";
    }
    const std::string full = mount_point + "/full.vcd";
    const Outcome r = run_shape(dir_, "long", full);
    const std::string small = mount_point + "/small.vcd";
    run("rm -f '" + full + "'.keep; cp '" + full + "' '" + dir_.file("full.vcd") + "'; rm -f '" +
        full + "'");
    const Outcome fits = run_shape(dir_, "atexit", small);
    const std::string small_copy = dir_.file("small.vcd");
    run("cp '" + small + "' '" + small_copy + "'");
    shell("umount '" + mount_point + "'");
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_EQ(lines_in(r.said), 1u) << r.said;
    EXPECT_NE(r.said.find("No space left on device"), std::string::npos) << r.said;
    const Vcd vcd = read(dir_.file("full.vcd"));
    expect_true_record(vcd, "full");
    EXPECT_GT(vcd.changes.size(), 1000u);
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.said, "");
    expect_exit_levels(read(small_copy), "a small capture on a small filesystem");
}

TEST_F(UserPrograms, AProgramThatRunsExecLeavesItsFirstImagesCaptureWhole) {
    if (under_emulation()) {
        GTEST_SKIP() << "exec of an ARM program needs binfmt_misc, which qemu-user here runs "
                        "without";
    }
    const std::string path = dir_.file("exec.vcd");
    const Outcome r = run_shape(dir_, "exec", path);
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_EQ(lines_in(r.said), 1u) << r.said;
    EXPECT_NE(r.said.find("ran before exec"), std::string::npos) << r.said;
    const Vcd vcd = read(path);
    expect_true_record(vcd, "exec");
    EXPECT_EQ(changes_of(vcd, "gpio17"), 1u + 2000u) << "the first image's writes, all of them";
}

TEST_F(UserPrograms, AProgramThatClosesEveryDescriptorKeepsItsFilesAndItsCapture) {
    const Outcome r =
        run_shape(dir_, "daemon", dir_.file("daemon.vcd"), "", "'" + dir_.path() + "'");
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_EQ(r.said, "");
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(contents(dir_.file("own" + std::to_string(i) + ".txt")), "mine\nend\n") << i;
    }
    EXPECT_EQ(changes_of(read(dir_.file("daemon.vcd")), "gpio17"), 1u + 100000u);
}

TEST_F(UserPrograms, TheCaptureTakesNoAddressSpaceTheProgramNeeds) {
    if (under_address_sanitizer()) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
    }
    if (under_emulation()) {
        GTEST_SKIP() << "qemu-user reserves the emulated program's address space itself";
    }
    const Outcome big = run_shape(dir_, "bigalloc", dir_.file("big.vcd"), "ulimit -v 1000000;");
    EXPECT_EQ(big.status, 0) << big.said;
    EXPECT_NE(big.out.find("allocated"), std::string::npos) << big.out;
    // A long run under a tight limit: every change, nothing written past
    // anything.
    const Outcome tight = run_shape(dir_, "long", dir_.file("tight.vcd"), "ulimit -v 100000;");
    EXPECT_EQ(tight.status, 0) << tight.said;
    EXPECT_EQ(tight.said, "");
    EXPECT_EQ(changes_of(read(dir_.file("tight.vcd")), "gpio17"), 1u + 1200000u);
}

TEST_F(UserPrograms, AWellEndedCaptureDeclaresOnlyTheLinesThatTookPart) {
    // The pin map's fourteen lines, and no other.
    const Vcd vcd = capture_of(dir_, "atexit", dir_.file("declared.vcd"));
    std::vector<int> lines(std::begin(kExpectedOutputs), std::end(kExpectedOutputs));
    lines.insert(lines.end(), std::begin(kExpectedInputs), std::end(kExpectedInputs));
    for (int line : lines) {
        EXPECT_NE(signal_of(vcd, line), "") << "GPIO " << line;
    }
    EXPECT_EQ(vcd.signals.size(), lines.size());
}

TEST_F(UserPrograms, AReaderOfTheGrowingFileSeesWholeChangesOnlyAndAllOfThem) {
    // Forty looks at the file while it grows, and tail -f from its start.
    const std::string path = dir_.file("growing.vcd");
    const std::string followed = dir_.file("followed.vcd");
    const Outcome r = run_shape(dir_, "paced", path, "f='" + path + "'; ready=$(mktemp);",
                                then_signal("INT",
                                            "tail -s 0.05 -c +1 --pid=$p -f \"$f\" >'" + followed +
                                                "' & t=$!; for i in $(seq 1 40); do cat \"$f\" >'" +
                                                dir_.path() + "/look'$i; sleep 0.005; done",
                                            "wait $t"));
    ASSERT_EQ(r.status, 0) << r.said;
    for (int i = 1; i <= 40; ++i) {
        const std::string look = dir_.file("look" + std::to_string(i));
        const std::string text = contents(look);
        EXPECT_TRUE(text.size() <= 4096 || ends_after_a_whole_change(text))
            << "look " << i << " ends in: " << text.substr(text.size() - 40);
    }
    // What tail saw is the file, but for the header it rewrote at the end.
    const std::string file = contents(path);
    const std::string tail = contents(followed);
    ASSERT_GT(file.size(), 4096u);
    EXPECT_EQ(tail.size(), file.size());
    EXPECT_TRUE(tail.compare(4096, std::string::npos, file, 4096, std::string::npos) == 0)
        << "tail -f missed or tore changes";
}

// A capture that cannot be written, however it was asked for (a snapshot
// through simboard_write_vcd, or a program's whole run through
// SIMBOARD_VCD): one message on standard error, which names the path (or,
// for a path too long to print, says so), nothing left or changed in the
// folders around it, and the program's own status (a snapshot's
// SIMBOARD_EIO, and a board that goes on recording). A capture stopped by a
// size limit is the one that keeps something: what it had written, ending
// after its last whole change, as the message says.
namespace {

enum class Via { Snapshot, Program };

struct Unwritable {
    const char* name;
    Via via;
    const char* program; // for Via::Program: the C caller, or the user program's shape
    const char* shell;   // before the program: limits, a time-out
    // Makes what the case needs in the folder and returns the path to write.
    std::string (*prepare)(const std::string& dir);
    const char* says; // besides the path, or instead of it when names_path is false
    bool names_path;
    bool keeps_what_came_before;
    bool on_a_full_filesystem; // a tiny tmpfs mounted at <dir>/tiny (needs root)
};

constexpr const char* kCCaller = "the C caller";

std::string write_keep(const std::string& path) {
    std::ofstream(path) << "keep\n";
    return path;
}

// Folders that exist, nested deeper than a path can name: a path cut to fit
// would name a file in one of them.
std::string too_long_a_path(const std::string& dir) {
    const std::string component(200, 'd');
    std::string half; // eleven levels, a path short enough to name
    for (int i = 0; i < 11; ++i) {
        half += component + "/";
    }
    EXPECT_EQ(run("cd '" + dir + "' && mkdir -p " + half + " && cd " + half + " && mkdir -p " +
                  half + " && echo made"),
              "made\n");
    std::string path = dir + "/" + half + half;
    path.pop_back();
    path += "/capture.vcd";
    EXPECT_GT(path.size(), 4096u);
    return path;
}

const Unwritable kUnwritable[] = {
    {"snapshot_into_a_missing_folder", Via::Snapshot, nullptr, "",
     [](const std::string& d) { return d + "/missing/dir/a.vcd"; }, nullptr, true, false, false},
    {"snapshot_below_a_file", Via::Snapshot, nullptr, "",
     [](const std::string& d) { return write_keep(d + "/a.vcd") + "/inner.vcd"; }, nullptr, true,
     false, false},
    {"snapshot_onto_a_full_filesystem", Via::Snapshot, nullptr, "",
     [](const std::string& d) { return d + "/tiny/full.vcd"; }, "No space left", true, false, true},
    {"c_caller_into_a_missing_folder", Via::Program, kCCaller, "",
     [](const std::string& d) { return d + "/no/such/dir.vcd"; }, nullptr, true, false, false},
    // The limit's signal ignored, as a shell's trap '' XFSZ does: not even
    // the header fits.
    {"c_caller_under_a_tiny_size_limit", Via::Program, kCCaller, "ulimit -f 1; trap '' XFSZ;",
     [](const std::string& d) { return d + "/limited.vcd"; }, "File too large", true, false, false},
    {"program_onto_a_device", Via::Program, "atexit", "timeout 20",
     [](const std::string&) { return std::string("/dev/null"); }, nullptr, true, false, false},
    {"program_onto_a_fifo", Via::Program, "atexit", "timeout 20",
     [](const std::string& d) {
         const std::string fifo = d + "/fifo";
         EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
         return fifo;
     },
     nullptr, true, false, false},
    {"program_onto_a_symbolic_link", Via::Program, "atexit", "timeout 20",
     [](const std::string& d) {
         const std::string link = d + "/link.vcd";
         EXPECT_EQ(symlink(write_keep(d + "/target.txt").c_str(), link.c_str()), 0);
         return link;
     },
     nullptr, true, false, false},
    {"program_onto_a_read_only_file", Via::Program, "atexit", "timeout 20",
     [](const std::string& d) {
         const std::string readonly = write_keep(d + "/readonly.vcd");
         EXPECT_EQ(chmod(readonly.c_str(), 0444), 0);
         return readonly;
     },
     nullptr, true, false, false},
    {"program_with_a_path_too_long_for_the_system", Via::Program, "atexit", "", too_long_a_path,
     "File name too long", false, false, false},
    // SIGXFSZ left at its default, which would end the program.
    {"program_under_a_size_limit", Via::Program, "long", "ulimit -f 64;",
     [](const std::string& d) { return d + "/limited.vcd"; }, "File too large", true, true, false},
};

// Everything in a folder but the folders' times: names, types, sizes, times
// and contents of what is not a folder.
std::string listing(const std::string& dir) {
    return run("cd '" + dir +
               "' && { find . ! -type d -printf '%P %y %s %T@\\n'; find . -type d -printf '%P "
               "d\\n'; find . -type f -exec md5sum {} +; } | sort");
}

mode_t type_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

class CannotBeWritten : public BoardTest, public ::testing::WithParamInterface<Unwritable> {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        ASSERT_EQ(quiet_init(), 0);
    }
    void TearDown() override {
        if (mounted_) {
            shell("umount '" + dir_.file("tiny") + "'");
        }
    }
    ScratchDir dir_;
    bool mounted_ = false;
};

} // namespace

TEST_P(CannotBeWritten, OneMessageNothingLeftAndTheProgramsOwnStatus) {
    const Unwritable& c = GetParam();
    if (c.on_a_full_filesystem) {
        const std::string mount_point = dir_.file("tiny");
        mkdir(mount_point.c_str(), 0755);
        if (geteuid() != 0 ||
            shell("mount -t tmpfs -o size=4k tmpfs '" + mount_point + "' 2>/dev/null") != 0) {
            GTEST_SKIP()
                << "cannot mount a tmpfs here (needs root); the file size limit cases stand in";
        }
        mounted_ = true;
    }
    const std::string path = c.prepare(dir_.path());
    const std::string before = listing(dir_.path());
    const mode_t type = type_of(path);

    std::string said;
    if (c.via == Via::Snapshot) {
        for (int i = 0; i < 200; ++i) {
            DEV_SPI_WriteByte(static_cast<uint8_t>(i));
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(simboard_write_vcd(path.c_str()), SIMBOARD_EIO);
        said = testing::internal::GetCapturedStderr();
        const size_t events = simboard_event_count();
        DEV_Digital_Write(17, 0);
        EXPECT_EQ(simboard_event_count(), events + 1) << "the board goes on recording";
    } else {
        const Outcome r = std::string(c.program) == kCCaller
                              ? run_program(dir_, DEVCONFIG_C_CALLER, "", path, c.shell)
                              : run_shape(dir_, c.program, path, c.shell);
        EXPECT_EQ(r.status, 0) << "the program's own status";
        said = r.said;
    }
    EXPECT_EQ(lines_in(said), 1u) << said;
    if (c.names_path) {
        EXPECT_NE(said.find(path), std::string::npos) << said;
    }
    if (c.says != nullptr) {
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }

    if (c.keeps_what_came_before) {
        const size_t said_changes = changes_said(said);
        ASSERT_NE(said_changes, 0u) << said;
        const Vcd vcd = read(path);
        expect_true_record(vcd, c.name);
        EXPECT_EQ(vcd.changes.size(), said_changes)
            << "what the message says is what the file holds";
        EXPECT_GT(vcd.changes.size(), 1000u);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_LE(st.st_size, 64 * 1024);
        unlink(path.c_str());
    } else {
        EXPECT_EQ(type_of(path), type) << "what is at the path is left as it was";
    }
    EXPECT_EQ(listing(dir_.path()), before) << "nothing left or changed beside it";
}

INSTANTIATE_TEST_SUITE_P(Captures, CannotBeWritten, ::testing::ValuesIn(kUnwritable),
                         [](const auto& param_info) { return std::string(param_info.param.name); });
