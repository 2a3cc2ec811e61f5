// SPDX-License-Identifier: MIT
// Waveforms: the Value Change Dump the simulated board writes, checked for
// its structure, written whole, and decoded by a real SPI decoder
// (sigrok-cli) to the bytes the library sent and received. Where one cannot
// be written: the table in user_programs_test.cpp.
#include "support/board_fixture.hpp"
#include "support/vcd_reader.hpp"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <dirent.h>
#include <unistd.h>
#include <random>

using namespace devtest;

namespace {

size_t entries_in(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

Vcd capture(const std::string& path) {
    EXPECT_EQ(simboard_write_vcd(path.c_str()), SIMBOARD_OK);
    std::string error;
    std::optional<Vcd> vcd = read_vcd(path, &error);
    EXPECT_TRUE(vcd.has_value()) << error;
    return vcd.value_or(Vcd{});
}

bool have_sigrok() { return shell("sigrok-cli --version >/dev/null 2>&1") == 0; }

bool have_gtkwave() { return shell("command -v vcd2fst >/dev/null 2>&1") == 0; }

// What GTKWave's own reader makes of a capture: the changes of one signal
// after it converts the file to its FST format and back.
size_t gtkwave_changes(const std::string& vcd, const std::string& signal) {
    const std::string fst = vcd + ".fst";
    const std::string back = vcd + ".back";
    run("vcd2fst '" + vcd + "' '" + fst + "' >/dev/null 2>&1 && fst2vcd '" + fst + "' >'" + back +
        "' 2>/dev/null");
    std::string error;
    const std::optional<Vcd> read = read_vcd(back, &error);
    unlink(fst.c_str());
    unlink(back.c_str());
    EXPECT_TRUE(read.has_value()) << "GTKWave's converters: " << error;
    if (!read.has_value()) {
        return 0;
    }
    return static_cast<size_t>(
        std::count_if(read->changes.begin(), read->changes.end(),
                      [&](const VcdChange& c) { return c.signal == signal; }));
}

// Decodes SPI from a capture framed by CE0; `which` is "mosi" or "miso".
std::vector<uint8_t> decode(const std::string& vcd, unsigned mode, const char* which) {
    const std::string command =
        "sigrok-cli -I vcd:compress=1000 -i '" + vcd + "' -P spi:clk=gpio11_SCLK:" + which +
        "=gpio10_MOSI:cs=gpio8_CE0:cpol=" + std::to_string(mode >> 1) +
        ":cpha=" + std::to_string(mode & 1) + " -A spi=" + which + "-data 2>&1";
    std::vector<uint8_t> bytes;
    std::istringstream lines(run(command));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("spi-1: ", 0) == 0) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(7), nullptr, 16)));
        } else {
            ADD_FAILURE() << "sigrok-cli said: " << line;
        }
    }
    return bytes;
}

std::vector<uint8_t> random_bytes(unsigned seed, size_t n) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(random());
    }
    return out;
}

class Waveform : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        ASSERT_EQ(quiet_init(), 0);
    }
    ScratchDir dir_;
};

} // namespace

TEST_F(Waveform, CaptureHasTheTouchedLinesTheirStartAndRisingTimes) {
    DEV_SPI_WriteByte(0xA5);
    const Vcd vcd = capture(dir_.file("a.vcd"));
    EXPECT_EQ(vcd.timescale, "1 ns");
    const std::vector<std::string> expected = {
        "gpio5",  "gpio6",  "gpio7_CE1", "gpio8_CE0", "gpio10_MOSI", "gpio11_SCLK", "gpio13",
        "gpio17", "gpio18", "gpio19",    "gpio22",    "gpio23",      "gpio24",      "gpio27"};
    EXPECT_EQ(vcd.signals, expected) << "the pin map's lines, in line order";
    for (const std::string& s : vcd.signals) {
        EXPECT_EQ(vcd.initial.count(s), 1u) << s << " has no value at #0";
    }
    ASSERT_FALSE(vcd.timestamps.empty());
    EXPECT_EQ(vcd.timestamps.front(), 0u);
    for (size_t i = 1; i < vcd.timestamps.size(); ++i) {
        EXPECT_GT(vcd.timestamps[i], vcd.timestamps[i - 1]) << "at #" << vcd.timestamps[i];
    }
    EXPECT_EQ(vcd.changes.size(), simboard_change_count());
    // The capture ends where the board is: clock high, data holding bit 0.
    EXPECT_EQ(vcd.level_before("gpio11_SCLK", UINT64_MAX), 1);
    EXPECT_EQ(vcd.level_before("gpio10_MOSI", UINT64_MAX), 1);
    EXPECT_EQ(vcd.level_before("gpio5", UINT64_MAX), 1) << "input with pull-up";
}

TEST_F(Waveform, RewriteReplacesTheFileWhole) {
    const std::string path = dir_.file("a.vcd");
    const size_t first = capture(path).changes.size();
    DEV_SPI_WriteByte(0x0F);
    const Vcd second = capture(path);
    EXPECT_GT(second.changes.size(), first);
    EXPECT_EQ(entries_in(dir_.path()), 1u);
}

TEST(WaveformFromEnvironment, AnyProgramIsCapturedAtExit) {
    ScratchDir dir;
    const std::string path = dir.file("caller.vcd");
    int status = -1;
    const std::string out = run(
        "SIMBOARD_VCD='" + path + "' " DEVCONFIG_RUNNER " '" DEVCONFIG_C_CALLER "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::string error;
    const std::optional<Vcd> vcd = read_vcd(path, &error);
    ASSERT_TRUE(vcd.has_value()) << error;
    EXPECT_NE(std::find(vcd->signals.begin(), vcd->signals.end(), "gpio11_SCLK"),
              vcd->signals.end());
    // Where it cannot be written: user_programs_test.cpp, CannotBeWritten.
}

namespace {

size_t changes_on(const Vcd& vcd, const std::string& signal) {
    return static_cast<size_t>(
        std::count_if(vcd.changes.begin(), vcd.changes.end(),
                      [&](const VcdChange& c) { return c.signal == signal; }));
}

bool times_increase(const Vcd& vcd) {
    return std::adjacent_find(vcd.timestamps.begin(), vcd.timestamps.end(),
                              std::greater_equal<>()) == vcd.timestamps.end();
}

} // namespace

TEST(WaveformUnderFaults, AnAbruptEndLeavesEveryChangeMadeBeforeIt) {
    // The program's work is in the capture whatever ends it: the two bytes
    // decode, the thousand writes to GPIO 17 after them are all there, and
    // time only increases. The crashes are real signals in a child process
    // (no core files: ulimit -c 0).
    struct Way {
        const char* how;
        int status; // as the shell reports it
    };
    for (const Way way : {Way{"exit", 3}, Way{"kill", 128 + SIGKILL}, Way{"segv", 128 + SIGSEGV},
                          Way{"bus", 128 + SIGBUS}, Way{"abrt", 128 + SIGABRT},
                          Way{"fpe", 128 + SIGFPE}, Way{"ill", 128 + SIGILL}}) {
        ScratchDir dir;
        const std::string path = dir.file("abrupt.vcd");
        int status = -1;
        // Under the sanitizers, their own handlers would catch the crash.
        run("ulimit -c 0; ASAN_OPTIONS=\"$ASAN_OPTIONS:handle_segv=0:handle_sigbus=0:"
            "handle_sigfpe=0:handle_sigill=0:handle_abort=0\" SIMBOARD_VCD='" +
                path + "' " DEVCONFIG_RUNNER " '" DEVCONFIG_ABRUPT_END "' " + way.how +
                " >/dev/null 2>&1",
            &status);
        EXPECT_EQ(status, way.status) << way.how;
        std::string error;
        const std::optional<Vcd> vcd = read_vcd(path, &error, Ending::CutShort);
        ASSERT_TRUE(vcd.has_value()) << way.how << ": " << error;
        EXPECT_TRUE(times_increase(*vcd)) << way.how;
        EXPECT_EQ(changes_on(*vcd, "gpio17"), 1u + 1000u) << way.how << ": bring-up, then 1000";
        if (have_sigrok()) {
            EXPECT_EQ(decode(path, 0, "mosi"), (std::vector<uint8_t>{0xA5, 0x3C})) << way.how;
        }
        if (have_gtkwave()) {
            EXPECT_EQ(gtkwave_changes(path, "gpio17"), 1u + 1000u) << way.how;
        }
        EXPECT_EQ(entries_in(dir.path()), 1u) << way.how << ": the capture and nothing else";
    }
}

namespace {

struct DecodeCase {
    unsigned mode;
    std::vector<uint8_t> bytes;
    const char* name; // what the bytes are
    friend void PrintTo(const DecodeCase& c, std::ostream* os) {
        *os << "mode " << c.mode << ", " << c.bytes.size() << " bytes";
    }
};

std::vector<DecodeCase> decode_cases() {
    std::vector<DecodeCase> cases;
    for (unsigned mode = 0; mode < 4; ++mode) {
        cases.push_back({mode, {0xA5}, "byteA5"});
        cases.push_back({mode, {0x00, 0xFF, 0x01, 0x80, 0x5A}, "edges00FF01805A"});
        cases.push_back({mode, random_bytes(100 + mode, 32), "random32"});
    }
    return cases;
}

class Decode : public Waveform, public ::testing::WithParamInterface<DecodeCase> {
  protected:
    void SetUp() override {
        Waveform::SetUp();
        if (!have_sigrok()) {
            GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
        }
    }
};

} // namespace

TEST_P(Decode, DecoderReadsTheBytesWrittenAndTheModesEdges) {
    const DecodeCase& c = GetParam();
    software_spi.mode = c.mode;
    const uint8_t idle = c.mode >= 2 ? 1 : 0;
    DEV_Digital_Write(11, idle);
    DEV_Digital_Write(8, 0);
    for (uint8_t b : c.bytes) {
        DEV_SPI_WriteByte(b);
    }
    DEV_Digital_Write(8, 1);
    const std::string path = dir_.file("write.vcd");
    const Vcd vcd = capture(path);

    const std::vector<uint8_t> decoded = decode(path, c.mode, "mosi");
    EXPECT_EQ(decoded, c.bytes);
    if (decoded.size() <= 8) {
        std::string text;
        for (uint8_t b : decoded) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", b);
            text += hex;
        }
        std::printf("[ mode %u ] sigrok-cli decoded:%s\n", c.mode, text.c_str());
    }

    // What the decoder cannot tell apart: the clock's idle level when the
    // device is selected, and the clock level whenever the data changes
    // (low in modes 0 and 3, high in 1 and 2).
    uint64_t selected = 0, released = 0;
    for (const VcdChange& ch : vcd.changes) {
        if (ch.signal == "gpio8_CE0") {
            (ch.level == 0 ? selected : released) = ch.time;
        }
    }
    ASSERT_GT(released, selected);
    EXPECT_EQ(vcd.level_before("gpio11_SCLK", selected), idle);
    const int data_change_clock = (c.mode == 1 || c.mode == 2) ? 1 : 0;
    for (const VcdChange& ch : vcd.changes) {
        if (ch.signal == "gpio10_MOSI" && ch.time > selected && ch.time < released) {
            EXPECT_EQ(vcd.level_before("gpio11_SCLK", ch.time), data_change_clock)
                << "data changed at #" << ch.time;
        }
    }
    // Modes 1 to 3 end at the idle level; mode 0 leaves the clock high.
    EXPECT_EQ(vcd.level_before("gpio11_SCLK", released), c.mode == 1 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(ModesAndBytes, Decode, ::testing::ValuesIn(decode_cases()),
                         [](const auto& param_info) {
                             return "mode" + std::to_string(param_info.param.mode) + "_" +
                                    param_info.param.name;
                         });

TEST_F(Waveform, DecoderReadsTheBytesThePeripheralSent) {
    if (!have_sigrok()) {
        GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
    }
    const std::vector<uint8_t> sent = random_bytes(7, 16);
    const simboard_peripheral config{11, 10, 8, 0, sent.data(), sent.size()};
    ASSERT_EQ(simboard_attach_peripheral(&config), SIMBOARD_OK);
    DEV_Digital_Write(8, 0);
    std::vector<uint8_t> read;
    for (size_t i = 0; i < sent.size(); ++i) {
        read.push_back(DEV_SPI_ReadByte(0));
    }
    DEV_Digital_Write(8, 1);
    EXPECT_EQ(read, sent);
    const std::string path = dir_.file("read.vcd");
    capture(path);
    EXPECT_EQ(decode(path, 0, "miso"), sent);
}

TEST_F(Waveform, AFileBeingCapturedIsNotWrittenOver) {
    // One writer a file: the snapshot is refused before it changes
    // anything, and the capture goes on and ends whole.
    const std::string path = dir_.file("live.vcd");
    ASSERT_EQ(simboard_capture(path.c_str()), SIMBOARD_OK);
    DEV_SPI_WriteByte(0xA5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(simboard_write_vcd(path.c_str()), SIMBOARD_EIO);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("another capture is writing it"), std::string::npos) << said;
    DEV_SPI_WriteByte(0x3C);
    EXPECT_EQ(simboard_capture_finish(), SIMBOARD_OK);
    std::string error;
    const std::optional<Vcd> vcd = read_vcd(path, &error);
    ASSERT_TRUE(vcd.has_value()) << error;
    // 15 clock edges for the first byte, whose clock starts low; 16 for the
    // second.
    EXPECT_EQ(changes_on(*vcd, "gpio11_SCLK"), 15u + 16u) << "both bytes' clock edges";
}
