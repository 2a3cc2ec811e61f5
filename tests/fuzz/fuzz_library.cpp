// SPDX-License-Identifier: MIT
// libFuzzer target: the input is decoded into a sequence of library calls
// and changes to the settings record, run on the simulated board. Every
// wait shows in the board's record too (the tests' wait tap), and the input
// can change the record during any wait of a transfer, as a caller's other
// code would. After every call, what reached the GPIO layer, the waits, the
// value returned and the settings record are compared with an independent
// model of the documented behaviour written here, not taken from the
// library. Any difference aborts, and libFuzzer keeps the input.
#include "support/expected_pin_map.h"

#include "support/wait_tap.hpp"

#include <DEV_Config.h>
#include <simboard/simboard.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Call {
    int32_t call;
    int32_t line;
    int64_t value;
    bool any_value; // reads: the value is whatever the board answered
};

using devtest::kWaitMarkBase;

class Input {
  public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool more() const { return p_ < end_; }
    uint8_t u8() { return more() ? *p_++ : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16() | (static_cast<uint32_t>(u16()) << 16)); }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// The model's own copy of the settings record.
struct Record {
    uint16_t clock_pin = 0, data_pin = 0;
    uint8_t reserved[4] = {};
    uint32_t mode = 0, reserved_word = 0;
    uint16_t delay_loops = 0;
};

bool same_record(const Record& r) {
    const SoftSpiSettings& s = software_spi;
    return s.clock_pin == r.clock_pin && s.data_pin == r.data_pin &&
           std::memcmp(s.reserved, r.reserved, sizeof r.reserved) == 0 && s.mode == r.mode &&
           s.reserved_word == r.reserved_word && s.delay_loops == r.delay_loops;
}

[[noreturn]] void fail(const char* what, size_t index) {
    std::fprintf(stderr, "model and library differ: %s (at call %zu)\n", what, index);
    std::abort();
}

void expect_calls(size_t from, const std::vector<Call>& expected, const char* what) {
    const size_t n = simboard_event_count();
    if (n - from != expected.size()) {
        std::fprintf(stderr, "%s: %zu layer calls, expected %zu\n", what, n - from,
                     expected.size());
        fail(what, 0);
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        simboard_event e{};
        simboard_event_at(from + i, &e);
        const Call& c = expected[i];
        if (e.call != c.call || e.line != c.line || (!c.any_value && e.value != c.value)) {
            std::fprintf(stderr, "%s: call %zu is %s %d %lld, expected %s %d %lld\n", what, i,
                         simboard_call_name(e.call), e.line, static_cast<long long>(e.value),
                         simboard_call_name(c.call), c.line, static_cast<long long>(c.value));
            fail(what, i);
        }
    }
}

int64_t event_value(size_t index) {
    simboard_event e{};
    simboard_event_at(index, &e);
    return e.value;
}

Call write(int line, int level) { return {SIMBOARD_CALL_WRITE, line, level, false}; }
Call read(int line) { return {SIMBOARD_CALL_READ, line, 0, true}; }
void direction(std::vector<Call>& out, int line, bool input) {
    out.push_back({SIMBOARD_CALL_PIN_MODE, line, input ? 0 : 1, false});
    if (input) {
        out.push_back({SIMBOARD_CALL_PULL, line, 2, false});
    }
}

// A change the input makes to the settings record during one wait of a
// transfer (at the start of that wait, as the wait tap runs it).
struct Change {
    long at_wait = -1; // which wait of the call, from 0; -1: none
    int field = 0;     // 0 clock line, 1 data line, 2 mode, 3 delay factor
    uint32_t value = 0;
};

void apply(Record& r, const Change& c) {
    switch (c.field) {
    case 0: software_spi.clock_pin = r.clock_pin = static_cast<uint16_t>(c.value); break;
    case 1: software_spi.data_pin = r.data_pin = static_cast<uint16_t>(c.value); break;
    case 2: software_spi.mode = r.mode = c.value; break;
    default: software_spi.delay_loops = r.delay_loops = static_cast<uint16_t>(c.value % 4); break;
    }
}

// The model of one transfer, step by step as the timing table says: each
// line operation takes its line from the record as it is at that moment,
// each wait is a mark in the record, and the change lands at its wait.
class Transfer {
  public:
    Transfer(Record& r, const Change& c) : r_(r), change_(c) {}
    void wait(int units) {
        out.push_back({SIMBOARD_CALL_MARK, -1, kWaitMarkBase + units, false});
        if (waits_++ == change_.at_wait) {
            apply(r_, change_);
        }
    }
    void clock(int level) { out.push_back(write(r_.clock_pin, level)); }
    void data(int level) { out.push_back(write(r_.data_pin, level)); }
    void sample() { out.push_back(read(r_.data_pin)); }
    void data_direction(bool input) { direction(out, r_.data_pin, input); }
    uint32_t mode() const { return r_.mode; }
    std::vector<Call> out;

  private:
    Record& r_;
    Change change_;
    long waits_ = 0;
};

void model_write(Transfer& t, uint8_t byte) {
    t.wait(5);
    const uint32_t mode = t.mode(); // read once, after the first wait
    if (mode > 3) {
        return;
    }
    const int idle = mode >= 2 ? 1 : 0;
    t.clock(idle);
    for (int bit = 7; bit >= 0; --bit) {
        const int b = (byte >> bit) & 1;
        if (mode == 0) {
            t.clock(0);
            t.wait(10);
            t.data(b);
            t.wait(10);
            t.clock(1);
            t.wait(10);
        } else {
            const int first = mode == 3 ? 0 : 1; // modes 1 and 2 raise it first
            t.clock(first);
            t.data(b);
            t.wait(5);
            t.clock(1 - first);
            t.wait(5);
        }
    }
    if (mode != 0) {
        t.clock(idle);
    }
}

void model_read(Transfer& t) {
    t.data_direction(true);
    t.wait(5);
    for (int bit = 0; bit < 8; ++bit) {
        t.clock(0);
        t.wait(10);
        t.sample();
        t.wait(10);
        t.clock(1);
        t.wait(10);
    }
    t.data_direction(false);
}

enum Op : uint8_t {
    kWrite,
    kRead,
    kMode,
    kDelayMs,
    kDelayUs,
    kSpiWrite,
    kSpiRead,
    kSetClock,
    kSetData,
    kSetMode,
    kSetLoops,
    kSetReserved,
    kInit,
    kExitOp,
    kDrive,
    kScript,
    kOpCount
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The bring-up line would flood the fuzzer's output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    simboard_reset();
    simboard_set_sleeping(0);
    std::memset(&software_spi, 0, sizeof software_spi);
    Record model;
    Input in(data, size);
    for (int step = 0; step < 64 && in.more(); ++step) {
        const size_t mark = simboard_event_count();
        std::vector<Call> expected;
        const uint8_t op = in.u8();
        // Transfers may carry a change to the record during one of their
        // waits: the high bit of the op says so.
        Change change;
        if ((op & 0x80) != 0) {
            change.at_wait = in.u8() % 30;
            change.field = in.u8() % 4;
            change.value = in.u8() % 2 != 0 ? in.u32() : in.u8() % 8;
        }
        // During a transfer the change goes to the library's record at its
        // wait; the model applies it at the same point of its own run.
        Record scratch;
        auto change_during_waits = [&scratch, change] {
            devtest::on_wait([&scratch, change](unsigned long wait) {
                if (static_cast<long>(wait) == change.at_wait) {
                    apply(scratch, change);
                }
            });
        };
        switch (static_cast<Op>((op & 0x7F) % kOpCount)) {
        case kWrite: {
            const uint16_t line = in.u16();
            const uint8_t level = in.u8();
            DEV_Digital_Write(line, level);
            expected.push_back(write(line, level));
            break;
        }
        case kRead: {
            const uint16_t line = in.u16();
            const uint8_t got = DEV_Digital_Read(line);
            expected.push_back(read(line));
            expect_calls(mark, expected, "DEV_Digital_Read");
            if (got != static_cast<uint8_t>(event_value(mark))) {
                fail("DEV_Digital_Read result", 0);
            }
            break;
        }
        case kMode: {
            const uint16_t line = in.u16();
            const uint16_t code = in.u16();
            DEV_GPIO_Mode(line, code);
            direction(expected, line, code == 0);
            break;
        }
        case kDelayMs: {
            // The board records the wait without sleeping: any length.
            const uint32_t ms = in.u32();
            DEV_Delay_ms(ms);
            expected.push_back({SIMBOARD_CALL_DELAY, -1, ms, false});
            break;
        }
        case kDelayUs: {
            const uint16_t units = in.u8();
            DEV_Delay_us(units);
            expected.push_back({SIMBOARD_CALL_MARK, -1, kWaitMarkBase + units, false});
            break;
        }
        case kSpiWrite: {
            const uint8_t byte = in.u8();
            change_during_waits();
            DEV_SPI_WriteByte(byte);
            Transfer t(model, change);
            model_write(t, byte);
            expected = t.out;
            break;
        }
        case kSpiRead: {
            change_during_waits();
            const uint8_t got = DEV_SPI_ReadByte(in.u8());
            Transfer t(model, change);
            model_read(t);
            expected = t.out;
            expect_calls(mark, expected, "DEV_SPI_ReadByte");
            uint8_t want = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                if (expected[i].call == SIMBOARD_CALL_READ) {
                    const auto raw = static_cast<uint8_t>(event_value(mark + i));
                    want = static_cast<uint8_t>((want << 1) | (raw == 1 ? 1 : 0));
                }
            }
            if (got != want) {
                fail("DEV_SPI_ReadByte result", 0);
            }
            break;
        }
        case kSetClock: software_spi.clock_pin = model.clock_pin = in.u16(); break;
        case kSetData: software_spi.data_pin = model.data_pin = in.u16(); break;
        case kSetMode: software_spi.mode = model.mode = in.u32(); break;
        case kSetLoops:
            // Small factors keep the fuzzer fast; the extremes have a test of their own.
            software_spi.delay_loops = model.delay_loops = in.u8() % 4;
            break;
        case kSetReserved:
            software_spi.reserved[0] = model.reserved[0] = in.u8();
            software_spi.reserved_word = model.reserved_word = in.u32();
            break;
        case kInit: {
            const int result = static_cast<int8_t>(in.u8());
            simboard_set_setup_result(result);
            const int status = DEV_ModuleInit();
            expected.push_back({SIMBOARD_CALL_SETUP, -1, result, false});
            if (result >= 0) {
                model.clock_pin = 11;
                model.data_pin = 10;
                model.mode = 0;
                model.reserved_word = 0;
                model.delay_loops = 10;
                for (int line : kExpectedOutputs) {
                    direction(expected, line, false);
                }
                for (int line : kExpectedInputs) {
                    direction(expected, line, true);
                }
                for (const expected_level& l : kExpectedFirstLevels) {
                    expected.push_back(write(l.line, l.level));
                }
            }
            if (status != (result < 0 ? 1 : 0)) {
                fail("DEV_ModuleInit status", 0);
            }
            // A large factor from bring-up would slow every later wait.
            software_spi.delay_loops = model.delay_loops = 1;
            break;
        }
        case kExitOp:
            DEV_ModuleExit();
            for (const expected_level& l : kExpectedExitLevels) {
                expected.push_back(write(l.line, l.level));
            }
            break;
        case kDrive: {
            const int line = in.u8() % 70;
            const int level = in.u8() % 3;
            const int status = simboard_drive(line, level);
            const int want = line >= SIMBOARD_LINES ? SIMBOARD_EBADLINE
                             : level > 1            ? SIMBOARD_EBADVALUE
                                                    : SIMBOARD_OK;
            if (status != want) {
                fail("simboard_drive status", 0);
            }
            break;
        }
        case kScript: {
            const int line = in.u8() % SIMBOARD_LINES;
            const int value = static_cast<int16_t>(in.u16());
            simboard_script_reads(line, &value, 1);
            break;
        }
        case kOpCount: break;
        }
        devtest::on_wait(nullptr);
        expect_calls(mark, expected, "layer calls");
        if (!same_record(model)) {
            fail("settings record", 0);
        }
    }
    return 0;
}
