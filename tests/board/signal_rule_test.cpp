// SPDX-License-Identifier: MIT
// The board's signal rule as real programs meet it: handlers installed by
// sigaction(), signal() or the raw system call, in a program linked as
// pkg-config says or one that loads the library with dlopen(), making
// board calls while the main loop sends bytes, with and without a
// capture; then threads ended by their handlers, a thread cancelled while
// the ring is full, forks inside a hold and across a pending signal, and
// holds nested. Each runs in a child process (tests/programs/signal_rule.c),
// ended with the test.
#include "support/captures.hpp"
#include "support/child_process.hpp"
#include "support/processes.hpp"
#include "support/scratch.hpp"
#include "support/vcd_reader.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace devtest;

namespace {

struct Change {
    uint64_t time;
    int line;
    int level;
};

// The board's record as the program wrote it.
std::vector<Change> record_in(const std::string& path) {
    std::vector<Change> record;
    std::ifstream in(path);
    Change c{};
    while (in >> c.time >> c.line >> c.level) {
        record.push_back(c);
    }
    return record;
}

// "gpio11_SCLK" is line 11.
int line_of(const std::string& signal) {
    int line = -1;
    std::sscanf(signal.c_str(), "gpio%d", &line);
    return line;
}

// The capture is the board's record, change by change, from the capture's
// start to its end: the last changes of the record, every one at the same
// offset from the capture's time 0.
void expect_capture_is_record(const std::string& vcd_path, const std::string& record_path,
                              const std::string& what) {
    const std::vector<Change> record = record_in(record_path);
    const Vcd vcd = read(vcd_path);
    ASSERT_GT(vcd.changes.size(), 2000u) << what;
    ASSERT_LE(vcd.changes.size(), record.size()) << what << ": changes the board never made";
    const size_t first = record.size() - vcd.changes.size();
    const uint64_t offset = record[first].time - vcd.changes[0].time;
    for (size_t i = 0; i < vcd.changes.size(); ++i) {
        const VcdChange& got = vcd.changes[i];
        const Change& want = record[first + i];
        ASSERT_EQ(line_of(got.signal), want.line) << what << ": change " << i;
        ASSERT_EQ(got.level, want.level) << what << ": change " << i;
        ASSERT_EQ(got.time + offset, want.time) << what << ": change " << i;
    }
}

std::string program(const std::string& load) {
    return load == "dlopen" ? DEVCONFIG_SIGNAL_RULE_DLOPEN : DEVCONFIG_SIGNAL_RULE_LINKED;
}

// The user's own SIMBOARD_* settings are not the test's.
std::string command(const std::string& load, const std::string& vcd_env,
                    const std::string& arguments) {
    std::string env = "env -u SIMBOARD_VCD -u SIMBOARD_SETUP_RESULT";
    if (!vcd_env.empty()) {
        env += " SIMBOARD_VCD='" + vcd_env + "'";
    }
    return env + " " DEVCONFIG_RUNNER " '" + program(load) + "' " + arguments;
}

struct Row {
    const char* how;     // sigaction, signal, rt_sigaction
    const char* load;    // linked, dlopen
    const char* capture; // none, env, call
};

std::string name_of(const ::testing::TestParamInfo<Row>& info) {
    return std::string(info.param.how) + "_" + info.param.load + "_" + info.param.capture;
}

class SignalRule : public ::testing::TestWithParam<Row> {
  protected:
    ScratchDir dir_;
};

TEST_P(SignalRule, HandlersCallInBetweenBytesAndNothingAborts) {
    const Row row = GetParam();
    const std::string what = name_of({row, 0});
    const std::string vcd = dir_.file("rule.vcd");
    const std::string record = dir_.file("record.txt");
    const std::string capture = row.capture;
    const CommandResult r =
        run_command(command(row.load, capture == "env" ? vcd : "",
                            std::string("table ") + row.how + " " + row.capture + " '" + record +
                                "' '" + vcd + "'") +
                    " 2>&1");
    ASSERT_EQ(r.ended, Ended::Exited) << what << ": " << r.describe() << "\n" << r.out;
    ASSERT_EQ(r.code, 0) << what << ": " << r.out;
    int handled = -1;
    int bytes = -1;
    int bad = -1;
    unsigned long long dropped = 1;
    const size_t report = r.out.find("handled ");
    ASSERT_NE(report, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + report, "handled %d, bytes %d, bad %d, dropped %llu",
                          &handled, &bytes, &bad, &dropped),
              4)
        << r.out;
    EXPECT_EQ(handled, 1000) << what;
    EXPECT_EQ(bad, 0) << what << ": a handler read back another level than it wrote";
    EXPECT_EQ(r.out.find("simboard:"), std::string::npos) << what << ": " << r.out;
    if (capture != "none") {
        ASSERT_EQ(dropped, 0u) << what;
        expect_capture_is_record(vcd, record, what);
    }
}

constexpr Row kRows[] = {
    {"sigaction", "linked", "none"},    {"sigaction", "linked", "env"},
    {"sigaction", "linked", "call"},    {"signal", "linked", "none"},
    {"signal", "linked", "env"},        {"signal", "linked", "call"},
    {"rt_sigaction", "linked", "none"}, {"rt_sigaction", "linked", "env"},
    {"rt_sigaction", "linked", "call"}, {"sigaction", "dlopen", "none"},
    {"sigaction", "dlopen", "env"},     {"sigaction", "dlopen", "call"},
    {"signal", "dlopen", "none"},       {"signal", "dlopen", "env"},
    {"signal", "dlopen", "call"},       {"rt_sigaction", "dlopen", "none"},
    {"rt_sigaction", "dlopen", "env"},  {"rt_sigaction", "dlopen", "call"},
};

INSTANTIATE_TEST_SUITE_P(Programs, SignalRule, ::testing::ValuesIn(kRows), name_of);

class BoardUnderThreads : public ::testing::Test {
  protected:
    ScratchDir dir_;
};

TEST_F(BoardUnderThreads, AHandlerThatEndsItsThreadBetweenBytesLeavesTheBoardWhole) {
    // By pthread_exit() in the handler, and by a deferred cancel acted on
    // inside it; two hundred threads each, the board answering after each.
    for (const std::string how : {"exit", "cancel"}) {
        const std::string vcd = dir_.file(how + ".vcd");
        const std::string record = dir_.file(how + ".txt");
        const CommandResult r = run_command(
            command("linked", "", "thread-exit " + how + " '" + vcd + "' '" + record + "'") +
            " 2>&1");
        ASSERT_EQ(r.ended, Ended::Exited) << how << ": " << r.describe() << "\n" << r.out;
        ASSERT_EQ(r.code, 0) << how << ": " << r.out;
        EXPECT_NE(r.out.find("ended 200, handled 200, bad 0"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("terminate"), std::string::npos) << r.out;
        const Vcd captured = read(vcd);
        EXPECT_GT(captured.changes.size(), 200u * 16u) << how;
    }
}

TEST_F(BoardUnderThreads, AThreadCancelledAsItWaitsForRoomInTheRingLeavesTheLockFree) {
    // The recorder is stopped, so the ring fills and one thread pauses for
    // room; another, already cancelled, then enters a call with the ring
    // full. Once it is gone the recorder goes on, and the board must
    // answer the main thread.
    const std::string vcd = dir_.file("pause.vcd");
    const std::string record = dir_.file("pause.txt");
    CommandOptions options;
    options.pipe_stdin = true;
    ChildProcess p(
        command("linked", "", "cancel-in-pause '" + vcd + "' '" + record + "'") + " 2>&1", options);
    ASSERT_TRUE(p.read_line_with("capturing")) << p.output();
    const pid_t recorder = recorder_of(vcd);
    ASSERT_GT(recorder, 0) << "no recorder holds " << vcd;
    {
        HeldUp stopped(recorder);
        ASSERT_TRUE(p.write_stdin("go\n"));
        ASSERT_TRUE(p.read_line_with("joined")) << p.output();
    }
    const CommandResult r = p.finish();
    ASSERT_EQ(r.ended, Ended::Exited) << r.describe() << "\n" << r.out;
    ASSERT_EQ(r.code, 0) << r.out << " (SIGALRM is 14: the board never answered)";
    ASSERT_NE(r.out.find("answered, dropped 0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("simboard:"), std::string::npos) << r.out;
    expect_capture_is_record(vcd, record, "cancel-in-pause");
}

// The short cases: each prints one report line and exits 0.
struct Short {
    const char* mode;
    const char* load;
    const char* report;
};

TEST_F(BoardUnderThreads, ForksAndNestedHoldsKeepTheBoardAndTheSignalsWhole) {
    constexpr Short kCases[] = {
        // A fork inside a hold: the child's board is held as the parent's
        // was, and both sides take signals after their holds; a plain
        // fork's child starts with its parent's mask.
        {"fork-in-hold", "linked", "forked in holds"},
        {"fork-in-hold", "dlopen", "forked in holds"},
        // A signal pending while the board is held across a fork is taken
        // once the board is given back, its handler's call whole.
        {"fork-pending", "dlopen", "handled 50 of 50, bad 0"},
        // A signal sent three holds deep is taken at the outermost end.
        {"nesting", "linked", "taken at depth 3 0, 2 0, 1 0, 0 1, blocked after 0"},
        // The millisecond delay lets go of the hold around its sleep.
        {"delay-in-hold", "dlopen", "the other call went through a delay in a hold"},
    };
    for (const Short& c : kCases) {
        const std::string what = std::string(c.mode) + " " + c.load;
        const CommandResult r = run_command(command(c.load, "", c.mode) + " 2>&1");
        ASSERT_EQ(r.ended, Ended::Exited) << what << ": " << r.describe() << "\n" << r.out;
        EXPECT_EQ(r.code, 0) << what << ": " << r.out;
        EXPECT_NE(r.out.find(c.report), std::string::npos) << what << ": " << r.out;
        EXPECT_EQ(r.out.find("simboard:"), std::string::npos) << what << ": " << r.out;
    }
}

} // namespace
