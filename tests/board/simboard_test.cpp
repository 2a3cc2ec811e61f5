// SPDX-License-Identifier: MIT
// The simulated board itself: the line model the library's tests stand on,
// its handling of lines it does not have, its API's errors and its record.
#include <simboard/simboard.h>
#include <wiringPi.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Puts the simulated board through its two faces in one process: the wiringPi calls a user's
// program makes, and the simboard_* calls that drive lines from outside, script reads, attach a
// peripheral and read back what was recorded. The board's state is shared by the whole process, so
// each test begins with a reset and can then assert exact event and change counts. A table of bad
// requests runs through a fixture derived from this one, and each row must leave those counts at
// zero. Later tests cover the text diagram, the order of the record, and the settings a reset
// picks up again.
class Board : public ::testing::Test {
  protected:
    void SetUp() override { simboard_reset(); }
    // Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one. If the call fails, the test is marked failed and the caller still
    // gets a struct that started zeroed.
    static simboard_line state(int line) {
        simboard_line s{};
        EXPECT_EQ(simboard_line_state(line, &s), SIMBOARD_OK);
        return s;
    }
};

} // namespace

TEST_F(Board, PowerOnIsInputPullOffLow) {
    for (int line = 0; line < SIMBOARD_LINES; ++line) {
        const simboard_line s = state(line);
        EXPECT_EQ(s.direction, SIMBOARD_DIR_INPUT);
        EXPECT_EQ(s.pull, SIMBOARD_PULL_OFF);
        EXPECT_EQ(s.latch, 0);
        EXPECT_EQ(s.driven, 0);
        EXPECT_EQ(digitalRead(line), 0);
    }
    EXPECT_EQ(wiringPiSetupGpio(), 0);
}

TEST_F(Board, InputReadsItsDriveElseItsPull) {
    struct Case {
        int pull;
        int drive; // -1: nothing drives the line
        int expected;
    };
    // An outside drive beats the pull: with PUD_UP and drive 0 the line reads 0, with PUD_DOWN and
    // drive 1 it reads 1. With no drive the pull decides, and with neither the line reads 0.
    const Case cases[] = {{PUD_OFF, -1, 0}, {PUD_DOWN, -1, 0}, {PUD_UP, -1, 1},
                          {PUD_UP, 0, 0},   {PUD_DOWN, 1, 1},  {PUD_OFF, 1, 1}};
    for (const Case& c : cases) {
        // Clears the previous row's pull and drive, so the rows can stand in any order.
        simboard_reset();
        pinMode(5, INPUT);
        pullUpDnControl(5, c.pull);
        // The -1 marker must not reach simboard_drive(), which refuses it with SIMBOARD_EBADVALUE.
        if (c.drive >= 0) {
            ASSERT_EQ(simboard_drive(5, c.drive), SIMBOARD_OK);
        }
        EXPECT_EQ(digitalRead(5), c.expected) << "pull " << c.pull << " drive " << c.drive;
    }
}

TEST_F(Board, WriteToAnInputSetsTheLatchThatShowsAsOutput) {
    pinMode(6, INPUT);
    digitalWrite(6, HIGH);
    // The latch is already 1 here, but an input with no pull and no drive reads 0. The stored
    // level shows only once pinMode() makes the line an output, with no second write.
    EXPECT_EQ(digitalRead(6), 0);
    EXPECT_EQ(state(6).latch, 1);
    pinMode(6, OUTPUT);
    EXPECT_EQ(digitalRead(6), 1);
    // An output reads its latch, whatever drives it from outside.
    simboard_drive(6, 0);
    EXPECT_EQ(digitalRead(6), 1);
    // Any value but LOW sets the latch, as in the real layer.
    digitalWrite(6, 7);
    EXPECT_EQ(state(6).latch, 1);
    digitalWrite(6, LOW);
    EXPECT_EQ(digitalRead(6), 0);
}

TEST_F(Board, LinesItDoesNotHaveAreIgnoredButRecorded) {
    // -1 and 64 are the neighbours of the valid range 0 to 63. The larger two would land far
    // outside a table of lines if one were indexed unchecked.
    for (int line : {-1, 64, 65535, 1 << 30}) {
        pinMode(line, OUTPUT);
        pullUpDnControl(line, PUD_UP);
        digitalWrite(line, HIGH);
        EXPECT_EQ(digitalRead(line), 0);
        EXPECT_EQ(simboard_drive(line, 1), SIMBOARD_EBADLINE);
        simboard_line s{};
        EXPECT_EQ(simboard_line_state(line, &s), SIMBOARD_EBADLINE);
    }
    // Four lines times four wiringPi calls (mode, pull, write, read) make 16. The simboard_* calls
    // in the loop are not recorded, and no level changed because there is no line to change.
    EXPECT_EQ(simboard_event_count(), 16u);
    EXPECT_EQ(simboard_change_count(), 0u);
}

namespace {

// A request the board's API refuses, with the status it must give.
struct Refusal {
    // Also the source of the test's name, so two rows must still differ once their punctuation has
    // become underscores.
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Whatever they
    // write into has to be a global, such as g_state.
    int (*call)();
    int status;
};

// The row that claims 4097 bytes passes this one-byte array too, so the count has to be refused
// before any bytes are read.
const uint8_t kOneByte[1] = {0};
simboard_line g_state;
simboard_event g_event;
simboard_change g_change;

// A select of -1 is accepted and stands for no select line, whereas -1 as the data line is
// refused.
int attach(int clock, int data, int select, int mode, const uint8_t* tx, size_t count) {
    const simboard_peripheral config{clock, data, select, mode, tx, count};
    return simboard_attach_peripheral(&config);
}

// Some rows are wrong in two ways and so fix the order of the checks. Index 0 of an empty record
// is out of range, yet with a null destination the status must be SIMBOARD_ENULL, so null is
// checked first.
const Refusal kRefusals[] = {
    {"line state of line 64", [] { return simboard_line_state(64, &g_state); }, SIMBOARD_EBADLINE},
    {"line state into null", [] { return simboard_line_state(3, nullptr); }, SIMBOARD_ENULL},
    {"drive level 2", [] { return simboard_drive(3, 2); }, SIMBOARD_EBADVALUE},
    {"drive level -1", [] { return simboard_drive(3, -1); }, SIMBOARD_EBADVALUE},
    {"release line -5", [] { return simboard_release(-5); }, SIMBOARD_EBADLINE},
    {"script reads from null", [] { return simboard_script_reads(3, nullptr, 1); }, SIMBOARD_ENULL},
    {"script reads of line 64", [] { return simboard_script_reads(64, nullptr, 0); },
     SIMBOARD_EBADLINE},
    {"event past the record", [] { return simboard_event_at(0, &g_event); }, SIMBOARD_ERANGE},
    {"event into null", [] { return simboard_event_at(0, nullptr); }, SIMBOARD_ENULL},
    {"change past the record", [] { return simboard_change_at(0, &g_change); }, SIMBOARD_ERANGE},
    {"change into null", [] { return simboard_change_at(0, nullptr); }, SIMBOARD_ENULL},
    {"name with a space", [] { return simboard_set_line_name(3, "has space"); },
     SIMBOARD_EBADVALUE},
    {"empty name", [] { return simboard_set_line_name(3, ""); }, SIMBOARD_EBADVALUE},
    {"name of 32 characters",
     [] { return simboard_set_line_name(3, "x123456789012345678901234567890y"); },
     SIMBOARD_EBADVALUE},
    {"name of line 64", [] { return simboard_set_line_name(64, "x"); }, SIMBOARD_EBADLINE},
    {"null name", [] { return simboard_set_line_name(1, nullptr); }, SIMBOARD_ENULL},
    {"peripheral clock on line 64", [] { return attach(64, 10, -1, 0, kOneByte, 1); },
     SIMBOARD_EBADLINE},
    {"peripheral data on line -1", [] { return attach(11, -1, -1, 0, kOneByte, 1); },
     SIMBOARD_EBADLINE},
    {"peripheral select on line 99", [] { return attach(11, 10, 99, 0, kOneByte, 1); },
     SIMBOARD_EBADLINE},
    {"peripheral in mode 4", [] { return attach(11, 10, -1, 4, kOneByte, 1); }, SIMBOARD_EBADVALUE},
    {"peripheral in mode -1", [] { return attach(11, 10, -1, -1, kOneByte, 1); },
     SIMBOARD_EBADVALUE},
    {"peripheral clock and data on one line", [] { return attach(11, 11, -1, 0, kOneByte, 1); },
     SIMBOARD_EBADVALUE},
    {"peripheral select on its data line", [] { return attach(11, 10, 10, 0, kOneByte, 1); },
     SIMBOARD_EBADVALUE},
    {"peripheral bytes from null", [] { return attach(11, 10, -1, 0, nullptr, 1); },
     SIMBOARD_ENULL},
    {"peripheral with 4097 bytes", [] { return attach(11, 10, -1, 0, kOneByte, 4097); },
     SIMBOARD_ETOOMANY},
    {"peripheral from null", [] { return simboard_attach_peripheral(nullptr); }, SIMBOARD_ENULL},
    {"peripheral set to mode 4", [] { return simboard_peripheral_set_mode(4); },
     SIMBOARD_EBADVALUE},
    {"waveforms to an empty path", [] { return simboard_write_vcd(""); }, SIMBOARD_EBADVALUE},
    {"waveforms to null", [] { return simboard_write_vcd(nullptr); }, SIMBOARD_ENULL},
};

// Takes WithParamInterface rather than TestWithParam because Board already derives from
// ::testing::Test, and a second Test base would be ambiguous.
class Refuses : public Board, public ::testing::WithParamInterface<Refusal> {};

} // namespace

TEST_P(Refuses, WithItsStatusAndItsTextAndChangesNothing) {
    const Refusal& r = GetParam();
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.call(), r.status) << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.what << ": a status, no message";
    EXPECT_STRNE(simboard_error_text(r.status), "");
    // A status added without a text of its own would fall back to this one, so a row that uses it
    // fails here.
    EXPECT_STRNE(simboard_error_text(r.status), "unknown status") << r.what;
    EXPECT_EQ(simboard_event_count(), 0u) << r.what;
    EXPECT_EQ(simboard_change_count(), 0u) << r.what;
}

INSTANTIATE_TEST_SUITE_P(BadRequests, Refuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& param_info) {
                             // gtest allows only letters, digits and underscores in these names:
                             // "drive level -1" becomes "drive_level__1", distinct from
                             // "drive_level_2".
                             std::string name;
                             for (const char* c = param_info.param.what; *c != '\0'; ++c) {
                                 // The cast matters because isalnum() is undefined for negative
                                 // values, which a plain char can hold.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// The board knows its peer only through its hooks: a reset tells it, and
// the peer lets go of the line it drives and hears nothing more.
TEST_F(Board, AResetLetsGoOfThePeripheral) {
    const uint8_t tx[] = {0x80};
    ASSERT_EQ(attach(11, 10, -1, 0, tx, 1), SIMBOARD_OK);
    simboard_line data{};
    ASSERT_EQ(simboard_line_state(10, &data), SIMBOARD_OK);
    ASSERT_EQ(data.driven, 1) << "the peripheral drives its first bit on the input data line";
    simboard_reset();
    ASSERT_EQ(simboard_line_state(10, &data), SIMBOARD_OK);
    EXPECT_EQ(data.driven, 0);
    EXPECT_EQ(data.level, 0);
    // Both lines must be outputs before the clocking: a write to an input only sets its latch, so
    // no edge would appear and the check below would prove nothing.
    pinMode(11, OUTPUT);
    pinMode(10, OUTPUT);
    // Eight full pulses are one byte, so a peripheral still listening would report 1 instead of 0.
    for (int bit = 0; bit < 8; ++bit) {
        digitalWrite(11, HIGH);
        digitalWrite(11, LOW);
    }
    EXPECT_EQ(simboard_peripheral_received(nullptr, 0), 0u) << "no byte heard after the reset";
    const uint8_t again[] = {0x80};
    EXPECT_EQ(attach(11, 10, -1, 0, again, 1), SIMBOARD_OK) << "and it can be attached again";
}

TEST_F(Board, ApiCallsWithoutAStatusAnswerBadRequestsWithNothing) {
    EXPECT_EQ(simboard_line_name(64), nullptr);
    EXPECT_EQ(simboard_line_name(-1), nullptr);
    EXPECT_STREQ(simboard_error_text(12345), "unknown status");
    // A diagram of nothing, or into no buffer, is empty rather than a crash.
    const int bad_lines[] = {-1, 64, 1000};
    EXPECT_EQ(simboard_render_diagram(nullptr, nullptr, 3, 0, 10, nullptr, 0), 0u);
    // Room for three characters and the terminator. The return value is still the length the whole
    // text needs.
    char small[4];
    const size_t needed =
        simboard_render_diagram(bad_lines, nullptr, 3, 99, 10, small, sizeof small);
    EXPECT_GT(needed, sizeof small);
    EXPECT_EQ(small[3], '\0');
    // The edge of what is accepted: the last line.
    simboard_line s{};
    EXPECT_EQ(simboard_line_state(63, &s), SIMBOARD_OK);
}

// A column per change of the lines drawn, the level before the window
// first; into a short buffer as snprintf writes, the whole length counted.
TEST_F(Board, ADiagramDrawsAColumnPerChangeAndFitsAnyBuffer) {
    pinMode(11, OUTPUT);
    pinMode(10, OUTPUT);
    pinMode(4, OUTPUT);
    digitalWrite(11, HIGH);
    digitalWrite(4, HIGH); // not drawn: no column
    digitalWrite(10, HIGH);
    digitalWrite(11, LOW);
    const int lines[] = {11, 10};
    // A null label falls back to the line's own name, gpio10_MOSI. Labels are padded to the widest
    // one plus a space, 12 characters here.
    const char* const labels[] = {"CLK", nullptr};
    // Each of these two characters is three bytes in UTF-8, and lengths are counted in bytes: a
    // row is 12 + 4 * 3 + 1 = 25, the whole text 50.
    const std::string low = "\u2581";
    const std::string high = "\u2594";
    const std::string expected = "CLK         " + low + high + high + low + "\n" + "gpio10_MOSI " +
                                 low + low + high + high + "\n";
    char whole[256];
    const size_t length = simboard_render_diagram(lines, labels, 2, 0, 10, whole, sizeof whole);
    EXPECT_EQ(whole, expected);
    EXPECT_EQ(length, expected.size());
    // A capacity of 1 leaves room for the terminator only. The full length, 50, is one short of
    // text plus terminator, so the last newline is lost.
    for (const size_t cap : {size_t{1}, size_t{5}, size_t{9}, expected.size()}) {
        char part[256];
        std::memset(part, 'x', sizeof part);
        EXPECT_EQ(simboard_render_diagram(lines, labels, 2, 0, 10, part, cap), expected.size());
        EXPECT_EQ(part[cap], 'x') << "written past " << cap << " bytes";
        EXPECT_EQ(std::string(part), expected.substr(0, cap - 1)) << "into " << cap << " bytes";
    }
    // The window: from the second change, one column.
    EXPECT_EQ(simboard_render_diagram(lines, labels, 2, 2, 1, whole, sizeof whole),
              expected.size() - 2 * 2 * low.size());
    EXPECT_EQ(whole, "CLK         " + high + high + "\ngpio10_MOSI " + low + high + "\n");
}

TEST_F(Board, ScriptedReadsComeFirstThenTheModel) {
    // Neither value is a level: scripted reads come back exactly as given, not reduced to 0 or 1.
    // Once they are used up, the undriven input reads 0 again.
    const int values[] = {2, 0x101};
    ASSERT_EQ(simboard_script_reads(4, values, 2), SIMBOARD_OK);
    EXPECT_EQ(digitalRead(4), 2);
    EXPECT_EQ(digitalRead(4), 0x101);
    EXPECT_EQ(digitalRead(4), 0);
    std::vector<int> many(4097, 1);
    EXPECT_EQ(simboard_script_reads(4, many.data(), many.size()), SIMBOARD_ETOOMANY);
}

TEST_F(Board, RecordsEveryCallInOrderWithRisingTimestamps) {
    simboard_set_setup_result(-1);
    EXPECT_EQ(wiringPiSetupGpio(), -1);
    pinMode(3, OUTPUT);
    pullUpDnControl(3, PUD_DOWN);
    digitalWrite(3, HIGH);
    EXPECT_EQ(digitalRead(3), 1);
    delay(0);
    simboard_mark(77);
    struct Expect {
        int call, line;
        int64_t value;
    };
    // Calls that concern no line are recorded with line -1. The value is the argument passed, or
    // the result for the set-up and the read. Even delay(0) leaves an event, while
    // simboard_set_setup_result() leaves none.
    const Expect expected[] = {{SIMBOARD_CALL_SETUP, -1, -1}, {SIMBOARD_CALL_PIN_MODE, 3, 1},
                               {SIMBOARD_CALL_PULL, 3, 1},    {SIMBOARD_CALL_WRITE, 3, 1},
                               {SIMBOARD_CALL_READ, 3, 1},    {SIMBOARD_CALL_DELAY, -1, 0},
                               {SIMBOARD_CALL_MARK, -1, 77}};
    ASSERT_EQ(simboard_event_count(), std::size(expected));
    // Starting from 0 also requires the first timestamp to be above zero. Equal neighbours fail,
    // as the times must strictly rise.
    uint64_t last = 0;
    for (size_t i = 0; i < std::size(expected); ++i) {
        simboard_event e{};
        ASSERT_EQ(simboard_event_at(i, &e), SIMBOARD_OK);
        EXPECT_EQ(e.call, expected[i].call) << i;
        EXPECT_EQ(e.line, expected[i].line) << i;
        EXPECT_EQ(e.value, expected[i].value) << i;
        EXPECT_GT(e.time_ns, last) << i;
        last = e.time_ns;
    }
    // One level change: line 3 went high.
    ASSERT_EQ(simboard_change_count(), 1u);
    simboard_change c{};
    simboard_change_at(0, &c);
    EXPECT_EQ(c.line, 3);
    EXPECT_EQ(c.level, 1);
}

TEST_F(Board, RecordingCanBeSwitchedOff) {
    simboard_set_recording(0);
    // Written while still an input, so the level rises only at the pinMode() that follows. Neither
    // call may leave an event or a change.
    digitalWrite(3, HIGH);
    pinMode(3, OUTPUT);
    EXPECT_EQ(simboard_event_count(), 0u);
    EXPECT_EQ(simboard_change_count(), 0u);
    EXPECT_EQ(digitalRead(3), 1) << "the model still follows";
}

TEST_F(Board, SetupResultComesFromTheEnvironmentAtReset) {
    setenv("SIMBOARD_SETUP_RESULT", "-1", 1);
    // The variable is read at a reset, so each setenv() needs one before the new result shows.
    simboard_reset();
    EXPECT_EQ(wiringPiSetupGpio(), -1);
    setenv("SIMBOARD_SETUP_RESULT", "7", 1);
    simboard_reset();
    EXPECT_EQ(wiringPiSetupGpio(), 7);
    setenv("SIMBOARD_SETUP_RESULT", "junk", 1);
    testing::internal::CaptureStderr();
    simboard_reset();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("SIMBOARD_SETUP_RESULT"), std::string::npos);
    // A value that is not a number is reported by name on standard error, and the set-up then
    // returns the default, 0.
    EXPECT_EQ(wiringPiSetupGpio(), 0);
    // Every later test's SetUp() would read a leftover value. The checks above are EXPECTs, so
    // this clean-up is reached even when one of them fails.
    unsetenv("SIMBOARD_SETUP_RESULT");
    simboard_reset();
    EXPECT_EQ(wiringPiSetupGpio(), 0);
}
